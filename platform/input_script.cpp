// Input scripts and input recording. A script is the text of "--input": comma
// separated tokens "when:buttons:duration" that hold joypad inputs during a
// window of guest frames or T-cycles. The recording writes the player's live
// input as cycle entries of the same language, so a run can be replayed.
#include "input_script.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform_internal.h"

// Two paths share this state. Installing a script parses it into a local vector and moves it in
// only on success, and each poll then folds the active entries into the script joypad bytes, where
// a 0 bit means pressed. Recording keeps one open segment of unchanged manual input, moves its end
// forward at each poll, and writes it out when the input changes or the file closes. The recorder
// reads the manual bytes, not the script bytes, and both paths take their time from the context's
// cycle counter.
std::vector<GBInputScriptEntry> g_input_script;
// Must not exceed the vector's size, since the poll loop indexes by it unchecked. Setting it to 0
// switches the script off while the old entries stay in the vector.
int32_t g_script_count = 0;

namespace {

// Null means that no recording runs; the recording functions return early on it.
FILE* g_input_record_file = nullptr;
// The start, end and joypad bytes below describe an open segment only while this is true.
bool g_input_record_has_segment = false;
uint64_t g_input_record_start_cycle = 0;
uint64_t g_input_record_end_cycle = 0;
uint8_t g_input_record_dpad = 0xFF;
uint8_t g_input_record_buttons = 0xFF;
bool g_input_record_wrote_entry = false;
// atexit has no way to unregister, so this keeps the handler from being added once per recording.
bool g_input_record_exit_handler_registered = false;

uint64_t context_cycles(GBContext* ctx) { return ctx ? ctx->total_cycles : 0; }

void clear_record_segment() {
    g_input_record_has_segment = false;
    g_input_record_start_cycle = 0;
    g_input_record_end_cycle = 0;
    g_input_record_dpad = 0xFF;
    g_input_record_buttons = 0xFF;
}

void flush_input_record_segment() {
    // Needs the file still open, so closing must flush before it drops the pointer.
    if (!g_input_record_file || !g_input_record_has_segment) return;
    const uint8_t dpad = g_input_record_dpad, buttons = g_input_record_buttons;
    // Empty segments and those with nothing pressed are dropped. The gap needs no entry because
    // each entry carries its absolute start cycle.
    if (g_input_record_end_cycle > g_input_record_start_cycle && (dpad & buttons) != 0xFF) {
        FILE* f = g_input_record_file;
        // The comma goes before every entry but the first, so the text never ends in an empty
        // token.
        if (g_input_record_wrote_entry) std::fputc(',', f);
        std::fprintf(f, "c%llu:", static_cast<unsigned long long>(g_input_record_start_cycle));
        // Letters in a fixed order: U D L R A B S(tart) T (select).
        static const struct { bool dpad; uint8_t bit; char letter; } kOrder[] = {
            {true, 0x04, 'U'},  {true, 0x08, 'D'},  {true, 0x02, 'L'},  {true, 0x01, 'R'},
            {false, 0x01, 'A'}, {false, 0x02, 'B'}, {false, 0x08, 'S'}, {false, 0x04, 'T'},
        };
        // A clear bit is a pressed input. With dpad 0xFF and buttons 0xF6, bits 0x01 and 0x08 are
        // clear, so a segment from 1000 to 1500 becomes "c1000:AS:500".
        for (const auto& input : kOrder)
            if (!((input.dpad ? dpad : buttons) & input.bit)) std::fputc(input.letter, f);
        std::fprintf(f, ":%llu",
                     static_cast<unsigned long long>(g_input_record_end_cycle - g_input_record_start_cycle));
        // Hands finished entries to the system now, so an abrupt end of the process loses little
        // more than the open segment.
        std::fflush(f);
        g_input_record_wrote_entry = true;
    }
    clear_record_segment();
}

void close_input_record_file_at_exit() { close_input_record_file(); }

}  // namespace

bool parse_script_u64(char* text, uint64_t* out) { return tsrt_parse_script_u64(text, out); }

bool input_script_entry_active(const GBInputScriptEntry& entry, uint64_t frame, uint64_t cycle) {
    return tsrt_script_entry_active(entry, frame, cycle);
}

void evaluate_input_script(GBContext* ctx) {
    // Saved before the reset below, because a new press can only be found by comparing with the
    // last poll.
    const uint8_t previous_dpad = g_script_joypad_dpad, previous_buttons = g_script_joypad_buttons;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    if (g_script_count <= 0) return;
    const uint64_t frame = g_frame_count > 0 ? static_cast<uint64_t>(g_frame_count) : 0;
    const uint64_t cycle = context_cycles(ctx);
    for (int32_t i = 0; i < g_script_count; ++i) {
        const GBInputScriptEntry& entry = g_input_script[i];
        if (!input_script_entry_active(entry, frame, cycle)) continue;
        // Pressed is 0, so AND merges overlapping entries: 0xFE and 0xFD give 0xFC, both inputs
        // held.
        g_script_joypad_dpad &= entry.dpad;
        g_script_joypad_buttons &= entry.buttons;
    }
    // A new press is a bit that went from released (1) to pressed (0).
    const bool new_press = (previous_dpad & ~g_script_joypad_dpad & 0x0F) ||
                           (previous_buttons & ~g_script_joypad_buttons & 0x0F);
    // Bit 4 of the interrupt flag register requests the joypad interrupt. An input held over
    // several polls, or by two entries that follow without a gap, raises it once.
    if (ctx && ctx->io && new_press) {
        ctx->io[0x0F] |= 0x10;
        if (ctx->halted) ctx->halted = 0;
    }
}

void record_live_input(GBContext* ctx) {
    if (!g_input_record_file) return;
    const uint64_t t = context_cycles(ctx);
    if (g_input_record_has_segment) {
        // The end moves before the comparison, so a segment that closes here ends at exactly the
        // cycle where the next one starts.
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
    // Otherwise the next recording would begin with a comma.
    g_input_record_wrote_entry = false;
}

extern "C" {

bool gb_platform_set_input_script(const char* script) {
    // Whatever happens below, the old script's inputs are released at once.
    g_script_count = 0;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    // A null script means "remove the script" and counts as success.
    if (!script) return true;

    // Parsed aside, so a bad script leaves no half-installed entries; the count stays 0 on each
    // failure.
    std::vector<GBInputScriptEntry> parsed;
    std::string token;
    switch (tsrt_parse_input_script(script, parsed, token)) {
        case GBScriptError::None: break;
        case GBScriptError::EmptyToken:
            std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
            return false;
        case GBScriptError::BadToken:
            std::fprintf(stderr, "[AUTO] Invalid input token '%s'\n", token.c_str());
            return false;
        case GBScriptError::NoMemory:
            std::fprintf(stderr, "[AUTO] Invalid input script: allocation failed\n");
            return false;
    }
    // The count is 32-bit; a script text long enough to pass it cannot be
    // given on a command line.
    if (parsed.size() > static_cast<size_t>(INT32_MAX)) {
        std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %d entries\n", INT32_MAX);
        return false;
    }
    g_input_script = std::move(parsed);
    g_script_count = static_cast<int32_t>(g_input_script.size());
    std::fprintf(stdout, "[AUTO] Installed %d input entries\n", g_script_count);
    return true;
}

void gb_platform_set_input_record_file(const char* path) {
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file_at_exit);
        g_input_record_exit_handler_registered = true;
    }
    // Ends a running recording first. The segment is then cleared separately because closing
    // returns early when no file is open.
    close_input_record_file();
    clear_record_segment();
    // A null or empty path just stops recording.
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
