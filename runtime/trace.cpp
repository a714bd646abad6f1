// Stub: replaced by the diagnostics implementation.
#include "trace.h"
extern "C" {
char* tsrt_trace_filename = nullptr;
uint8_t tsrt_ppu_trace_config_loaded = 0;
char* tsrt_ppu_trace_filename = nullptr;
uint64_t tsrt_ppu_trace_start_frame = 0;
uint64_t tsrt_ppu_trace_end_frame = 0;
const char* tsrt_set_trace_file(const char*) { return nullptr; }
void tsrt_log_trace(GBContext*, uint16_t, uint16_t) {}
void tsrt_load_ppu_trace_config(void) {}
void tsrt_note_lcd_transition(GBContext*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void tsrt_report_performance_counters(GBContext*) {}
}
