// Stub: replaced by the dispatch loop.
#include "../runtime/dispatch.h"
#include "../runtime/cartridge.h"
#include "../runtime/fallback.h"
extern "C" {
void gb_dispatch(GBContext* ctx, uint16_t pc) {
    tsrt_execute_dispatch_fallback(ctx, gb_resolve_rom_bank(ctx, pc), pc, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
}
void Quorlin_init(GBContext* ctx, const uint8_t* rom, size_t size) {
    gb_context_load_rom(ctx, rom, size);
    gb_context_reset(ctx, true);
}
}
