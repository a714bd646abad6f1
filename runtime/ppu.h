// The picture processor. The owner of this module defines GBPpu with its
// fixed layout here.
#pragma once
#include "gb_context.h"

struct GBPpu;
extern "C" {
extern uint8_t tsrt_rgb_framebuffer_enabled;
size_t ppu_record_size(void);
void ppu_init(GBPpu* ppu);
void ppu_reset(GBPpu* ppu, GBContext* ctx);
uint8_t ppu_read_register(GBPpu* ppu, uint16_t address);
void ppu_write_register(GBPpu* ppu, GBContext* ctx, uint16_t address, uint8_t value);
uint32_t* ppu_get_framebuffer(GBPpu* ppu);
void ppu_clear_frame_ready(GBPpu* ppu);
void ppu_tick(GBPpu* ppu, GBContext* ctx, uint32_t dots);
}
