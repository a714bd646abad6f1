// Stub: replaced by the machine-core implementation.
#include "cartridge.h"
#include <cstdlib>
#include <cstring>
extern "C" {
bool gb_context_load_rom(GBContext* ctx, const uint8_t* rom, size_t size) {
    ctx->rom = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!ctx->rom) return false;
    memcpy(ctx->rom, rom, size);
    ctx->rom_size = size;
    return true;
}
uint16_t gb_resolve_rom_bank(const GBContext* ctx, uint16_t address) {
    if (!ctx || address >= 0x8000) return 0;
    return address < 0x4000 ? 0 : ctx->rom_bank;
}
bool gb_resolve_rom_offset(const GBContext*, uint16_t, uint64_t*) { return false; }
void gb_context_get_rom_title(const GBContext*, char out[17]) { strcpy(out, "UNKNOWN_GAME"); }
// Only clock cartridges (0x0F, 0x10) with a running clock advance.
void gb_rtc_tick(GBContext* ctx, uint32_t base_cycles) {
    if (!ctx->rtc.active || !ctx->rom || ctx->rom_size < 0x148) return;
    uint8_t type = ctx->rom[0x147];
    if (type != 0x0F && type != 0x10) return;
    ctx->rtc.last_time += base_cycles;
    while (ctx->rtc.last_time >= 0x400000) {
        ctx->rtc.last_time -= 0x400000;
        if (++ctx->rtc.s < 60) continue;
        ctx->rtc.s = 0;
        if (++ctx->rtc.m < 60) continue;
        ctx->rtc.m = 0;
        if (++ctx->rtc.h < 24) continue;
        ctx->rtc.h = 0;
        unsigned day = ctx->rtc.dl | ((ctx->rtc.dh & 1u) << 8);
        if (day == 0x1FF) {
            ctx->rtc.dl = 0;
            ctx->rtc.dh = (uint8_t)((ctx->rtc.dh & 0x7E) | 0x80);
        } else {
            day++;
            ctx->rtc.dl = (uint8_t)day;
            ctx->rtc.dh = (uint8_t)((ctx->rtc.dh & 0xFE) | (day >> 8));
        }
    }
}
}
