// Stub: data mods are not loaded yet; ROM reads see the image itself.
#include "data_mod.h"
extern "C" {
int tsrt_data_mod_load_file(GBContext*, const char*) { return 1; }
void tsrt_data_mod_unload(GBContext*) {}
uint64_t tsrt_data_mod_entry_count(GBContext*) { return 0; }
uint8_t tsrt_data_mod_read_rom(GBContext* ctx, uint64_t off, bool) {
    return (ctx && off < ctx->rom_size) ? ctx->rom[off] : 0xFF;
}
const char* tsrt_data_mod_status_string(int) { return "unknown"; }
}
