// The processor's view of the 64 KiB address space.
#include "memory_bus.h"

#include "audio.h"
#include "cartridge.h"
#include "data_mod.h"
#include "dma.h"
#include "oam_bug.h"
#include "ppu.h"
#include "ppu_trace.h"
#include "tick.h"
#include "timer.h"

namespace {

// Cartridge types 0x08 and 0x09 have RAM but no enable register.
bool eram_window_open(const GBContext* ctx) {
    return ctx->ram_enabled || ctx->mbc_type == 0x08 || ctx->mbc_type == 0x09;
}
// MBC2 has 512 half-bytes of RAM of its own, so it bypasses the banked addressing in both
// directions.
bool is_mbc2(const GBContext* ctx) { return ctx->mbc_type == 0x05 || ctx->mbc_type == 0x06; }

// The picture processor is caught up before video RAM is touched.
inline void catch_up(GBContext* ctx) {
    // Nothing needs doing when no time has passed since the last sync and none is held back, which
    // keeps repeated accesses cheap.
    if (ctx->cycles != ctx->last_sync_cycles || ctx->deferred_cycles) gb_sync(ctx);
}

uint8_t read_eram(GBContext* ctx, uint16_t address) {
    if (!eram_window_open(ctx)) return 0xFF;
    if (ctx->rtc_mode) {
        tsrt_settle_counters(ctx);  // the clock runs behind between events
        switch (ctx->rtc_reg) {
            // Reads give the latched copy while write_eram sets the running clock, so a written
            // value shows only after the next latch.
            case 8: return ctx->rtc.latched_s;
            case 9: return ctx->rtc.latched_m;
            case 10: return ctx->rtc.latched_h;
            case 11: return ctx->rtc.latched_dl;
            case 12: return ctx->rtc.latched_dh;
            default: return 0xFF;
        }
    }
    if (!ctx->eram || !ctx->eram_size) return 0xFF;
    // The 512 cells repeat through the window, so 0xA200 is cell 0 again. Only four bits exist and
    // the upper ones read as 1: 0xAB written comes back as 0xFB.
    if (is_mbc2(ctx)) return uint8_t(ctx->eram[(address & 0x1FF) % ctx->eram_size] | 0xF0);
    // Bank 3 at 0xA123 is offset 0x6000 + 0x123 = 0x6123. The sum is 64-bit, so a large bank
    // number fails the size test instead of wrapping.
    const uint64_t offset = uint64_t(ctx->ram_bank) * 0x2000 + (address - 0xA000);
    return offset < ctx->eram_size ? ctx->eram[offset] : 0xFF;
}

void write_eram(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!eram_window_open(ctx)) return;
    if (ctx->rtc_mode) {
        // Time that has passed is charged to the old clock values before one of them is replaced.
        tsrt_settle_counters(ctx);
        switch (ctx->rtc_reg) {
            case 8: ctx->rtc.s = value % 60; break;
            case 9: ctx->rtc.m = value % 60; break;
            case 10: ctx->rtc.h = value % 24; break;
            case 11: ctx->rtc.dl = value; break;
            case 12:
                ctx->rtc.dh = value;
                // Bit 6 is the halt bit, so the clock runs when it is clear.
                ctx->rtc.active = (value & 0x40) ? 0 : 1;
                break;
            default: break;
        }
        // A selected clock register owns the window: the write must not fall through to save RAM.
        return;
    }
    if (!ctx->eram || !ctx->eram_size) return;
    if (is_mbc2(ctx)) {
        ctx->eram[(address & 0x1FF) % ctx->eram_size] = value & 0x0F;
        return;
    }
    const uint64_t offset = uint64_t(ctx->ram_bank) * 0x2000 + (address - 0xA000);
    if (offset < ctx->eram_size) ctx->eram[offset] = value;
}

inline uint8_t* wram_at(GBContext* ctx, uint16_t address) { return tsrt_wram_at(ctx, address); }

