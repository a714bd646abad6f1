// Input scripts (joypad presses scheduled by guest frame or T-cycle) and the
// recording of live input in the same language. Front-end internal; the tests
// include it to reach the pieces directly.
#pragma once
#include <cstdint>
#include <vector>

#include "gb_platform.h"
#include "script_grammar.h"

// The language and its entries are the runtime's, shared with the
// differential tester.
using GBInputScriptKind = GBScriptKind;
constexpr GBScriptKind GB_INPUT_SCRIPT_FRAME = GB_SCRIPT_FRAME;
constexpr GBScriptKind GB_INPUT_SCRIPT_CYCLE = GB_SCRIPT_CYCLE;
using GBInputScriptEntry = GBScriptEntry;

// The installed entries; as many as the script has (a recording of any
// length replays).
extern std::vector<GBInputScriptEntry> g_input_script;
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
