// Stub: replaced by the processor-timing implementation.
#include "dma.h"
extern "C" {
void gb_dma_tick(GBContext*, uint32_t) {}
void gb_dma_advance_active(GBContext*, uint32_t) {}
bool gb_oam_dma_blocks_cpu_addr(const GBContext*, uint16_t) { return false; }
uint8_t gb_direct_read_dma_source(GBContext*, uint16_t) { return 0xFF; }
void gb_hdma_start(GBContext*, uint8_t) {}
void tsrt_hdma_hblank(GBContext*) {}
void gb_hdma_copy_block(GBContext*) {}
uint8_t gb_hdma_status_read(const GBContext*) { return 0xFF; }
void gb_hdma_refresh_registers(GBContext*) {}
}
