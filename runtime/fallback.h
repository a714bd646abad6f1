// Dispatch fallback accounting and the interpreter report.
#pragma once
#include "gb_context.h"

// Names the reasons for a dispatch fallback and declares the functions and shared settings through
// which fallbacks are run, interpreter sessions noted and a summary flushed.
enum GBDispatchFallbackReason : uint32_t {
    GB_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    GB_FALLBACK_BANK_NOT_COMPILED = 2,
    GB_FALLBACK_PAGE_NOT_COMPILED = 3,
    GB_FALLBACK_WRITABLE_HRAM = 4,
};

extern "C" {
extern uint8_t tsrt_dispatch_fallback_tracking_enabled;
extern GBContext* tsrt_interpreter_summary_ctx;
extern uint8_t tsrt_interpreter_summary_enabled;
extern uint32_t tsrt_interpreter_summary_limit;
extern uint8_t tsrt_interpreter_summary_atexit_registered;

const char* tsrt_dispatch_fallback_reason_name(uint32_t reason);
void tsrt_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                    uint16_t compiled_bank_variants);
void tsrt_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t start_pc, uint32_t instructions,
                                   uint32_t cycles);
// Takes typed pointers, so as declared it does not have the comparator type that qsort expects and
// cannot be passed to it directly.
int tsrt_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b);
void tsrt_flush_interpreter_summary(void);
}
