// A context with a picture processor for the picture-processor tests.
#pragma once
#include <cstdlib>
#include <cstring>
#include "gb_context.h"
#include "ppu.h"

struct PpuMachine {
    GBContext* ctx = nullptr;
    GBPpu* ppu = nullptr;
    bool own_ppu = false;

    explicit PpuMachine(uint32_t model = 0, uint8_t compat = 0) {
        GBConfig cfg{};
        cfg.model = model;
        cfg.cgb_compatibility_mode = compat;
        ctx = gb_context_create(&cfg);
        if (!ctx) abort();
        ctx->config.model = model;
        ctx->config.cgb_compatibility_mode = compat;
        if (!ctx->ppu) {
            ctx->ppu = static_cast<GBPpu*>(calloc(1, sizeof(GBPpu)));
            own_ppu = true;
            ppu_init(ctx->ppu);
        }
        ppu = ctx->ppu;
        ppu_reset(ppu, ctx);
    }
    ~PpuMachine() {
        if (own_ppu) {
            free(ctx->ppu);
            ctx->ppu = nullptr;
        }
        gb_context_destroy(ctx);
    }
    PpuMachine(const PpuMachine&) = delete;
    PpuMachine& operator=(const PpuMachine&) = delete;

    void tick(uint32_t dots) { ppu_tick(ppu, ctx, dots); }
    void write(uint16_t address, uint8_t value) { ppu_write_register(ppu, ctx, address, value); }
    uint8_t read(uint16_t address) { return ppu_read_register(ppu, address); }
    uint8_t& iflag() { return ctx->io[0x0F]; }

    // From reset (line 145, dot 4) to dot 0 of line 0.
    void to_frame_start() { tick(452 + 8 * 456); }
    // From dot 0 of line 0 to dot 0 of `line`; every line is 456 dots unless
    // a mode 3 runs past 376 dots.
    void to_line(uint32_t line) { tick(456 * line); }
};
