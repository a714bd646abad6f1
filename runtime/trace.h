// Diagnostics: entry-point trace, picture-processor trace, LCD notes, counters.
#pragma once
#include "gb_context.h"

extern "C" {
extern char* tsrt_trace_filename;
extern uint8_t tsrt_ppu_trace_config_loaded;
extern char* tsrt_ppu_trace_filename;
extern uint64_t tsrt_ppu_trace_start_frame;
extern uint64_t tsrt_ppu_trace_end_frame;

const char* tsrt_set_trace_file(const char* path);
void tsrt_log_trace(GBContext* ctx, uint16_t bank, uint16_t address);
void tsrt_load_ppu_trace_config(void);
void tsrt_note_lcd_transition(GBContext* ctx, uint8_t on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly,
                              uint8_t mode);
void tsrt_report_performance_counters(GBContext* ctx);
// The picture-processor trace writers are declared by their owner here.
}
