/*
 * Sets up the emulated machines other tests run on. LoopingMachine builds its own endless-loop
 * image; ImageMachine takes the caller's image and gathers serial bytes and sound samples through
 * platform callbacks, which find their machine through one shared pointer.
 */
#include "image_machine.h"

#include "dispatch.h"
#include "memory_bus.h"
#include "test_cartridge.h"

namespace {
ImageMachine* g_current = nullptr;
}  // namespace

// The code bytes are JR -2: the offset counts from 0x152, so the jump lands on itself at 0x150.
LoopingMachine::LoopingMachine() : rom(make_test_cartridge(0x00, {0x18, 0xFE})) {
    GBConfig config{};
    config.audio_enabled = 1;
    ctx = gb_context_create(&config);
    Quorlin_init(ctx, rom.data(), rom.size());
    gb_context_set_save_id(ctx, "Quorlin");
}

LoopingMachine::~LoopingMachine() { gb_context_destroy(ctx); }

ImageMachine::ImageMachine(const std::vector<uint8_t>& rom, uint32_t model, bool audio) {
    GBConfig cfg = *Quorlin_default_config();
    cfg.model = model;
    cfg.cgb_compatibility_mode = 0;
    cfg.serial_enabled = 1;
    cfg.audio_enabled = audio ? 1 : 0;
    ctx = gb_context_create(&cfg);
    if (!ctx) return;
    GBPlatformCallbacks cb{};
    cb.serial_byte = [](GBContext*, uint8_t byte) {
        if (g_current) g_current->serial.push_back(char(byte));
    };
    cb.audio_sample = [](GBContext*, int16_t l, int16_t r) {
        if (!g_current) return;
        g_current->sample_count++;
        if (g_current->keep_samples) g_current->samples.emplace_back(l, r);
    };
    // Set before the callbacks are installed and the image is loaded, so whatever is sent from
    // then on finds this machine.
    g_current = this;
    gb_set_platform_callbacks(ctx, &cb);
    Quorlin_init(ctx, rom.data(), rom.size());
}

ImageMachine::~ImageMachine() {
    gb_context_destroy(ctx);
    g_current = nullptr;
}

bool ImageMachine::image_loaded(const std::vector<uint8_t>& rom) const {
    // A failed context creation ends here as false; `rom` must hold at least 0x135 bytes.
    if (!ctx || gb_read8(ctx, 0x0101) != rom[0x0101] || gb_read8(ctx, 0x0134) != rom[0x0134]) return false;
    return ctx->pc == 0x0100;
}
