// Picture processor: first slice (record layout only); timing follows.
#include "ppu.h"
#include <cstring>
extern "C" {
uint8_t tsrt_rgb_framebuffer_enabled = 1;
size_t ppu_record_size(void) { return sizeof(GBPpu); }
void ppu_init(GBPpu* ppu) { if (ppu) memset(ppu, 0, sizeof *ppu); }
void ppu_reset(GBPpu*, GBContext*) {}
uint8_t ppu_read_register(GBPpu*, uint16_t) { return 0xFF; }
void ppu_write_register(GBPpu*, GBContext*, uint16_t, uint8_t) {}
uint32_t* ppu_get_framebuffer(GBPpu* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }
void ppu_clear_frame_ready(GBPpu* ppu) { if (ppu) ppu->frame_ready = 0; }
void ppu_tick(GBPpu*, GBContext*, uint32_t) {}
}
