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
}
