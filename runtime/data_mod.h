// Data mods over the cartridge image, and SHA-256.
#pragma once
#include "gb_context.h"
#include "sha256.h"

extern "C" {
int tsrt_data_mod_load_file(GBContext* ctx, const char* path);
void tsrt_data_mod_unload(GBContext* ctx);
uint64_t tsrt_data_mod_entry_count(GBContext* ctx);
uint8_t tsrt_data_mod_read_rom(GBContext* ctx, uint64_t rom_offset, bool bypass);
const char* tsrt_data_mod_status_string(int status);
}
