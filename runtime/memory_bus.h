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
