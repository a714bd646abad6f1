// Cartridge image, header and memory-bank controllers.
#pragma once
#include "gb_context.h"

extern "C" {
bool gb_context_load_rom(GBContext* ctx, const uint8_t* rom, size_t size);
uint16_t gb_resolve_rom_bank(const GBContext* ctx, uint16_t address);
bool gb_resolve_rom_offset(const GBContext* ctx, uint16_t address, uint64_t* offset);
void gb_context_get_rom_title(const GBContext* ctx, char out[17]);
// Bank-controller register write (0000-7FFF), called by the bus.
void tsrt_cartridge_write(GBContext* ctx, uint16_t address, uint8_t value);
// Cartridge-clock advance by base cycles (called by gb_tick).
void gb_rtc_tick(GBContext* ctx, uint32_t base_cycles);
}

// The bank-controller kinds, from the header's cartridge type.
enum class Mbc { None, Mbc1, Mbc2, Mbc3, Mbc5, Generic };

inline Mbc mbc_of(uint8_t type) {
    if (type >= 0x01 && type <= 0x03) return Mbc::Mbc1;
    if (type == 0x05 || type == 0x06) return Mbc::Mbc2;
    if (type >= 0x0F && type <= 0x13) return Mbc::Mbc3;
    if (type >= 0x19 && type <= 0x1E) return Mbc::Mbc5;
    if (type == 0x00 || type == 0x08 || type == 0x09) return Mbc::None;
    return Mbc::Generic;
}

// gb_resolve_rom_bank and gb_resolve_rom_offset, inline for the bus, the
// dispatcher and the interpreter, which map an address on nearly every call.
inline uint16_t tsrt_rom_bank_at(const GBContext* ctx, uint16_t address) {
    if (!ctx || address >= 0x8000) return 0;
    const uint64_t count = ctx->rom_size / 0x4000;
    if (count == 0) return 0;
    const bool low_window = address < 0x4000;
    uint64_t bank = 0;
    switch (mbc_of(ctx->mbc_type)) {
        case Mbc::Mbc1: {
            const unsigned hi = unsigned(ctx->rom_bank_upper & 3) << (ctx->mbc1_multicart ? 4 : 5);
            if (low_window) {
                bank = ctx->mbc_mode == 1 ? hi : 0;
            } else {
                const unsigned low5 = ctx->rom_bank_lower & 0x1F;
                const unsigned low = low5 == 0 ? 1 : (ctx->mbc1_multicart ? (ctx->rom_bank_lower & 0x0F) : low5);
                bank = hi | low;
            }
            break;
        }
        case Mbc::Mbc2:
            bank = low_window ? 0 : ((ctx->rom_bank_lower & 0x0F) ? (ctx->rom_bank_lower & 0x0F) : 1);
            break;
        case Mbc::Mbc3:
            bank = low_window ? 0 : ((ctx->rom_bank_lower & 0x7F) ? (ctx->rom_bank_lower & 0x7F) : 1);
            break;
        case Mbc::Mbc5:
            bank = low_window ? 0 : ((unsigned(ctx->rom_bank_upper & 1) << 8) | ctx->rom_bank_lower);
            break;
        case Mbc::None:
            bank = low_window ? 0 : 1;
            break;
        case Mbc::Generic:
            bank = low_window ? 0 : ctx->rom_bank;
            break;
    }
    // Bank counts are nearly always powers of two: a mask then, no division.
    return uint16_t((count & (count - 1)) == 0 ? (bank & (count - 1)) : bank % count);
}

inline bool tsrt_rom_offset_at(const GBContext* ctx, uint16_t address, uint64_t* offset) {
    if (!ctx || address >= 0x8000) return false;
    // The low window shows bank 0 except on MBC1 in mode 1.
    if (address < 0x4000 && !(ctx->mbc_mode == 1 && mbc_of(ctx->mbc_type) == Mbc::Mbc1)) {
        if (address >= ctx->rom_size) return false;
        *offset = address;
        return true;
    }
    const uint64_t off = uint64_t(tsrt_rom_bank_at(ctx, address)) * 0x4000 + (address & 0x3FFF);
    if (off >= ctx->rom_size) return false;
    *offset = off;
    return true;
}
