#include "savestate_validate.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "audio.h"
#include "ppu.h"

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
    // The bank controller is the image's: another one would map, clock and
    // persist this cartridge as a different kind.
    const uint8_t image_type = ctx->rom && ctx->rom_size > 0x147 ? ctx->rom[0x147] : ctx->mbc_type;
    const Check checks[] = {
        {"mbc_type", s.mbc_type == image_type},
        {"wram_bank", s.wram_bank >= 1 && s.wram_bank <= 7},
        {"vram_bank", s.vram_bank <= 1},
        // A game may select a bank past its RAM (reads give 0xFF, every
        // access is bounded by the RAM's size): only what no controller can
        // hold is refused.
        {"ram_bank", s.ram_bank <= 15},
        {"rtc_reg", s.rtc_reg == 0 || (s.rtc_reg >= 8 && s.rtc_reg <= 12)},
        // Cycles into the current second: the clock counts a larger value
        // down one second at a time, which could take years.
        {"rtc.last_time", s.rtc.last_time < 0x400000},
        // The picture processor lags the processor by at most a catch-up
        // interval; a larger gap would be caught up dot by dot, for up to
        // four billion dots.
        {"last_sync_cycles", uint32_t(s.cycles - s.last_sync_cycles) <= 70224},
        {"cgb_system_cycle_remainder", s.cgb_system_cycle_remainder <= 1},
        {"tima_reload_state", tima_state_valid(s.tima_reload_state)},
        {"dma.progress", s.dma.progress <= 160},
        {"dma.cycles_remaining", s.dma.cycles_remaining <= 640},
        {"dma.start_delay", s.dma.start_delay <= 8},
        // A pending transfer with no delay left would never start and would
        // hold the bus for good.
        {"dma.pending", !s.dma.pending || s.dma.start_delay != 0},
        {"hdma.blocks_remaining", s.hdma.blocks_remaining <= 128},
        // Between instructions a running block copy is always an HBlank one
        // with blocks to go; anything else never finishes or never starts.
        {"hdma.active", !s.hdma.active || (s.hdma.hblank_mode && s.hdma.blocks_remaining != 0)},
    };
    if (!report(checks, sizeof checks / sizeof checks[0], why, why_size)) return false;

    if (ppu_raw) {
        auto ppu = std::make_unique<GBPpu>();
        memcpy(ppu.get(), ppu_raw, sizeof(GBPpu));
        const GBPpu& p = *ppu;
        bool sprites_ok = p.sprites <= 10;
        for (int k = 0; sprites_ok && k < p.sprites; k++) sprites_ok = p.sprite_oam_index[k] < 40;
        const Check ppu_checks[] = {
            {"ppu.ly", p.ly <= 153},
            {"ppu.line_counter", p.line_counter <= 153},
            {"ppu.mode", p.mode <= 3},
            {"ppu.visible_mode", p.visible_mode <= 3},
            {"ppu.irq_mode", p.irq_mode <= 3},
            {"ppu.lcd_startup_state", p.lcd_startup_state <= 3},
            {"ppu.mode_cycles", p.mode_cycles <= 456},
            {"ppu.mode3_dots", p.mode3_dots <= 456},
            {"ppu.hblank_dots", p.hblank_dots <= 456},
            {"ppu.pixel_x", p.pixel_x <= 168},
            {"ppu.sprites", sprites_ok},
            {"ppu.sprite_height", p.sprite_height == 8 || p.sprite_height == 16 || p.sprite_height == 0},
        };
        if (!report(ppu_checks, sizeof ppu_checks / sizeof ppu_checks[0], why, why_size)) return false;
    }
    if (apu_raw) {
        GBAudio a;
        memcpy(&a, apu_raw, sizeof a);
        auto volume_ok = [](int32_t v) { return v >= 0 && v <= 15; };
        const Check apu_checks[] = {
            {"apu.ch1_duty_position", a.ch1_duty_position >= 0 && a.ch1_duty_position <= 7},
            {"apu.ch2_duty_position", a.ch2_duty_position >= 0 && a.ch2_duty_position <= 7},
            {"apu.ch3_position", a.ch3_position >= 0 && a.ch3_position <= 31},
            {"apu.sequencer_step", a.sequencer_step >= 0 && a.sequencer_step <= 7},
            {"apu.sample_phase", a.sample_phase < 0x400000u},
            {"apu.ch1_volume", volume_ok(a.ch1_volume)},
            {"apu.ch2_volume", volume_ok(a.ch2_volume)},
            {"apu.ch4_volume", volume_ok(a.ch4_volume)},
            {"apu.ch1_length", a.ch1_length >= 0 && a.ch1_length <= 64},
            {"apu.ch2_length", a.ch2_length >= 0 && a.ch2_length <= 64},
            {"apu.ch3_length", a.ch3_length >= 0 && a.ch3_length <= 256},
            {"apu.ch4_length", a.ch4_length >= 0 && a.ch4_length <= 64},
            {"apu.ch1_timer", a.ch1_timer < 8192},
            {"apu.ch2_timer", a.ch2_timer < 8192},
            {"apu.ch3_timer", a.ch3_timer < 4096},
            {"apu.ch4_timer", a.ch4_timer < (112u << 15)},
        };
        if (!report(apu_checks, sizeof apu_checks / sizeof apu_checks[0], why, why_size)) return false;
    }
    return true;
}
