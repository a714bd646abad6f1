// The differential tester: one context runs translated code, the other the
// interpreter, stepped in lock-step and compared after every step.
#pragma once
#include <cstdio>
#include <vector>

#include "gb_context.h"
#include "script_grammar.h"

struct GBDifferentialOptions {
    uint64_t max_steps;
    uint64_t max_frames;
    uint64_t progress_interval;
    uint8_t compare_memory;
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step;
    const char* input_script;
};

struct GBDifferentialResult {
    uint8_t matched;
    uint64_t steps;
    uint64_t frames;
    uint64_t failing_step;
    uint16_t pc;
    uint16_t bank;
    char message[256];
};

// The joypad script of a run: the front-end's language, so that whatever
// "--input" accepts the tester accepts too (periodic entries included).
using GBDiffInputEntry = GBScriptEntry;

struct GBDiffInputScript {
    std::vector<GBDiffInputEntry> entries;
    uint64_t count = 0;
    uint64_t frame = 0;  // frames completed since the run started
};

extern "C" {
bool gb_run_differential(GBContext* generated, GBContext* interpreter, const GBDifferentialOptions* options,
                         GBDifferentialResult* result);
void gb_diff_print_state(FILE* file, const char* name, GBContext* ctx);
void gb_diff_print_code_bytes(FILE* file, const char* label, GBContext* ctx, uint16_t address);

// Comparison, in the tester's fixed order. Messages go to a 256-byte buffer.
bool gb_diff_compare_contexts(GBContext* generated, GBContext* interpreter, bool compare_memory, char* message);
bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreter, bool compare_buffers,
                         char* message);
bool gb_diff_compare_region(const char* label, const uint8_t* a, const uint8_t* b, size_t length, char* message);

// Input script: parse into `script` (zeroed first); false with the error in `error` (256 bytes).
bool gb_diff_parse_input_script(const char* text, GBDiffInputScript* script, char* error);
void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx, uint8_t* joypad);
char* gb_diff_trim_ascii(char* text);
}