// With `sync` off (a peek) neither the sound nor the picture processor is
// brought up to date first: the registers read as they stand.
uint8_t read_io(GBContext* ctx, uint16_t address, bool sync = true) {
    // The divider, timer, serial port and sound span run behind between events.
    if (sync) tsrt_settle_counters(ctx);
    uint8_t* io = ctx->io;
    const unsigned index = address - 0xFF00;
    // Some registers need only the CGB model, others also need compatibility mode off; where the
    // test here fails, the read gives 0xFF.
    const bool cgb = ctx->config.model == 1;
    const bool native = cgb && ctx->config.cgb_compatibility_mode == 0;
    switch (address) {
        case 0xFF00: {
            const uint8_t stored = io[0];
            uint8_t dpad = g_joypad_dpad, buttons = g_joypad_buttons;
            if (ctx->joypad_override) {
                dpad = ctx->joypad_override[0];
                buttons = ctx->joypad_override[1];
            }
            return uint8_t((stored | 0xCF) & ((stored & 0x10) ? 0xFF : dpad) & ((stored & 0x20) ? 0xFF : buttons));
        }
        // Only bits 8 to 15 of the count are visible: 0x1234 reads as 0x12.
        case 0xFF04: return uint8_t(ctx->div_counter >> 8);
        case 0xFF0F: return io[0x0F] | 0xE0;
        case 0xFF4D:
            if (!native) return 0xFF;
            // Bit 7 shows the current speed, bit 0 the switch armed for the next STOP.
            return uint8_t((ctx->cgb_double_speed ? 0xFE : 0x7E) | (io[0x4D] & 1));
        case 0xFF4F: return native ? uint8_t(ctx->vram_bank | 0xFE) : 0xFF;
        case 0xFF51: case 0xFF52: case 0xFF53: case 0xFF54: return native ? io[index] : 0xFF;
        case 0xFF55: return gb_hdma_status_read(ctx);
        case 0xFF56: return native ? 0x3E : 0xFF;
        case 0xFF6C: return (native && ctx->ppu) ? uint8_t(ctx->ppu->opri | 0xFE) : 0xFF;
        case 0xFF70: return native ? io[0x70] : 0xFF;
        case 0xFF72: case 0xFF73: return cgb ? io[index] : 0xFF;
        case 0xFF74: return native ? io[0x74] : 0xFF;
        case 0xFF75: return cgb ? uint8_t(io[0x75] | 0x8F) : 0xFF;
        case 0xFF76:
            if (!cgb) return 0xFF;
            if (!ctx->apu) return 0;
            if (sync) tsrt_audio_sync(ctx);
            return gb_audio_read_pcm12(ctx->apu);
        case 0xFF77:
            if (!cgb) return 0xFF;
            if (!ctx->apu) return 0;
            if (sync) tsrt_audio_sync(ctx);
            return gb_audio_read_pcm34(ctx->apu);
        default: break;
    }
    if (address >= 0xFF10 && address <= 0xFF3F) {
        if (sync) tsrt_audio_sync(ctx);
        return gb_audio_read(ctx, address);
    }
    // 0xFF46 is read through the record as well, which the DMA start keeps supplied with its
    // value.
    if ((address >= 0xFF40 && address <= 0xFF4B) || (address >= 0xFF68 && address <= 0xFF6B)) {
        // Without a picture-processor record the registers read as open bus.
        if (!ctx->ppu) return 0xFF;
        if (sync) gb_sync(ctx);
        return ppu_read_register(ctx->ppu, address);
    }
    return io[index];
}

