// The input-script language shared by the front-end ("--input") and the
// differential tester, so that a script one accepts the other accepts too:
// comma-separated tokens "when:buttons:duration" holding joypad inputs over a
// window of guest frames or T-cycles (f/F or no letter: frames; c/C: cycles;
// p/P start-end/period: a periodic cycle window). The entry table grows as
// needed: a recording of any length replays.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum GBScriptKind : int32_t {
    GB_SCRIPT_FRAME = 0,
    GB_SCRIPT_CYCLE = 1,  // periodic entries are cycle entries with a period
};

struct GBScriptEntry {
    int32_t kind;
    uint64_t start;     // first frame or first T-cycle
    uint64_t end;       // periodic: end of the repetition; otherwise start
    uint64_t period;    // 0 unless periodic
    uint64_t duration;  // frames or T-cycles active, at least 1
    uint8_t dpad;       // active-low masks in the joypad byte layout
    uint8_t buttons;
};

enum class GBScriptError {
    None,
    EmptyToken,  // empty script, leading or trailing comma, two commas in a row
    BadToken,    // a token breaking a rule; its text as written is reported
    NoMemory,
};

// Parses a whole script into `entries` (replaced). On failure `entries` is
// left empty and, for a bad token, `token` holds it as written between its
// commas.
GBScriptError tsrt_parse_input_script(const char* text, std::vector<GBScriptEntry>& entries, std::string& token);

// Decimal digits only, fitting in 64 bits; `out` is written only on success.
bool tsrt_parse_script_u64(const char* text, uint64_t* out);

// True when the entry holds its inputs at frame `frame` / T-cycle `cycle`.
bool tsrt_script_entry_active(const GBScriptEntry& entry, uint64_t frame, uint64_t cycle);
