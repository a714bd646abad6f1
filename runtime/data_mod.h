// Data mods: validated byte patches laid over the cartridge image. A mod is
// bound to one image by its size and SHA-256 digest, and each patch names the
// bytes it replaces, so a mod for another image or revision is refused whole.
// The image itself is never changed; ROM reads of the bus and of DMA sources
// see the replacements.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gb_context.h"
#include "sha256.h"

extern "C" {

// The file's header (little-endian). The entries follow it directly, each an
// 8-byte head (u32 ROM offset, u32 length >= 1), then `length` source bytes
// (what the image holds there), then `length` replacement bytes; the file
// ends right after the last entry.
#pragma pack(push, 1)
struct GBDataModHeader {
    char magic[8];  // "GBDMOD1" and a zero byte
    uint32_t abi_version;
    uint32_t header_size;
    uint64_t rom_size;
    uint8_t rom_sha256[32];
    uint8_t identifier[32];  // not interpreted
    uint32_t entry_count;
};
#pragma pack(pop)
static_assert(sizeof(GBDataModHeader) == 92);
static_assert(offsetof(GBDataModHeader, abi_version) == 8);
static_assert(offsetof(GBDataModHeader, header_size) == 12);
static_assert(offsetof(GBDataModHeader, rom_size) == 16);
static_assert(offsetof(GBDataModHeader, rom_sha256) == 24);
static_assert(offsetof(GBDataModHeader, identifier) == 56);
static_assert(offsetof(GBDataModHeader, entry_count) == 88);

constexpr uint32_t kGBDataModAbiVersion = 1;
constexpr uint32_t kGBDataModEntryHeadSize = 8;
constexpr uint32_t kGBDataModMaxEntries = 4096;
constexpr uint64_t kGBDataModMaxPatchedBytes = 0x100000;

enum GBDataModStatus {
    GB_DATA_MOD_OK = 0,
    GB_DATA_MOD_INVALID_ARGUMENT = 1,
    GB_DATA_MOD_IO_ERROR = 2,
    GB_DATA_MOD_INVALID_ARTIFACT = 3,
    GB_DATA_MOD_ABI_MISMATCH = 4,
    GB_DATA_MOD_ROM_MISMATCH = 5,
    GB_DATA_MOD_SOURCE_MISMATCH = 6,
    GB_DATA_MOD_OUT_OF_MEMORY = 7,
};

struct GBDataModEntry {
    uint64_t rom_offset;
    uint64_t length;
    uint8_t* replacement;  // owned, `length` bytes
};

// The loaded mod, owned by the context; entries ascend and do not overlap.
struct GBDataMod {
    uint8_t identifier[32];
    uint64_t entry_count;
    GBDataModEntry* entries;  // owned
};

// Drops the active mod, then loads the file; a GBDataModStatus. On any
// failure the context is left without a mod and its image is untouched.
int tsrt_data_mod_load_file(GBContext* ctx, const char* path);
void tsrt_data_mod_unload(GBContext* ctx);
uint64_t tsrt_data_mod_entry_count(GBContext* ctx);
const char* tsrt_data_mod_status_string(int status);

// The replacement byte at an offset the active mod covers, else the image
// byte (rom_offset below the image size).
uint8_t tsrt_data_mod_read_patched(const GBContext* ctx, uint64_t rom_offset);

// The image byte at `rom_offset` as the game sees it; with `bypass`, the
// unpatched byte; 0xFF past the image end or without an image. Inline: it is
// on every ROM read, and without a mod it costs only the pointer test.
inline uint8_t tsrt_data_mod_read_rom(GBContext* ctx, uint64_t rom_offset, bool bypass) {
    // No image means a size of 0, so the bound test covers it.
    if (!ctx || rom_offset >= ctx->rom_size) return 0xFF;
    if (ctx->data_mod && !bypass) [[unlikely]]
        return tsrt_data_mod_read_patched(ctx, rom_offset);
    return ctx->rom[rom_offset];
}
}