void write_io_register(GBContext* ctx, uint16_t address, uint8_t value) {
    uint8_t* io = ctx->io;
    const unsigned index = address - 0xFF00;
    const bool cgb = ctx->config.model == 1;
    const bool native = cgb && ctx->config.cgb_compatibility_mode == 0;
    switch (address) {
        case 0xFF02:
            // The unused bits are set when stored, so read_io can return the byte as it is; bit 1
            // stays writable on CGB alone.
            io[0x02] = uint8_t(value | (cgb ? 0x7C : 0x7E));
            // Each write ends the transfer under way; one starts only with bits 7 and 0 both set
            // and the port enabled. Eight bits at 512 T-cycles make 4096, at 16 make 128.
            ctx->serial_active = 0;
            ctx->serial_fast_clock = 0;
            ctx->serial_cycles_remaining = 0;
            if ((io[0x02] & 0x81) == 0x81 && ctx->config.serial_enabled == 1) {
                ctx->serial_active = 1;
                ctx->serial_fast_clock = (native && (value & 0x02)) ? 1 : 0;
                ctx->serial_cycles_remaining = ctx->serial_fast_clock ? 128 : 4096;
            }
            return;
        case 0xFF04: gb_timer_write_div(ctx); return;
        case 0xFF05:
            // A negative state makes TIMA follow TMA: a write here is lost, while a write to
            // 0xFF06 goes through to both. In other states the write sticks and the state returns
            // to 0.
            if (ctx->tima_reload_state < 0) return;
            io[0x05] = value;
            ctx->tima_reload_state = 0;
            return;
        case 0xFF06:
            io[0x06] = value;
            if (ctx->tima_reload_state < 0) io[0x05] = value;
            return;
        case 0xFF07: gb_timer_write_tac(ctx, value); return;
        case 0xFF0F: io[0x0F] = value & 0x1F; return;
        case 0xFF46:
            gb_sync(ctx);
            if (ctx->ppu) ctx->ppu->dma = value;
            io[0x46] = value;
            tsrt_log_dma_start(ctx, value);
            ctx->dma.source_high = value;
            // A start during a running copy leaves that copy's source and progress alone; the new
            // source waits in source_high with `pending` set. 640 is 160 bytes at 4 T-cycles each.
            if (!ctx->dma.active) {
                ctx->dma.active_source_high = value;
                ctx->dma.progress = 0;
                ctx->dma.cycles_remaining = 640;
            }
            ctx->dma.start_delay = 8;
            ctx->dma.pending = 1;
            return;
        case 0xFF4D:
            // Only arms the switch; gb_stop carries it out.
            if (native) io[0x4D] = value & 1;
            return;
        case 0xFF4F:
            if (native) {
                ctx->vram_bank = value & 1;
                io[0x4F] = uint8_t(value | 0xFE);
            }
            return;
        case 0xFF51:
            if (native) {
                io[0x51] = value;
                // The two writes build one address: 0x12 and then 0x3F give 0x1230, since the low
                // four bits are dropped.
                ctx->hdma.source = uint16_t((value << 8) | (ctx->hdma.source & 0xF0));
            }
            return;
        case 0xFF52:
            if (native) {
                io[0x52] = value & 0xF0;
                ctx->hdma.source = uint16_t((ctx->hdma.source & 0xFF00) | (value & 0xF0));
            }
            return;
        case 0xFF53:
            if (native) {
                const uint8_t v = value & 0x1F;
                io[0x53] = v;
                // The mask keeps the target inside video RAM: 0x88 here and 0x17 to the low half
                // give 0x8800 + 0x10 = 0x8810.
                ctx->hdma.dest = uint16_t(0x8000 + (v << 8) + (ctx->hdma.dest & 0xF0));
            }
            return;
        case 0xFF54:
            if (native) {
                const uint8_t v = value & 0xF0;
                io[0x54] = v;
                ctx->hdma.dest = uint16_t(0x8000 + (ctx->hdma.dest & 0x1F00) + v);
            }
            return;
        case 0xFF55:
            gb_sync(ctx);
            gb_hdma_start(ctx, value);
            return;
        case 0xFF56:
            if (native) io[0x56] = uint8_t(value | 0x3E);
            return;
        case 0xFF6C:
            if (native && ctx->ppu) {
                // The picture due so far is settled under the old value before it changes.
                tsrt_settle_picture(ctx);
                ctx->ppu->opri = value & 1;
                io[0x6C] = uint8_t(value | 0xFE);
            }
            return;
        case 0xFF70:
            if (native) {
                uint8_t bank = value & 7;
                // Bank 0 cannot be selected and becomes 1; the copy in the I/O array then reads
                // 0xF9.
                if (!bank) bank = 1;
                ctx->wram_bank = bank;
                io[0x70] = uint8_t(bank | 0xF8);
            }
            return;
        case 0xFF72: case 0xFF73:
            if (cgb) io[index] = value;
            return;
        case 0xFF74:
            if (native) io[0x74] = value;
            return;
        case 0xFF75:
            // Just bits 4 to 6 are kept; read_io sets the others, so 0x25 written reads 0xAF.
            if (cgb) io[0x75] = value & 0x70;
            return;
        case 0xFF76: case 0xFF77: return;
        default: break;
    }
    if (address >= 0xFF10 && address <= 0xFF3F) {
        // The sound up to this moment belongs to the old register values.
        tsrt_audio_sync(ctx);
        gb_audio_write(ctx, address, value);
        return;
    }
    if ((address >= 0xFF40 && address <= 0xFF45) || (address >= 0xFF47 && address <= 0xFF4B) ||
        (address >= 0xFF68 && address <= 0xFF6B)) {
        // Outside benchmark mode the picture processor sees the write at its
        // own dot, so it is brought up to it first.
        tsrt_settle_picture(ctx);
        // Without a picture-processor record the value is only kept in the I/O array.
        if (ctx->ppu)
            ppu_write_register(ctx->ppu, ctx, address, value);
        else
            io[index] = value;
        return;
    }
    io[index] = value;
}

