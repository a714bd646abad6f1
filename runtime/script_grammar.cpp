/*
 * Turns a comma-separated input script into a table of timed joypad masks and tells whether one
 * entry is in force at a given frame or cycle. The script is copied, cut at its commas, and each
 * token is split further in place by overwriting its separators with terminators. All numbers pass
 * through one strict decimal parser. Entries whose last window would run past 64 bits are refused
 * while parsing, and the activity test relies on this because it adds without checking.
 */
#include "script_grammar.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Strips leading and trailing white space in place; returns the new start.
char* trim(char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    return text;
}

// Clears the d-pad or button bit a script letter names; false for any other byte.
bool apply_button_letter(char letter, uint8_t* dpad, uint8_t* buttons) {
    // The masks are active-low, so a press clears a bit. A repeated letter clears it again without
    // effect, and lower-case letters are refused.
    switch (letter) {
        case 'R': *dpad &= ~0x01; return true;
        case 'L': *dpad &= ~0x02; return true;
        case 'U': *dpad &= ~0x04; return true;
        case 'D': *dpad &= ~0x08; return true;
        case 'A': *buttons &= ~0x01; return true;
        case 'B': *buttons &= ~0x02; return true;
        case 'T': *buttons &= ~0x04; return true;  // Select
        case 'S': *buttons &= ~0x08; return true;  // Start
        default: return false;
    }
}

// The when part of a periodic entry: "start-end/period".
bool parse_periodic_timing(char* text, GBScriptEntry* entry) {
    char* hyphen = std::strchr(text, '-');
    if (!hyphen || std::strchr(hyphen + 1, '-')) return false;
    char* slash = std::strchr(hyphen + 1, '/');
    // The slash was searched for only after the hyphen, so memchr covers the part before it.
    // Exactly one of each, in that order, gets through.
    if (!slash || std::strchr(slash + 1, '/') || std::memchr(text, '/', hyphen - text)) return false;
    *hyphen = '\0';
    *slash = '\0';
    return tsrt_parse_script_u64(trim(text), &entry->start) && tsrt_parse_script_u64(trim(hyphen + 1), &entry->end) &&
           tsrt_parse_script_u64(trim(slash + 1), &entry->period);
}

// Parses one token (modified in place); false when it breaks any rule.
bool parse_token(char* token, GBScriptEntry* entry) {
    char* text = trim(token);
    char* colon1 = std::strchr(text, ':');
    if (!colon1) return false;
    // A third colon is not looked for here: it stays in the duration text and fails the
    // digits-only test.
    char* colon2 = std::strchr(colon1 + 1, ':');
    if (!colon2) return false;
    *colon1 = '\0';
    *colon2 = '\0';
    char* when = trim(text);
    char* letters = trim(colon1 + 1);
    char* duration_text = trim(colon2 + 1);

    GBScriptEntry parsed{};
    parsed.kind = GB_SCRIPT_FRAME;
    bool periodic = false;
    switch (*when) {
        case 'f': case 'F': ++when; break;
        case 'c': case 'C': parsed.kind = GB_SCRIPT_CYCLE; ++when; break;
        case 'p': case 'P': parsed.kind = GB_SCRIPT_CYCLE; periodic = true; ++when; break;
        default: break;
    }
    // Trimmed again because white space may follow the kind letter, as in "c 100".
    when = trim(when);
    if (periodic) {
        if (!parse_periodic_timing(when, &parsed)) return false;
    } else {
        if (!tsrt_parse_script_u64(when, &parsed.start)) return false;
        parsed.end = parsed.start;
    }

    const size_t letter_count = std::strlen(letters);
    if (letter_count < 1 || letter_count > 15) return false;
    parsed.dpad = 0xFF;
    parsed.buttons = 0xFF;
    for (size_t i = 0; i < letter_count; ++i)
        if (!apply_button_letter(letters[i], &parsed.dpad, &parsed.buttons)) return false;

    if (!tsrt_parse_script_u64(duration_text, &parsed.duration) || parsed.duration == 0) return false;

    if (periodic) {
        // The period must exceed the duration, which leaves a gap between repeats and keeps it
        // non-zero: zero marks a non-periodic entry and would be a division by zero. With
        // "p100-400/50:A:10", A is held for cycles 100-109, 150-159 and so on up to 400-409.
        if (parsed.end < parsed.start || parsed.period <= parsed.duration) return false;
        if (parsed.end > UINT64_MAX - parsed.duration) return false;
    } else if (parsed.start > UINT64_MAX - parsed.duration) {
        return false;
    }
    *entry = parsed;
    return true;
}

}  // namespace

bool tsrt_parse_script_u64(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    // strtoull alone would also take a sign or leading white space and would stop quietly at
    // trailing text.
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    unsigned long long value = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE) return false;
    *out = static_cast<uint64_t>(value);
    return true;
}

bool tsrt_script_entry_active(const GBScriptEntry& entry, uint64_t frame, uint64_t cycle) {
    if (entry.kind == GB_SCRIPT_FRAME) return entry.start <= frame && frame < entry.start + entry.duration;
    if (entry.period == 0) return entry.start <= cycle && cycle < entry.start + entry.duration;
    return entry.start <= cycle && cycle < entry.end + entry.duration &&
           (cycle - entry.start) % entry.period < entry.duration;
}

GBScriptError tsrt_parse_input_script(const char* text, std::vector<GBScriptEntry>& entries, std::string& token) {
    entries.clear();
    token.clear();
    const size_t length = text ? std::strlen(text) : 0;
    // The length test comes first: it covers a null script and keeps text[length - 1] in bounds. A
    // token of white space alone passes here and becomes a BadToken.
    if (length == 0 || text[0] == ',' || text[length - 1] == ',' || std::strstr(text, ",,"))
        return GBScriptError::EmptyToken;
    try {
        std::string copy(text);
        char* cursor = copy.data();
        for (;;) {
            char* comma = std::strchr(cursor, ',');
            if (comma) *comma = '\0';
            // The message names the token as written; parsing works in place.
            std::string as_written(cursor);
            GBScriptEntry entry{};
            if (!parse_token(cursor, &entry)) {
                entries.clear();
                token = as_written;
                return GBScriptError::BadToken;
            }
            entries.push_back(entry);
            if (!comma) break;
            cursor = comma + 1;
        }
    } catch (const std::bad_alloc&) {
        entries.clear();
        entries.shrink_to_fit();
        return GBScriptError::NoMemory;
    }
    return GBScriptError::None;
}
