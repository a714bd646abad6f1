// Cartridge image, header and the memory-bank controllers.
#include "cartridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_mod.h"
#include "persistence.h"

namespace {

// The logo every cartridge header carries at 0x104; a second copy at 256 KiB
// marks an MBC1 multicart (compared with the constant, so that an image
// with equal filler at both places is not taken for one).
const uint8_t kBootLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// Cartridge types whose RAM or clock outlives power-off; only for these does loading an image try
// to restore saved data.
bool is_battery_type(uint8_t type) {
    switch (type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF: return true;
        default: return false;
    }
}

size_t eram_size_for(uint8_t type, uint8_t code) {
    // This controller has its RAM built in, so the size comes from the type and the header's RAM
    // code is ignored.
    if (type == 0x05 || type == 0x06) return 512;
    switch (code) {
        case 1: return 0x800;
        case 2: return 0x2000;
        case 3: return 0x8000;
        // The codes are not in order of size: 4 means 128 KiB, but 5 means 64 KiB.
        case 4: return 0x20000;
        case 5: return 0x10000;
        default: return 0;
    }
}

void clear_clock(GBContext* ctx) {
    memset(&ctx->rtc, 0, sizeof ctx->rtc);
    // Set again after the wipe, because gb_rtc_tick returns at once while the clock is inactive.
    ctx->rtc.active = 1;
}

// Caches the bank seen at 0x4000. Call it after a change to the bank registers, or rom_bank keeps
// naming the old bank.
void refresh_rom_bank(GBContext* ctx) { ctx->rom_bank = gb_resolve_rom_bank(ctx, 0x4000); }

// Copies the running clock into the latched registers when a 1 directly follows the 0 that armed
// the latch. A write while armed disarms it whatever its value, so 0 then 5 then 1 copies nothing.
void clock_latch(GBContext* ctx, uint8_t value) {
    if (ctx->rtc.latch_state == 0 && value == 0) {
        ctx->rtc.latch_state = 1;
        return;
    }
    const bool armed = ctx->rtc.latch_state == 1;
    ctx->rtc.latch_state = 0;
    if (armed && value == 1) {
        ctx->rtc.latched_s = ctx->rtc.s;
        ctx->rtc.latched_m = ctx->rtc.m;
        ctx->rtc.latched_h = ctx->rtc.h;
        ctx->rtc.latched_dl = ctx->rtc.dl;
        ctx->rtc.latched_dh = ctx->rtc.dh;
    }
}

// Advances the clock by one second, carrying into the next unit only when the smaller one wraps.
// Days form a 9-bit count: the low eight bits in dl, the ninth in bit 0 of dh.
void one_second(GBContext* ctx) {
    GBRtcState& r = ctx->rtc;
    if (++r.s < 60) return;
    r.s = 0;
    if (++r.m < 60) return;
    r.m = 0;
    if (++r.h < 24) return;
    r.h = 0;
    unsigned day = (unsigned(r.dh & 1) << 8) | r.dl;
    if (day == 0x1FF) {
        r.dl = 0;
        // Day 511 wraps to 0: the mask clears the ninth day bit, bit 7 records the overflow and
        // the bits between are kept.
        r.dh = uint8_t((r.dh & 0x7E) | 0x80);
    } else {
        day++;
        r.dl = uint8_t(day);
        // Replaces only the ninth day bit, so an earlier overflow mark stays set. Day 255 becomes
        // 256 as dl 0 with bit 0 of dh set.
        r.dh = uint8_t((r.dh & 0xFE) | (day >> 8));
    }
}

}  // namespace

