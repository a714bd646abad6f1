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
