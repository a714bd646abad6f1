// The processor's memory map: every read and write of guest memory and I/O.
#pragma once
#include "gb_context.h"

extern "C" {
uint8_t tsrt_read8_impl(GBContext* ctx, uint16_t address, bool oam_corruption);
void tsrt_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool oam_corruption);
uint8_t gb_read8(GBContext* ctx, uint16_t address);
// What gb_read8 would return now, without any of its side effects (no
// catch-up or sound sync, no OAM corruption): ROM through the bank mapping
// and an active data mod, cartridge RAM and clock registers as mapped, I/O
// registers as read. For reports that must not change the machine.
uint8_t tsrt_peek8(GBContext* ctx, uint16_t address);
void gb_write8(GBContext* ctx, uint16_t address, uint8_t value);
uint16_t gb_read16(GBContext* ctx, uint16_t address);
void gb_write16(GBContext* ctx, uint16_t address, uint16_t value);
bool gb_ppu_blocks_cpu_oam_write(const GBContext* ctx);
}

// Work RAM (C000-DFFF) as the bus maps it: bank 0, then the selected bank.
inline uint8_t* tsrt_wram_at(GBContext* ctx, uint16_t address) {
    if (address < 0xD000) return &ctx->wram[address - 0xC000];
    return &ctx->wram[(ctx->wram_bank & 7) * 0x1000 + (address - 0xD000)];
}

// The byte of work RAM or HRAM at `address` while no OAM DMA is pending or
// running, where the bus makes only the plain access; null elsewhere.
inline uint8_t* tsrt_plain_ram_at(GBContext* ctx, uint16_t address) {
    if (ctx->dma.active | ctx->dma.pending) return nullptr;
    if (static_cast<uint16_t>(address - 0xC000) < 0x2000) return tsrt_wram_at(ctx, address);
    if (static_cast<uint16_t>(address - 0xFF80) < 0x7F) return &ctx->hram[address - 0xFF80];
    return nullptr;
}

// The bus accesses of the timed stack and (HL) operations, with work RAM
// reached inline while no OAM DMA can block it: the bus does nothing else
// for those addresses.
inline uint8_t tsrt_read8_plain(GBContext* ctx, uint16_t address) {
    if (!(ctx->dma.active | ctx->dma.pending) && static_cast<uint16_t>(address - 0xC000) < 0x2000)
        return *tsrt_wram_at(ctx, address);
    return tsrt_read8_impl(ctx, address, false);
}
inline void tsrt_write8_plain(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!(ctx->dma.active | ctx->dma.pending) && static_cast<uint16_t>(address - 0xC000) < 0x2000) {
        *tsrt_wram_at(ctx, address) = value;
        return;
    }
    tsrt_write8_impl(ctx, address, value, false);
}
