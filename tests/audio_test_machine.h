// A context with a powered sound processor and nothing else moving, and a
// sink that records every sample handed to the audio callback.
#pragma once
#include <cstring>
#include <utility>
#include <vector>

#include "audio.h"
#include "gb_context.h"

struct AudioMachine {
    GBContext* ctx = nullptr;
    GBAudio* a = nullptr;
    GBPpu* saved_ppu = nullptr;
    bool own_apu = false;
    std::vector<std::pair<int16_t, int16_t>> samples;

    static void sink(GBContext* ctx, int16_t l, int16_t r);
    static AudioMachine*& current() {
        static AudioMachine* m = nullptr;
        return m;
    }

    explicit AudioMachine(uint32_t model = 0) {
        GBConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.model = model;
        cfg.audio_enabled = 1;
        ctx = gb_context_create(&cfg);
        saved_ppu = ctx->ppu;
        ctx->ppu = nullptr;
        if (!ctx->apu) {
            ctx->apu = gb_audio_create();
            own_apu = true;
        }
        a = ctx->apu;
        gb_audio_reset(a);
        std::memset(ctx->io, 0, 129);
        ctx->div_counter = 0;
        ctx->cycles = ctx->last_sync_cycles = 0;
        ctx->cgb_double_speed = 0;
        ctx->cgb_system_cycle_remainder = 0;
        ctx->run_cycle_budget = 0;
        ctx->audio_pending_cycles = 0;
        ctx->audio_cycles_to_sample = 0;
        GBPlatformCallbacks cb;
        std::memset(&cb, 0, sizeof cb);
        cb.audio_sample = &AudioMachine::sink;
        ctx->callbacks = cb;
        current() = this;
    }
    ~AudioMachine() {
        if (current() == this) current() = nullptr;
        ctx->ppu = saved_ppu;
        if (own_apu) {
            gb_audio_destroy(ctx->apu);
            ctx->apu = nullptr;
        }
        gb_context_destroy(ctx);
    }
    AudioMachine(const AudioMachine&) = delete;
    AudioMachine& operator=(const AudioMachine&) = delete;

    void write(uint16_t address, uint8_t value) { gb_audio_write(ctx, address, value); }
    uint8_t read(uint16_t address) { return gb_audio_read(ctx, address); }
    // Triggers channel 1 at full volume with sweep register `nr10` and an
    // 11-bit `frequency`.
    void trigger_channel1(uint8_t nr10, uint16_t frequency) {
        write(0xFF10, nr10);
        write(0xFF12, 0xF0);
        write(0xFF13, uint8_t(frequency));
        write(0xFF14, uint8_t(0x80 | (frequency >> 8)));
    }
    // Advances by processor cycles from the machine's own divider, the way
    // the tick's spans do, keeping the divider and the odd half current.
    void step(uint32_t cycles) {
        gb_audio_step_timed(ctx, ctx->div_counter, cycles, ctx->cgb_double_speed, ctx->cgb_system_cycle_remainder);
        ctx->div_counter = uint16_t(ctx->div_counter + cycles);
        if (ctx->cgb_double_speed) ctx->cgb_system_cycle_remainder = uint8_t((ctx->cgb_system_cycle_remainder + cycles) & 1);
    }
};

inline void AudioMachine::sink(GBContext* ctx, int16_t l, int16_t r) {
    AudioMachine* m = current();
    if (m && m->ctx == ctx) m->samples.emplace_back(l, r);
}
