// Loading, validating and unloading data mods, and the patched ROM read.
// A file is outside input: every field is checked before it is used, every
// read is bounded by what was checked, and a refused file leaves the context
// without a mod (the one active before is dropped first).
#include "data_mod.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input_file.h"

namespace {

constexpr char kMagic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// The header from its 92 file bytes, independent of host byte order.
GBDataModHeader decode_header(const uint8_t* raw) {
    GBDataModHeader h;
    std::memcpy(h.magic, raw, sizeof h.magic);
    h.abi_version = le32(raw + offsetof(GBDataModHeader, abi_version));
    h.header_size = le32(raw + offsetof(GBDataModHeader, header_size));
    h.rom_size = le64(raw + offsetof(GBDataModHeader, rom_size));
    std::memcpy(h.rom_sha256, raw + offsetof(GBDataModHeader, rom_sha256), sizeof h.rom_sha256);
    std::memcpy(h.identifier, raw + offsetof(GBDataModHeader, identifier), sizeof h.identifier);
    h.entry_count = le32(raw + offsetof(GBDataModHeader, entry_count));
    return h;
}

void free_mod(GBDataMod* mod) {
    if (!mod) return;
    if (mod->entries)
        for (uint64_t i = 0; i < mod->entry_count; i++) std::free(mod->entries[i].replacement);
    std::free(mod->entries);
    std::free(mod);
}

bool read_exact(FILE* f, void* dst, size_t size) { return std::fread(dst, 1, size, f) == size; }

// Reads, checks and stores the next entry of `mod`; its count grows by one
// only when the entry is accepted.
int read_entry(const GBContext* ctx, FILE* f, GBDataMod* mod, uint64_t* patched) {
    uint8_t head[kGBDataModEntryHeadSize];
    if (!read_exact(f, head, sizeof head)) return GB_DATA_MOD_INVALID_ARTIFACT;
    const uint64_t offset = le32(head), length = le32(head + 4);
    const uint64_t image_size = ctx->rom_size;
    if (length == 0) return GB_DATA_MOD_INVALID_ARTIFACT;
    if (offset > image_size || length > image_size - offset) return GB_DATA_MOD_INVALID_ARTIFACT;
    if (mod->entry_count > 0) {
        const GBDataModEntry& prev = mod->entries[mod->entry_count - 1];
        if (offset < prev.rom_offset + prev.length) return GB_DATA_MOD_INVALID_ARTIFACT;
    }
    if (length > kGBDataModMaxPatchedBytes - *patched) return GB_DATA_MOD_INVALID_ARTIFACT;

    uint8_t* source = static_cast<uint8_t*>(std::malloc(size_t(length)));
    uint8_t* replacement = static_cast<uint8_t*>(std::malloc(size_t(length)));
    int status = GB_DATA_MOD_OK;
    if (!source || !replacement)
        status = GB_DATA_MOD_OUT_OF_MEMORY;
    else if (!read_exact(f, source, size_t(length)) || !read_exact(f, replacement, size_t(length)))
        status = GB_DATA_MOD_INVALID_ARTIFACT;
    else if (std::memcmp(source, ctx->rom + offset, size_t(length)) != 0)
        status = GB_DATA_MOD_SOURCE_MISMATCH;
    std::free(source);
    if (status != GB_DATA_MOD_OK) {
        std::free(replacement);
        return status;
    }
    mod->entries[mod->entry_count++] = GBDataModEntry{offset, length, replacement};
    *patched += length;
    return GB_DATA_MOD_OK;
}

// Steps after the file is open; the caller closes it. On success *out is the
// new mod, on failure every buffer made here is freed.
int parse(const GBContext* ctx, FILE* f, GBDataMod** out) {
    uint8_t raw[sizeof(GBDataModHeader)];
    if (!read_exact(f, raw, sizeof raw)) return GB_DATA_MOD_INVALID_ARTIFACT;
    const GBDataModHeader h = decode_header(raw);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return GB_DATA_MOD_INVALID_ARTIFACT;
    if (h.abi_version != kGBDataModAbiVersion) return GB_DATA_MOD_ABI_MISMATCH;
    if (h.header_size != sizeof(GBDataModHeader)) return GB_DATA_MOD_INVALID_ARTIFACT;
    // The size first: a mod for an image of another size is refused unhashed.
    if (h.rom_size != ctx->rom_size) return GB_DATA_MOD_ROM_MISMATCH;
    uint8_t digest[32];
    tsrt_sha256(ctx->rom, ctx->rom_size, digest);
    if (std::memcmp(digest, h.rom_sha256, sizeof digest) != 0) return GB_DATA_MOD_ROM_MISMATCH;
    if (h.entry_count == 0 || h.entry_count > kGBDataModMaxEntries) return GB_DATA_MOD_INVALID_ARTIFACT;

    GBDataMod* mod = static_cast<GBDataMod*>(std::calloc(1, sizeof(GBDataMod)));
    if (!mod) return GB_DATA_MOD_OUT_OF_MEMORY;
    mod->entries = static_cast<GBDataModEntry*>(std::calloc(h.entry_count, sizeof(GBDataModEntry)));
    if (!mod->entries) {
        free_mod(mod);
        return GB_DATA_MOD_OUT_OF_MEMORY;
    }
    std::memcpy(mod->identifier, h.identifier, sizeof mod->identifier);

    uint64_t patched = 0;  // lengths accepted so far
    for (uint32_t i = 0; i < h.entry_count; i++) {
        const int status = read_entry(ctx, f, mod, &patched);
        if (status != GB_DATA_MOD_OK) {
            free_mod(mod);
            return status;
        }
    }
    // The file ends right after the last entry.
    uint8_t extra;
    if (std::fread(&extra, 1, 1, f) != 0 || !std::feof(f) || std::ferror(f)) {
        free_mod(mod);
        return GB_DATA_MOD_INVALID_ARTIFACT;
    }
    *out = mod;
    return GB_DATA_MOD_OK;
}

}  // namespace