// Every register write may bring an event nearer (or start one), so the next
// tick takes the full path and schedules anew.
void write_io(GBContext* ctx, uint16_t address, uint8_t value) {
    // The counters are settled first because the write may replace or reset what they have
    // reached.
    tsrt_settle_counters(ctx);
    write_io_register(ctx, address, value);
    tsrt_reschedule(ctx);
}

// The processor's reads of video RAM and OAM as the picture processor's
// state stands (the STAT mode bits without a record).
inline bool vram_read_locked(const GBContext* ctx) {
    return ctx->ppu ? (ctx->ppu->mode == 3 || ctx->ppu->visible_mode == 3) : (ctx->io[0x41] & 3) == 3;
}
inline bool oam_read_locked(const GBContext* ctx) {
    // Bit 1 of STAT is set in modes 2 and 3, so one test covers both.
    return ctx->ppu ? (ctx->ppu->mode == 2 || ctx->ppu->visible_mode == 2 || ctx->ppu->visible_mode == 3)
                    : (ctx->io[0x41] & 2) != 0;
}

// A read that OAM DMA's bus conflict catches: 0xFF on CGB, in OAM and before
// the first byte is copied; otherwise the byte the DMA is copying.
inline uint8_t dma_conflict_read(GBContext* ctx, uint16_t address) {
    if (ctx->config.model == 1) return 0xFF;
    if (!ctx->dma.active || ctx->dma.progress == 0 || address >= 0xFE00) return 0xFF;
    // `progress` counts bytes done, so the last one sits at progress - 1: high byte 0xC1 and
    // progress 5 give 0xC104.
    uint16_t source = uint16_t((ctx->dma.active_source_high << 8) | (ctx->dma.progress - 1));
    // Clearing bit 13 folds sources from 0xE000 up into work RAM: 0xFE00 becomes 0xDE00.
    if (source >= 0xE000) source &= 0xDFFF;
    return gb_direct_read_dma_source(ctx, source);
}

// The processor's read, routed by region. A peek reads the same bytes
// without side effects: no catch-up of the picture processor or the sound,
// no OAM corruption; the registers read as they stand.
template <bool kPeek>
inline uint8_t routed_read(GBContext* ctx, uint16_t address, bool oam_corruption) {
    // Only echo RAM goes round again: 0xFDFF becomes 0xDDFF, which work RAM answers. The second
    // pass repeats the DMA test with the new address.
    for (;;) {
        // Tested first, so a blocked read returns before the region's own catch-up or locks.
        if ((ctx->dma.active || ctx->dma.pending) && gb_oam_dma_blocks_cpu_addr(ctx, address))
            return dma_conflict_read(ctx, address);
        if (address < 0x8000) {
            // The low window in mode 0 shows bank 0 on every controller; the
            // read checks the image's end itself.
            if (address < 0x4000 && ctx->mbc_mode == 0) return tsrt_data_mod_read_rom(ctx, address, false);
            uint64_t offset;
            if (!tsrt_rom_offset_at(ctx, address, &offset)) return 0xFF;
            return tsrt_data_mod_read_rom(ctx, offset, false);
        }
        if (address < 0xA000) {
            // The lock test below reads the current mode, which is stale until the picture
            // processor has caught up.
            if (!kPeek) catch_up(ctx);
            if (vram_read_locked(ctx)) return 0xFF;
            return ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (address - 0x8000)];
        }
        if (address < 0xC000) return read_eram(ctx, address);
        if (address < 0xE000) return *wram_at(ctx, address);
        if (address < 0xFE00) {
            address = uint16_t(address - 0x2000);
            continue;
        }
        if (address < 0xFF00) {
            if (!kPeek) {
                gb_sync(ctx);
                // This comes before the 0xFEA0 test, so reads of the unused area above OAM also
                // reach it.
                if (oam_corruption) tsrt_trigger_oam_bug_read(ctx, address);
            }
            if (address >= 0xFEA0) return 0xFF;
            if (oam_read_locked(ctx)) return 0xFF;
            return ctx->oam[address - 0xFE00];
        }
        if (address < 0xFF80) return read_io(ctx, address, !kPeek);
        if (address < 0xFFFF) return ctx->hram[address - 0xFF80];
        // IE is kept in slot 0x80, just behind the registers 0xFF00 to 0xFF7F.
        return ctx->io[0x80];
    }
}

}  // namespace

