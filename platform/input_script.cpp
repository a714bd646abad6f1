// Input scripts and input recording. A script is the text of "--input": comma
// separated tokens "when:buttons:duration" that hold joypad inputs during a
// window of guest frames or T-cycles. The recording writes the player's live
// input as cycle entries of the same language, so a run can be replayed.
#include "input_script.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform_internal.h"

GBInputScriptEntry g_input_script[kInputScriptCapacity];
int32_t g_script_count = 0;

namespace {

FILE* g_input_record_file = nullptr;
bool g_input_record_has_segment = false;
uint64_t g_input_record_start_cycle = 0;
uint64_t g_input_record_end_cycle = 0;
uint8_t g_input_record_dpad = 0xFF;
uint8_t g_input_record_buttons = 0xFF;
bool g_input_record_wrote_entry = false;
bool g_input_record_exit_handler_registered = false;

// Strips leading and trailing white space in place; returns the new start.
char* trim(char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    return text;
}

// Clears the d-pad or button bit a script letter names; false for any other byte.
bool apply_button_letter(char letter, uint8_t* dpad, uint8_t* buttons) {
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
bool parse_periodic_timing(char* text, GBInputScriptEntry* entry) {
    char* hyphen = std::strchr(text, '-');
    if (!hyphen || std::strchr(hyphen + 1, '-')) return false;
    char* slash = std::strchr(hyphen + 1, '/');
    if (!slash || std::strchr(slash + 1, '/') || std::memchr(text, '/', hyphen - text)) return false;
    *hyphen = '\0';
    *slash = '\0';
    return parse_script_u64(trim(text), &entry->start) && parse_script_u64(trim(hyphen + 1), &entry->end) &&
           parse_script_u64(trim(slash + 1), &entry->period);
}

// Parses one token (modified in place); false when it breaks any rule.
bool parse_script_token(char* token, GBInputScriptEntry* entry) {
    char* text = trim(token);
    char* colon1 = std::strchr(text, ':');
    if (!colon1) return false;
    char* colon2 = std::strchr(colon1 + 1, ':');
    if (!colon2) return false;
    *colon1 = '\0';
    *colon2 = '\0';
    char* when = trim(text);
    char* letters = trim(colon1 + 1);
    char* duration_text = trim(colon2 + 1);

    GBInputScriptEntry parsed{};
    parsed.kind = GB_INPUT_SCRIPT_FRAME;
    bool periodic = false;
    switch (*when) {
        case 'f': case 'F': ++when; break;
        case 'c': case 'C': parsed.kind = GB_INPUT_SCRIPT_CYCLE; ++when; break;
        case 'p': case 'P': parsed.kind = GB_INPUT_SCRIPT_CYCLE; periodic = true; ++when; break;
        default: break;
    }
    when = trim(when);
    if (periodic) {
        if (!parse_periodic_timing(when, &parsed)) return false;
    } else {
        if (!parse_script_u64(when, &parsed.start)) return false;
        parsed.end = parsed.start;
    }

    const size_t letter_count = std::strlen(letters);
    if (letter_count < 1 || letter_count > 15) return false;
    parsed.dpad = 0xFF;
    parsed.buttons = 0xFF;
    for (size_t i = 0; i < letter_count; ++i)
        if (!apply_button_letter(letters[i], &parsed.dpad, &parsed.buttons)) return false;

    if (!parse_script_u64(duration_text, &parsed.duration) || parsed.duration == 0) return false;

    if (periodic) {
        if (parsed.end < parsed.start || parsed.period <= parsed.duration) return false;
        if (parsed.end > UINT64_MAX - parsed.duration) return false;
    } else if (parsed.start > UINT64_MAX - parsed.duration) {
        return false;
    }
    *entry = parsed;
    return true;
}

uint64_t context_cycles(GBContext* ctx) { return ctx ? ctx->total_cycles : 0; }

void clear_record_segment() {
    g_input_record_has_segment = false;
    g_input_record_start_cycle = 0;
    g_input_record_end_cycle = 0;
    g_input_record_dpad = 0xFF;
    g_input_record_buttons = 0xFF;
}

void flush_input_record_segment() {
    if (!g_input_record_file || !g_input_record_has_segment) return;
    const uint8_t dpad = g_input_record_dpad, buttons = g_input_record_buttons;
    if (g_input_record_end_cycle > g_input_record_start_cycle && (dpad & buttons) != 0xFF) {
        FILE* f = g_input_record_file;
        if (g_input_record_wrote_entry) std::fputc(',', f);
        std::fprintf(f, "c%llu:", static_cast<unsigned long long>(g_input_record_start_cycle));
        // Letters in a fixed order: U D L R A B S(tart) T (select).
        static const struct { bool dpad; uint8_t bit; char letter; } kOrder[] = {
            {true, 0x04, 'U'},  {true, 0x08, 'D'},  {true, 0x02, 'L'},  {true, 0x01, 'R'},
            {false, 0x01, 'A'}, {false, 0x02, 'B'}, {false, 0x08, 'S'}, {false, 0x04, 'T'},
        };
        for (const auto& input : kOrder)
            if (!((input.dpad ? dpad : buttons) & input.bit)) std::fputc(input.letter, f);
        std::fprintf(f, ":%llu",
                     static_cast<unsigned long long>(g_input_record_end_cycle - g_input_record_start_cycle));
        std::fflush(f);
        g_input_record_wrote_entry = true;
    }
    clear_record_segment();
}

void close_input_record_file_at_exit() { close_input_record_file(); }

}  // namespace

bool parse_script_u64(char* text, uint64_t* out) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    unsigned long long value = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE) return false;
    *out = static_cast<uint64_t>(value);
    return true;
}

