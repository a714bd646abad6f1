// Picture-processor trace writers. The line formats are filled in by the
// diagnostics module; until then every writer writes nothing.
#include "ppu_trace.h"

extern "C" {
void tsrt_log_ppu_scanline(GBContext*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                           uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void tsrt_log_ppu_register_write(GBContext*, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void tsrt_log_oam_snapshot(GBContext*, const char*) {}
void tsrt_log_stat_irq_check(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                             uint8_t) {}
void tsrt_log_stat_irq_request(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void tsrt_log_interrupt_service(GBContext*, const char*, uint16_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t) {}
void tsrt_log_vram_write(GBContext*, uint16_t, uint8_t, uint8_t, const char*) {}
void tsrt_log_oam_write(GBContext*, uint16_t, uint8_t, uint8_t, const char*) {}
void tsrt_log_dma_start(GBContext*, uint8_t) {}
}