extern "C" {

uint8_t tsrt_read8_impl(GBContext* ctx, uint16_t address, bool oam_corruption) {
    return routed_read<false>(ctx, address, oam_corruption);
}

// Locks and DMA conflicts still apply, so a blocked byte peeks as 0xFF or as the DMA's byte.
uint8_t tsrt_peek8(GBContext* ctx, uint16_t address) { return routed_read<true>(ctx, address, false); }

void tsrt_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool oam_corruption) {
    for (;;) {
        if ((ctx->dma.active || ctx->dma.pending) && gb_oam_dma_blocks_cpu_addr(ctx, address)) return;
        if (address < 0x8000) {
            if (gb_is_clock_cartridge(ctx)) tsrt_settle_counters(ctx);  // a latch copies the running clock
            tsrt_cartridge_write(ctx, address, value);
            return;
        }
        if (address < 0xA000) {
            catch_up(ctx);
            // The write lock looks at the STAT byte only, unlike the read lock.
            const bool accepted = (ctx->io[0x41] & 3) != 3;
            if (accepted) ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (address - 0x8000)] = value;
            tsrt_log_vram_write(ctx, address, value, accepted, accepted ? "cpu" : "mode-blocked");
            return;
        }
        if (address < 0xC000) {
            write_eram(ctx, address, value);
            return;
        }
        if (address < 0xE000) {
            *wram_at(ctx, address) = value;
            return;
        }
        if (address < 0xFE00) {
            address = uint16_t(address - 0x2000);
            continue;
        }
        if (address < 0xFF00) {
            gb_sync(ctx);
            if (oam_corruption) tsrt_trigger_oam_bug_write(ctx, address);
            // Writes above OAM store nothing, though the corruption step has seen them.
            if (address >= 0xFEA0) return;
            const bool accepted = !gb_ppu_blocks_cpu_oam_write(ctx);
            if (accepted) ctx->oam[address - 0xFE00] = value;
            tsrt_log_oam_write(ctx, address, value, accepted, accepted ? "cpu" : "mode-blocked");
            return;
        }
        if (address < 0xFF80) {
            write_io(ctx, address, value);
            return;
        }
        if (address < 0xFFFF) {
            ctx->hram[address - 0xFF80] = value;
            return;
        }
        ctx->io[0x80] = value;
        // A changed IE can make a waiting request due, so the next tick must look again.
        tsrt_reschedule(ctx);
        return;
    }
}

uint8_t gb_read8(GBContext* ctx, uint16_t address) { return tsrt_read8_impl(ctx, address, true); }
void gb_write8(GBContext* ctx, uint16_t address, uint8_t value) { tsrt_write8_impl(ctx, address, value, true); }

uint16_t gb_read16(GBContext* ctx, uint16_t address) {
    // The low byte goes first and the second address wraps from 0xFFFF to 0x0000. No tick is made
    // between the two accesses.
    const uint8_t lo = gb_read8(ctx, address);
    const uint8_t hi = gb_read8(ctx, uint16_t(address + 1));
    return uint16_t(lo | (hi << 8));
}

void gb_write16(GBContext* ctx, uint16_t address, uint16_t value) {
    gb_write8(ctx, address, uint8_t(value));
    gb_write8(ctx, uint16_t(address + 1), uint8_t(value >> 8));
}

bool gb_ppu_blocks_cpu_oam_write(const GBContext* ctx) {
    if (!ctx) return false;
    if (!ctx->ppu) return (ctx->io[0x41] & 2) != 0;
    // Narrower than the read lock: mode 2 blocks writes only while both mode fields say 2, whereas
    // either one blocks reads.
    return ctx->ppu->visible_mode == 3 || (ctx->ppu->visible_mode == 2 && ctx->ppu->mode == 2);
}
}
