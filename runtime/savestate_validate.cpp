#include "savestate_validate.h"

#include <cstdio>
#include <memory>

namespace {

struct Check {
    const char* name;
    bool ok;
};

bool report(const Check* checks, size_t n, char* why, size_t why_size) {
    for (size_t i = 0; i < n; i++) {
        if (!checks[i].ok) {
            snprintf(why, why_size, "%s", checks[i].name);
            return false;
        }
    }
    return true;
}

bool tima_state_valid(int8_t s) {
    uint8_t u = uint8_t(s);
    return u <= 4 || (u >= 0x81 && u <= 0x84);
}

}  // namespace

extern "C" bool tsrt_savestate_validate(const GBContext* ctx, const GBCoreState* core, const void* ppu_raw,
                                        const void* apu_raw, char* why, size_t why_size) {
    // Decode the core section into a scratch copy of the context so the checks
    // read fields by name.
    auto scratch = std::make_unique<GBContext>(*ctx);
    tsrt_restore_core_state(scratch.get(), core);
    const GBContext& s = *scratch;
    const uint64_t eram_banks = ctx->eram_size / 0x2000;
    const Check checks[] = {
        {"wram_bank", s.wram_bank >= 1 && s.wram_bank <= 7},
        {"vram_bank", s.vram_bank <= 1},
        {"ram_bank", ctx->eram_size == 0 || s.ram_bank < (eram_banks ? eram_banks : 1)},
        {"rtc_reg", s.rtc_reg == 0 || (s.rtc_reg >= 8 && s.rtc_reg <= 12)},
        {"cgb_system_cycle_remainder", s.cgb_system_cycle_remainder <= 1},
        {"tima_reload_state", tima_state_valid(s.tima_reload_state)},
        {"dma.progress", s.dma.progress <= 160},
        {"dma.cycles_remaining", s.dma.cycles_remaining <= 640},
        {"dma.start_delay", s.dma.start_delay <= 8},
        {"hdma.blocks_remaining", s.hdma.blocks_remaining <= 128},
    };
    (void)ppu_raw;
    (void)apu_raw;
    return report(checks, sizeof checks / sizeof checks[0], why, why_size);
}