bool input_script_entry_active(const GBInputScriptEntry& entry, uint64_t frame, uint64_t cycle) {
    if (entry.kind == GB_INPUT_SCRIPT_FRAME) return entry.start <= frame && frame < entry.start + entry.duration;
    if (entry.period == 0) return entry.start <= cycle && cycle < entry.start + entry.duration;
    return entry.start <= cycle && cycle < entry.end + entry.duration &&
           (cycle - entry.start) % entry.period < entry.duration;
}

void evaluate_input_script(GBContext* ctx) {
    const uint8_t previous_dpad = g_script_joypad_dpad, previous_buttons = g_script_joypad_buttons;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    if (g_script_count <= 0) return;
    const uint64_t frame = g_frame_count > 0 ? static_cast<uint64_t>(g_frame_count) : 0;
    const uint64_t cycle = context_cycles(ctx);
    for (int32_t i = 0; i < g_script_count; ++i) {
        const GBInputScriptEntry& entry = g_input_script[i];
        if (!input_script_entry_active(entry, frame, cycle)) continue;
        g_script_joypad_dpad &= entry.dpad;
        g_script_joypad_buttons &= entry.buttons;
    }
    // A new press is a bit that went from released (1) to pressed (0).
    const bool new_press = (previous_dpad & ~g_script_joypad_dpad & 0x0F) ||
                           (previous_buttons & ~g_script_joypad_buttons & 0x0F);
    if (ctx && ctx->io && new_press) {
        ctx->io[0x0F] |= 0x10;
        if (ctx->halted) ctx->halted = 0;
    }
}

void record_live_input(GBContext* ctx) {
    if (!g_input_record_file) return;
    const uint64_t t = context_cycles(ctx);
    if (g_input_record_has_segment) {
        g_input_record_end_cycle = t;
        if (g_input_record_dpad == g_manual_joypad_dpad && g_input_record_buttons == g_manual_joypad_buttons)
            return;
        flush_input_record_segment();
    }
    g_input_record_has_segment = true;
    g_input_record_start_cycle = t;
    g_input_record_end_cycle = t;
    g_input_record_dpad = g_manual_joypad_dpad;
    g_input_record_buttons = g_manual_joypad_buttons;
}

void close_input_record_file() {
    if (!g_input_record_file) return;
    flush_input_record_segment();
    std::fputc('\n', g_input_record_file);
    std::fclose(g_input_record_file);
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = false;
}

extern "C" {

bool gb_platform_set_input_script(const char* script) {
    // Whatever happens below, the old script's inputs are released at once.
    g_script_count = 0;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    if (!script) return true;

    const size_t length = std::strlen(script);
    if (length == 0 || script[0] == ',' || script[length - 1] == ',' || std::strstr(script, ",,")) {
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
        return false;
    }
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    std::unique_ptr<GBInputScriptEntry[]> parsed(new (std::nothrow) GBInputScriptEntry[kInputScriptCapacity]);
    if (!copy || !parsed) {
        std::fprintf(stderr, "[AUTO] Invalid input script: allocation failed\n");
        return false;
    }
    std::memcpy(copy.get(), script, length + 1);

    int32_t count = 0;
    char* token = copy.get();
    for (;;) {
        char* comma = std::strchr(token, ',');
        if (comma) *comma = '\0';
        if (count >= kInputScriptCapacity) {
            std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %u entries\n",
                         static_cast<unsigned>(kInputScriptCapacity));
            return false;
        }
        // The message names the token as written; parsing works on a scratch copy.
        std::string as_written(token);
        if (!parse_script_token(token, &parsed[count])) {
            std::fprintf(stderr, "[AUTO] Invalid input token '%s'\n", as_written.c_str());
            return false;
        }
        ++count;
        if (!comma) break;
        token = comma + 1;
    }

    std::memcpy(g_input_script, parsed.get(), sizeof(GBInputScriptEntry) * static_cast<size_t>(count));
    g_script_count = count;
    std::fprintf(stdout, "[AUTO] Installed %d input entries\n", count);
    return true;
}

void gb_platform_set_input_record_file(const char* path) {
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file_at_exit);
        g_input_record_exit_handler_registered = true;
    }
    close_input_record_file();
    clear_record_segment();
    if (!path || !*path) return;
    const std::string resolved = resolve_writable_path(path);
    g_input_record_file = std::fopen(resolved.c_str(), "w");
    if (!g_input_record_file) {
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", resolved.c_str());
        return;
    }
    std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", resolved.c_str());
}

}  // extern "C"
