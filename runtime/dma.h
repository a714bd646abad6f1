// OAM DMA and CGB HDMA.
#pragma once
#include "gb_context.h"

extern "C" {
void gb_dma_tick(GBContext* ctx, uint32_t cycles);
// Ignores any start delay; time should enter through gb_dma_tick, which handles it.
void gb_dma_advance_active(GBContext* ctx, uint32_t cycles);
bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, uint16_t address);
// Applies no bus blocking, unlike what gb_oam_dma_blocks_cpu_addr decides for the CPU.
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address);
void gb_hdma_start(GBContext* ctx, uint8_t value);
void tsrt_hdma_hblank(GBContext* ctx);
void gb_hdma_copy_block(GBContext* ctx);
uint8_t gb_hdma_status_read(const GBContext* ctx);
void gb_hdma_refresh_registers(GBContext* ctx);
}
