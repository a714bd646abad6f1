// The binary savestate: header, core state and raw sections.
#pragma once
#include "gb_context.h"

struct GBSavestateHeader {
    uint32_t magic;  // "GBSV"
    uint32_t version;
    uint64_t rom_hash;
    uint32_t rom_size;
    uint32_t eram_size;
    uint32_t wram_size;
    uint32_t vram_size;
    uint32_t oam_size;
    uint32_t hram_size;
    uint32_t io_size;
    uint32_t ppu_size;
    uint32_t apu_size;
    uint32_t reserved;
};
static_assert(sizeof(GBSavestateHeader) == 56, "savestate header is a file format");
static_assert(offsetof(GBSavestateHeader, rom_hash) == 8);
static_assert(offsetof(GBSavestateHeader, rom_size) == 16);
static_assert(offsetof(GBSavestateHeader, eram_size) == 20);
static_assert(offsetof(GBSavestateHeader, ppu_size) == 44);
static_assert(offsetof(GBSavestateHeader, apu_size) == 48);
static_assert(offsetof(GBSavestateHeader, reserved) == 52);

// The core fields at fixed offsets that are not natural alignment: filled
// field by field from an offset table, never by overlaying a struct.
struct GBCoreState {
    uint8_t bytes[1256];
};
static_assert(sizeof(GBCoreState) == 1256, "core state is a file format");

enum : uint32_t {
    GB_SAVESTATE_MAGIC = 0x56534247u,
    GB_SAVESTATE_VERSION = 9,
};

extern "C" {
bool gb_context_save_state_file(GBContext* ctx, const char* path);
bool gb_context_load_state_file(GBContext* ctx, const char* path);
void tsrt_capture_core_state(const GBContext* ctx, GBCoreState* out);
void tsrt_restore_core_state(GBContext* ctx, const GBCoreState* state);
// FNV-1a 64 over the image with this format's own start value.
uint64_t tsrt_savestate_rom_hash(const uint8_t* rom, uint64_t size);
}
