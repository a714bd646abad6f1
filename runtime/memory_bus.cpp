// Stub: replaced by the machine-core implementation.
#include "memory_bus.h"
extern "C" {
uint8_t tsrt_read8_impl(GBContext*, uint16_t, bool) { return 0xFF; }
void tsrt_write8_impl(GBContext*, uint16_t, uint8_t, bool) {}
uint8_t gb_read8(GBContext* ctx, uint16_t a) { return tsrt_read8_impl(ctx, a, true); }
void gb_write8(GBContext* ctx, uint16_t a, uint8_t v) { tsrt_write8_impl(ctx, a, v, true); }
uint16_t gb_read16(GBContext* ctx, uint16_t a) { return gb_read8(ctx, a) | (gb_read8(ctx, uint16_t(a + 1)) << 8); }
void gb_write16(GBContext* ctx, uint16_t a, uint16_t v) { gb_write8(ctx, a, uint8_t(v)); gb_write8(ctx, uint16_t(a + 1), uint8_t(v >> 8)); }
bool gb_ppu_blocks_cpu_oam_write(const GBContext*) { return false; }
}
