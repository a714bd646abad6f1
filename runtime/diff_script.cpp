// The differential tester's joypad script: tokens "when:buttons:duration".
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diff.h"

namespace {

constexpr size_t kMessageSize = 256;

// A decimal number followed by nothing but white space.
bool parse_number(const char* text, uint64_t* out) {
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno == ERANGE) return false;
    while (*end && isspace(static_cast<unsigned char>(*end))) end++;
    if (*end) return false;
    *out = v;
    return true;
}

bool parse_token(char* token, GBDiffInputEntry* entry) {
    char* t = gb_diff_trim_ascii(token);
    if (!*t) return false;
    char* c1 = strchr(t, ':');
    if (!c1) return false;
    *c1 = 0;
    char* c2 = strchr(c1 + 1, ':');
    if (!c2) return false;
    *c2 = 0;
    char* when = gb_diff_trim_ascii(t);
    char* buttons = gb_diff_trim_ascii(c1 + 1);
    char* duration = gb_diff_trim_ascii(c2 + 1);
    if (!*when || !*duration) return false;
    uint32_t kind = 0;
    if (*when == 'C' || *when == 'c') {
        kind = 1;
        when++;
    } else if (*when == 'F' || *when == 'f') {
        when++;
    }
    when = gb_diff_trim_ascii(when);
    uint64_t start = 0, length = 0;
    if (!*when || !parse_number(when, &start) || !parse_number(duration, &length) || length == 0) return false;
    entry->kind = kind;
    entry->start = start;
    entry->duration = length;
    entry->dpad = 0xFF;
    entry->buttons = 0xFF;
    for (size_t i = 0; i < 31 && buttons[i]; i++) {
        switch (buttons[i]) {
            case 'R': entry->dpad &= ~0x01; break;
            case 'L': entry->dpad &= ~0x02; break;
            case 'U': entry->dpad &= ~0x04; break;
            case 'D': entry->dpad &= ~0x08; break;
            case 'A': entry->buttons &= ~0x01; break;
            case 'B': entry->buttons &= ~0x02; break;
            case 'T': entry->buttons &= ~0x04; break;
            case 'S': entry->buttons &= ~0x08; break;
            default: break;
        }
    }
    return true;
}

}  // namespace

extern "C" {

char* gb_diff_trim_ascii(char* text) {
    while (*text && isspace(static_cast<unsigned char>(*text))) text++;
    char* end = text + strlen(text);
    while (end > text && isspace(static_cast<unsigned char>(end[-1]))) end--;
    *end = 0;
    return text;
}

bool gb_diff_parse_input_script(const char* text, GBDiffInputScript* script, char* error) {
    memset(script, 0, sizeof *script);
    char* copy = strdup(text ? text : "");
    if (!copy) {
        snprintf(error, kMessageSize, "failed to allocate input script copy");
        return false;
    }
    bool ok = true;
    char* cursor = copy;
    while (ok) {
        char* comma = strchr(cursor, ',');
        if (comma) *comma = 0;
        if (*cursor) {  // empty tokens between commas are skipped
            if (script->count >= GB_DIFF_MAX_INPUT_ENTRIES) {
                snprintf(error, kMessageSize, "input script exceeds %u entries", unsigned(GB_DIFF_MAX_INPUT_ENTRIES));
                ok = false;
                break;
            }
            char original[kMessageSize];
            snprintf(original, sizeof original, "%s", cursor);
            if (!parse_token(cursor, &script->entries[script->count])) {
                snprintf(error, kMessageSize, "invalid input script token: %.220s", original);
                ok = false;
                break;
            }
            script->count++;
        }
        if (!comma) break;
        cursor = comma + 1;
    }
    free(copy);
    return ok;
}

void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx, uint8_t* joypad) {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    const uint64_t cycles = ctx ? ctx->total_cycles : 0;
    for (uint64_t i = 0; script && i < script->count; i++) {
        const GBDiffInputEntry& e = script->entries[i];
        uint64_t anchor = e.kind == 1 ? cycles : script->frame;
        if (e.start <= anchor && anchor - e.start < e.duration) {
            dpad &= e.dpad;
            buttons &= e.buttons;
        }
    }
    if (ctx) {
        uint8_t p1 = ctx->io[0x00];
        uint8_t pressed = 0;
        if (!(p1 & 0x10)) pressed |= uint8_t(joypad[0] & ~dpad & 0x0F);
        if (!(p1 & 0x20)) pressed |= uint8_t(joypad[1] & ~buttons & 0x0F);
        if (pressed) {
            ctx->io[0x0F] |= 0x10;
            if (ctx->halted) ctx->halted = 0;
        }
        ctx->last_joypad = dpad & buttons;
    }
    joypad[0] = dpad;
    joypad[1] = buttons;
}
}
