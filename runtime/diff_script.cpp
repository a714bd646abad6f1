// The differential tester's joypad script, in the front-end's language.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "diff.h"

namespace {

constexpr size_t kMessageSize = 256;

}  // namespace

extern "C" {

// Trims in place, so the text must be writable. The result may point past the start of the buffer;
// an owner must keep the original pointer to free it.
char* gb_diff_trim_ascii(char* text) {
    while (*text && isspace(static_cast<unsigned char>(*text))) text++;
    char* end = text + strlen(text);
    while (end > text && isspace(static_cast<unsigned char>(end[-1]))) end--;
    *end = 0;
    return text;
}

// The count is raised only on success, so after a failed parse gb_diff_apply_input_state sees no
// entries, whatever the vector holds.
bool gb_diff_parse_input_script(const char* text, GBDiffInputScript* script, char* error) {
    script->count = 0;
    script->frame = 0;
    std::string token;
    switch (tsrt_parse_input_script(text, script->entries, token)) {
        case GBScriptError::None:
            script->count = script->entries.size();
            return true;
        case GBScriptError::EmptyToken:
            snprintf(error, kMessageSize, "invalid input script: empty token");
            return false;
        case GBScriptError::BadToken:
            // The token is cut at 220 characters: with the 28 before it the text fits the buffer.
            snprintf(error, kMessageSize, "invalid input script token: %.220s", token.c_str());
            return false;
        case GBScriptError::NoMemory:
            break;
    }
    snprintf(error, kMessageSize, "failed to allocate input script copy");
    return false;
}

void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx, uint8_t* joypad) {
    // A clear bit means pressed, so ANDing merges entries: 0xFE and 0xFD give 0xFC, both held.
    uint8_t dpad = 0xFF, buttons = 0xFF;
    const uint64_t cycles = ctx ? ctx->total_cycles : 0;
    for (uint64_t i = 0; script && i < script->count; i++) {
        if (tsrt_script_entry_active(script->entries[i], script->frame, cycles)) {
            const GBDiffInputEntry& e = script->entries[i];
            dpad &= e.dpad;
            buttons &= e.buttons;
        }
    }
    if (ctx) {
        uint8_t p1 = ctx->io[0x00];
        uint8_t pressed = 0;
        // Only a new press in a selected group counts: old 0xFF and new 0xFE give 0x01, while a
        // held key gives 0.
        if (!(p1 & 0x10)) pressed |= uint8_t(joypad[0] & ~dpad & 0x0F);
        if (!(p1 & 0x20)) pressed |= uint8_t(joypad[1] & ~buttons & 0x0F);
        if (pressed) {
            ctx->io[0x0F] |= 0x10;
            if (ctx->halted) ctx->halted = 0;
        }
        ctx->last_joypad = dpad & buttons;
    }
    // Stored last, because the press test above needs the previous state.
    joypad[0] = dpad;
    joypad[1] = buttons;
}
}
