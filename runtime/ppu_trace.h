// Picture-processor trace writers. Each returns at once unless the context
// is given, its trace file is open and a trace path is configured.
#pragma once
#include "gb_context.h"

extern "C" {
// The caller supplies the register values to print; the context adds only the frame position and
// the picture processor's own timing fields.
void tsrt_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered);
void tsrt_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint8_t mode);
// One call writes 41 lines, a heading and 40 entries, so a narrow frame window keeps the trace
// small.
void tsrt_log_oam_snapshot(GBContext* ctx, const char* reason);
// A null reason is accepted here and in the other writers that take one.
void tsrt_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                             uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous, uint8_t line);
void tsrt_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after);
// Pass the pc that was interrupted, since it is printed in place of the context's.
void tsrt_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp);
// Call it for refused writes too, with accepted 0.
void tsrt_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
void tsrt_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason);
void tsrt_log_dma_start(GBContext* ctx, uint8_t value);
}
