// The ten savestate slots: their file paths in the persistence directory,
// saving and loading the running machine, and the status line the menu
// shows. The slot number and the status line themselves live with the
// preferences, which store the slot.
#include <cstdio>
#include <cstring>
#include <string>

#include "savestate.h"
#include "platform_internal.h"

namespace {

// The slot name: the save identity, else the printable start of the ROM
// title, else "game".
std::string slot_name(const GBContext* ctx) {
    if (!ctx) return "game";
    if (ctx->save_id[0]) return std::string(ctx->save_id, strnlen(ctx->save_id, 63));
    std::string title;
    if (ctx->rom && ctx->rom_size >= 0x144) {
        for (int i = 0; i < 16; i++) {
            const uint8_t c = ctx->rom[0x134 + i];
            if (c < 0x20 || c > 0x7E) break;
            title.push_back(char(c));
        }
    }
    return title.empty() ? std::string("game") : title;
}

}  // namespace

bool sdl_get_savestate_path(char* buf, size_t size, const GBContext* ctx, int slot) {
    if (slot < 0) slot = 0;
    if (slot > kSavestateSlotCount - 1) slot = kSavestateSlotCount - 1;
    char ext[16];
    snprintf(ext, sizeof ext, ".state%d", slot + 1);
    return sdl_get_persistent_path(buf, size, slot_name(ctx).c_str(), ext);
}

void set_savestate_status(const char* operation, int slot, bool ok, const char* detail) {
    const bool has_detail = detail && *detail;
    char line[512];
    snprintf(line, sizeof line, "%s slot %d %s%s%s", operation ? operation : "Savestate", slot + 1,
             ok ? "succeeded" : "failed", has_detail ? ": " : "", has_detail ? detail : "");
    g_savestate_status = line;
}

bool savestate_slot_path(const char* operation, GBContext* ctx, int slot, char* buf, size_t size) {
    if (!ctx) {
        set_savestate_status(operation, slot, false, "No active game context");
        return false;
    }
    // A cut path could name another file, so it is never used.
    if (!sdl_get_savestate_path(buf, size, ctx, slot)) {
        set_savestate_status(operation, slot, false, "Savestate path too long");
        return false;
    }
    return true;
}

void save_savestate_slot(GBContext* ctx, int slot) {
    char path[kPersistencePathSize];
    if (!savestate_slot_path("Save", ctx, slot, path, sizeof path)) return;
    sdl_prepare_persistent_dir(path);
    set_savestate_status("Save", slot, gb_context_save_state_file(ctx, path), path);
}

void load_savestate_slot(GBContext* ctx, int slot) {
    char path[kPersistencePathSize];
    if (!savestate_slot_path("Load", ctx, slot, path, sizeof path)) return;
    const bool ok = gb_context_load_state_file(ctx, path);
    if (ok) {
        // Nothing from before the load may be heard or shown again.
        reset_audio_output_buffer(true);
        g_last_guest_framebuffer_valid = false;
        g_present_count = ctx->completed_frames;
    }
    set_savestate_status("Load", slot, ok, path);
}
