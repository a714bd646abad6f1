// Stub: replaced by the machine-core implementation.
#include "gb_context.h"
#include <cstdlib>
#include <cstring>
#include "audio.h"
#include "ppu.h"

extern "C" {
uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;

GBContext* gb_context_create(const GBConfig* config) {
    GBContext* ctx = static_cast<GBContext*>(calloc(1, sizeof(GBContext)));
    if (!ctx) return nullptr;
    if (config) ctx->config = *config;
    ctx->wram = static_cast<uint8_t*>(calloc(1, 0x8000));
    ctx->vram = static_cast<uint8_t*>(calloc(1, 0x4000));
    ctx->oam = static_cast<uint8_t*>(calloc(1, 160));
    ctx->hram = static_cast<uint8_t*>(calloc(1, 127));
    ctx->io = static_cast<uint8_t*>(calloc(1, 129));
    return ctx;
}
void gb_context_destroy(GBContext* ctx) {
    if (!ctx) return;
    free(ctx->wram); free(ctx->vram); free(ctx->oam); free(ctx->hram); free(ctx->io);
    free(ctx->eram); free(ctx->rom); free(ctx);
}
void gb_context_reset(GBContext*, bool) {}
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* cb) { if (ctx && cb) ctx->callbacks = *cb; }
void gb_audio_callback(GBContext* ctx, int16_t l, int16_t r) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, l, r);
}
void gb_context_set_save_id(GBContext* ctx, const char* name) {
    if (!ctx) return;
    memset(ctx->save_id, 0, sizeof ctx->save_id);
    if (name) strncpy(ctx->save_id, name, 63);
}
bool gb_save_id_differs_from_legacy_title(const GBContext*, const char*) { return false; }
}
