// Input scripts (joypad presses scheduled by guest frame or T-cycle) and the
// recording of live input in the same language. Front-end internal; the tests
// include it to reach the pieces directly.
#pragma once
#include <cstdint>
#include "gb_platform.h"

constexpr int kInputScriptCapacity = 2048;

enum GBInputScriptKind : int32_t {
    GB_INPUT_SCRIPT_FRAME = 0,
    GB_INPUT_SCRIPT_CYCLE = 1,  // periodic entries are cycle entries with a period
};

struct GBInputScriptEntry {
    int32_t kind;
    uint64_t start;     // first frame or first T-cycle
    uint64_t end;       // periodic: end of the repetition; otherwise start
    uint64_t period;    // 0 unless periodic
    uint64_t duration;  // frames or T-cycles active, at least 1
    uint8_t dpad;       // active-low masks in the joypad byte layout
    uint8_t buttons;
};

extern GBInputScriptEntry g_input_script[kInputScriptCapacity];
extern int32_t g_script_count;

// Decimal digits only, fitting in 64 bits; `out` is written only on success.
bool parse_script_u64(char* text, uint64_t* out);

// True when the entry presses its inputs at frame `frame` / T-cycle `cycle`.
bool input_script_entry_active(const GBInputScriptEntry& entry, uint64_t frame, uint64_t cycle);

// One poll's script step: recomputes the script bytes from the installed
// entries and raises the joypad interrupt for the script's new presses.
void evaluate_input_script(GBContext* ctx);

// One poll's recording step, after the joypad bytes were recomputed.
void record_live_input(GBContext* ctx);

// Finishes a running recording (last segment, newline) and closes the file.
void close_input_record_file();
