// Diagnostics: entry-point trace, picture-processor trace configuration, LCD
// transition notes and the performance-counter report.
#pragma once
#include "gb_context.h"

extern "C" {
// Entry-point trace file name, copied by tsrt_set_trace_file; null when none.
extern char* tsrt_trace_filename;
// Picture-processor trace configuration, read from the environment once per
// process (TSRT_PPU_TRACE, TSRT_PPU_TRACE_FRAMES).
extern uint8_t tsrt_ppu_trace_config_loaded;
extern char* tsrt_ppu_trace_filename;
extern uint64_t tsrt_ppu_trace_start_frame;
extern uint64_t tsrt_ppu_trace_end_frame;
// 1: every LCD switch prints an [LCD] line.
extern uint8_t tsrt_log_lcd_transitions;

const char* tsrt_set_trace_file(const char* path);
void tsrt_log_trace(GBContext* ctx, uint16_t bank, uint16_t address);
// Reads the picture-processor trace variables unless already read.
void tsrt_load_ppu_trace_config(void);

// Context creation opens the entry trace (when a name is set) and then the
// picture-processor trace (when configured), printing a note for each file
// opened; destruction closes both. While one context has a trace open, a
// second context created beside it (the differential tester's interpreter
// machine) leaves that trace off, so the file holds one machine's lines.
void tsrt_open_trace_files(GBContext* ctx);
void tsrt_close_trace_files(GBContext* ctx);

void tsrt_note_lcd_transition(GBContext* ctx, uint8_t on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly,
                              uint8_t mode);
void tsrt_report_performance_counters(GBContext* ctx);
// The picture-processor trace writers are declared in ppu_trace.h.
}