extern "C" {

int tsrt_data_mod_load_file(GBContext* ctx, const char* path) {
    if (!ctx) return GB_DATA_MOD_INVALID_ARGUMENT;
    tsrt_data_mod_unload(ctx);
    if (!path || !path[0] || !ctx->rom || ctx->rom_size == 0) return GB_DATA_MOD_INVALID_ARGUMENT;
    int open_status = 0;
    FILE* f = tsrt_open_input_file(path, &open_status, nullptr);
    if (!f) {
        // The status code cannot tell this apart from a missing file.
        if (open_status == GB_INPUT_FILE_NOT_REGULAR)
            std::fprintf(stderr, "[DATA-MOD] Refused '%s': not a regular file\n", path);
        return GB_DATA_MOD_IO_ERROR;
    }
    GBDataMod* mod = nullptr;
    const int status = parse(ctx, f, &mod);
    std::fclose(f);
    if (status == GB_DATA_MOD_OK) ctx->data_mod = mod;
    return status;
}

void tsrt_data_mod_unload(GBContext* ctx) {
    if (!ctx || !ctx->data_mod) return;
    free_mod(ctx->data_mod);
    ctx->data_mod = nullptr;
}

uint64_t tsrt_data_mod_entry_count(GBContext* ctx) {
    return ctx && ctx->data_mod ? ctx->data_mod->entry_count : 0;
}

uint8_t tsrt_data_mod_read_patched(const GBContext* ctx, uint64_t rom_offset) {
    // Entries ascend: the walk ends at the first one past the offset.
    const GBDataMod* mod = ctx->data_mod;
    for (uint64_t i = 0; i < mod->entry_count; i++) {
        const GBDataModEntry& e = mod->entries[i];
        if (e.rom_offset > rom_offset) break;
        if (rom_offset - e.rom_offset < e.length) return e.replacement[rom_offset - e.rom_offset];
    }
    return ctx->rom[rom_offset];
}

const char* tsrt_data_mod_status_string(int status) {
    switch (status) {
        case GB_DATA_MOD_OK: return "ok";
        case GB_DATA_MOD_INVALID_ARGUMENT: return "invalid argument";
        case GB_DATA_MOD_IO_ERROR: return "I/O error";
        case GB_DATA_MOD_INVALID_ARTIFACT: return "invalid artifact";
        case GB_DATA_MOD_ABI_MISMATCH: return "ABI mismatch";
        case GB_DATA_MOD_ROM_MISMATCH: return "ROM mismatch";
        case GB_DATA_MOD_SOURCE_MISMATCH: return "source byte mismatch";
        case GB_DATA_MOD_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown";
    }
}
}