// Decodes a write to the ROM area as a controller command: the controller kind picks the register
// layout, the address picks the register. Raw register values are stored, and the bank they select
// is worked out by gb_resolve_rom_bank, which also wraps it to the image size.
extern "C" void tsrt_cartridge_write(GBContext* ctx, uint16_t address, uint8_t value) {
    // Only the low nibble counts: 0x0A and 0x3A both enable RAM, any other nibble disables it.
    const bool enable = (value & 0x0F) == 0x0A;
    switch (mbc_of(ctx->mbc_type)) {
        case Mbc::Mbc1:
            if (address < 0x2000) {
                ctx->ram_enabled = enable;
            } else if (address < 0x4000) {
                // A stored 0 is kept as it is; resolving the bank turns it into 1.
                ctx->rom_bank_lower = value & 0x1F;
            } else if (address < 0x6000) {
                ctx->rom_bank_upper = value & 3;
                // The same two bits extend the ROM bank and, in mode 1 only, also select the RAM
                // bank. With lower 0x12 and upper 1, an ordinary cartridge resolves to 0x32 before
                // wrapping.
                if (ctx->mbc_mode == 1) ctx->ram_bank = value & 3;
            } else {
                ctx->mbc_mode = value & 1;
                // Changing mode takes effect at once: mode 1 applies the upper bits written
                // earlier, mode 0 returns to RAM bank 0.
                ctx->ram_bank = ctx->mbc_mode ? ctx->rom_bank_upper : 0;
            }
            refresh_rom_bank(ctx);
            return;
        case Mbc::Mbc2:
            if (address >= 0x4000) return;
            // Address bit 8 tells the two registers apart: 0x2100 selects a ROM bank, 0x2000
            // switches RAM.
            if (address & 0x100) {
                ctx->rom_bank_lower = value & 0x0F;
                refresh_rom_bank(ctx);
            } else {
                ctx->ram_enabled = enable;
            }
            return;
        case Mbc::Mbc3:
            if (address < 0x2000) {
                ctx->ram_enabled = enable;
            } else if (address < 0x4000) {
                ctx->rom_bank_lower = value & 0x7F;
                refresh_rom_bank(ctx);
            } else if (address < 0x6000) {
                // Values 0 to 3 map a RAM bank and 8 to 12 a clock register; others leave the
                // current choice alone.
                if (value <= 3) {
                    ctx->rtc_mode = 0;
                    ctx->ram_bank = value;
                } else if (value >= 8 && value <= 12) {
                    ctx->rtc_mode = 1;
                    ctx->rtc_reg = value;
                }
            } else {
                clock_latch(ctx, value);
            }
            return;
        case Mbc::Mbc5:
            if (address < 0x2000) {
                ctx->ram_enabled = enable;
            } else if (address < 0x3000) {
                ctx->rom_bank_lower = value;
                refresh_rom_bank(ctx);
            } else if (address < 0x4000) {
                // Ninth bank bit: with lower 0x05 this selects bank 0x105. Unlike the other
                // controllers, bank 0 is allowed in the upper window.
                ctx->rom_bank_upper = value & 1;
                refresh_rom_bank(ctx);
            } else if (address < 0x6000) {
                ctx->ram_bank = value & 0x0F;
            }
            return;
        case Mbc::None:
        case Mbc::Generic:
            if (address >= 0x2000 && address < 0x4000) {
                uint8_t bank = value & 0x1F;
                ctx->rom_bank_lower = bank;
                ctx->rom_bank = bank <= 1 ? 1 : bank;
            }
            return;
    }
}

extern "C" {

// Replaces the image with a private copy, then sets up controller, external RAM and clock from the
// header. A null image is accepted only with size 0. An image too short for the header bytes read
// here loads without that setup.
bool gb_context_load_rom(GBContext* ctx, const uint8_t* rom, size_t size) {
    if (!ctx || (!rom && size)) return false;
    // Done while the old image still exists, before its buffer is freed.
    tsrt_data_mod_unload(ctx);
    free(ctx->rom);
    // At least one byte is requested, since malloc(0) may return null and look like a failure.
    ctx->rom = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!ctx->rom) {
        ctx->rom_size = 0;
        return false;
    }
    if (size) memcpy(ctx->rom, rom, size);
    ctx->rom_size = size;
    clear_clock(ctx);
    if (size < 0x14A) return true;

    ctx->mbc_type = ctx->rom[0x147];
    const uint8_t ram_code = ctx->rom[0x149];
    // The size test covers the whole compared range: 0x40104 plus 48 bytes ends at 0x40134.
    ctx->mbc1_multicart = mbc_of(ctx->mbc_type) == Mbc::Mbc1 && size >= 0x40134 &&
                          memcmp(ctx->rom + 0x40104, kBootLogo, sizeof kBootLogo) == 0;
    free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    size_t eram = eram_size_for(ctx->mbc_type, ram_code);
    if (eram) {
        ctx->eram = static_cast<uint8_t*>(calloc(1, eram));
        if (!ctx->eram) return true;
        ctx->eram_size = eram;
        printf("[TSRT] Allocated %zu bytes for External RAM\n", eram);
    }
    // Restoring comes after the allocation, so eram and eram_size already describe the new
    // cartridge.
    if (is_battery_type(ctx->mbc_type)) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
    return true;
}

uint16_t gb_resolve_rom_bank(const GBContext* ctx, uint16_t address) { return tsrt_rom_bank_at(ctx, address); }

bool gb_resolve_rom_offset(const GBContext* ctx, uint16_t address, uint64_t* offset) {
    return tsrt_rom_offset_at(ctx, address, offset);
}

void gb_context_get_rom_title(const GBContext* ctx, char out[17]) {
    memset(out, 0, 17);
    if (ctx && ctx->rom && ctx->rom_size >= 0x144) {
        for (int i = 0; i < 16; i++) {
            uint8_t c = ctx->rom[0x134 + i];
            // An unprintable byte becomes a terminator, so the title ends at the first one.
            out[i] = (c >= 0x20 && c <= 0x7E) ? char(c) : 0;
        }
        if (out[0]) return;
    }
    // Wipes characters that may have been stored after an empty first position.
    memset(out, 0, 17);
    strcpy(out, "UNKNOWN_GAME");
}

void gb_rtc_tick(GBContext* ctx, uint32_t base_cycles) {
    if (!ctx->rtc.active || !ctx->rom || ctx->rom_size < 0x148) return;
    if (ctx->rom[0x147] != 0x0F && ctx->rom[0x147] != 0x10) return;
    // last_time holds the cycles not yet turned into seconds. One second is 0x400000 cycles, and
    // the loop keeps the remainder, so short ticks add up without drift.
    ctx->rtc.last_time += base_cycles;
    while (ctx->rtc.last_time >= 0x400000) {
        ctx->rtc.last_time -= 0x400000;
        one_second(ctx);
    }
}
}
