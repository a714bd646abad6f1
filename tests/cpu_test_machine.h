// A bare machine for the processor-timing tests: a context without the
// picture and sound processors (unless a test asks for them), so that only
// the component under test moves.
#pragma once
#include <cstring>
#include <vector>

#include "gb_context.h"
#include "memory_bus.h"

struct TestMachine {
    GBContext* ctx = nullptr;
    GBPpu* saved_ppu = nullptr;
    GBAudio* saved_apu = nullptr;

    explicit TestMachine(uint32_t model = 0, uint8_t compat = 0) {
        GBConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.model = model;
        cfg.cgb_compatibility_mode = compat;
        ctx = gb_context_create(&cfg);
        saved_ppu = ctx->ppu;
        saved_apu = ctx->apu;
        ctx->ppu = nullptr;
        ctx->apu = nullptr;
        // A known, quiet starting point whatever reset left behind.
        std::memset(ctx->io, 0, 129);
        ctx->div_counter = 0;
        ctx->tima_reload_state = 0;
        ctx->cycles = ctx->last_sync_cycles = 0;
        ctx->frame_cycles = 0;
        ctx->total_cycles = 0;
        ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 0;
        ctx->stop_mode_active = ctx->halt_bug = ctx->cgb_double_speed = 0;
        ctx->cgb_system_cycle_remainder = 0;
        ctx->run_cycle_budget = ctx->run_start_cycles = 0;
        ctx->frame_done = 0;
        std::memset(&ctx->dma, 0, sizeof ctx->dma);
        std::memset(&ctx->hdma, 0, sizeof ctx->hdma);
        ctx->serial_active = 0;
        ctx->serial_cycles_remaining = 0;
        ctx->sp = 0xDFF0;
        ctx->pc = 0x0100;
    }
    ~TestMachine() {
        ctx->ppu = saved_ppu;
        ctx->apu = saved_apu;
        gb_context_destroy(ctx);
    }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // True once the memory bus stores and returns work-RAM bytes; tests of
    // stack traffic skip until then.
    bool bus_ready() {
        uint8_t old = tsrt_read8_impl(ctx, 0xC123, true);
        tsrt_write8_impl(ctx, 0xC123, (uint8_t)(old ^ 0x5A), true);
        bool ok = tsrt_read8_impl(ctx, 0xC123, true) == (uint8_t)(old ^ 0x5A);
        tsrt_write8_impl(ctx, 0xC123, old, true);
        return ok;
    }
    // Bus writes and reads at `at` that take no time.
    void poke(uint16_t at, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) tsrt_write8_impl(ctx, (uint16_t)(at + i), bytes[i], false);
    }
    uint8_t peek(uint16_t at) { return tsrt_read8_impl(ctx, at, false); }
    // A = 0x12, HL = 0xC200, SP = 0xDFF0, flags clear, no interrupt
    // enabled, pending or being waited for, not halted or stopped; callers
    // choose BC and DE.
    void quiet_processor() {
        ctx->a = 0x12;
        ctx->h = 0xC2; ctx->l = 0x00;
        ctx->sp = 0xDFF0;
        ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 0;
        ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 0;
        ctx->io[0x0F] = 0;
        ctx->io[0x80] = 0;
    }
    uint16_t hl() const { return (uint16_t)((ctx->h << 8) | ctx->l); }
    void set_hl(uint16_t v) {
        ctx->h = (uint8_t)(v >> 8);
        ctx->l = (uint8_t)v;
    }
};
