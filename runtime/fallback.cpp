// Stub: replaced by the interpreter implementation.
#include "fallback.h"
#include "interpreter.h"
extern "C" {
uint8_t tsrt_dispatch_fallback_tracking_enabled = 0;
GBContext* tsrt_interpreter_summary_ctx = nullptr;
uint8_t tsrt_interpreter_summary_enabled = 0;
uint32_t tsrt_interpreter_summary_limit = 8;
uint8_t tsrt_interpreter_summary_atexit_registered = 0;
const char* tsrt_dispatch_fallback_reason_name(uint32_t) { return "unknown"; }
void tsrt_execute_dispatch_fallback(GBContext* ctx, uint16_t, uint16_t address, uint32_t, uint16_t) {
    if (ctx) gb_interpret(ctx, address);
}
void tsrt_note_interpreter_session(GBContext*, uint16_t, uint16_t, uint32_t, uint32_t) {}
int tsrt_compare_hotspots_desc(const GBInterpreterHotspot*, const GBInterpreterHotspot*) { return 0; }
void tsrt_flush_interpreter_summary(void) {}
}
