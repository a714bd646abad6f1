// The run loop: the HALT skip distance, the budget, frame bookkeeping, and
// the skip landing on the same picture-processor state as 4-cycle ticks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cartridge.h"
#include "cpu_test_machine.h"
#include "ppu.h"
#include "run_loop.h"
#include "tick.h"

namespace {

// A picture processor owned by the test, attached to the machine.
struct WithPpu {
    // ppu_record_size() gives the size at run time, so the record is allocated by hand. calloc
    // also zeroes its padding, which the tests that compare whole records with memcmp rely on.
    explicit WithPpu(GBContext* c) : ctx(c) {
        ppu = static_cast<GBPpu*>(std::calloc(1, ppu_record_size()));
        ppu_init(ppu);
        ppu_reset(ppu, ctx);
        ctx->ppu = ppu;
        // The HALT skip tests the LCD enable bit in io[0x40], so this copy must agree with the
        // picture processor's own lcdc.
        ctx->io[0x40] = ppu->lcdc;
    }
    // Detaches before freeing, so the context is not left with a dangling pointer. Declare this
    // after the TestMachine: locals are destroyed in reverse order, and the context must still
    // exist here.
    ~WithPpu() {
        ctx->ppu = nullptr;
        std::free(ppu);
    }
    GBContext* ctx;
    GBPpu* ppu;
};

// Sets the global fast-tick flag for one scope. The destructor puts the old value back even when a
// failed ASSERT leaves the test early, so later tests do not inherit benchmark mode.
struct BenchmarkMode {
    explicit BenchmarkMode(uint8_t on) : saved(tsrt_benchmark_fast_tick_enabled) { tsrt_benchmark_fast_tick_enabled = on; }
    ~BenchmarkMode() { tsrt_benchmark_fast_tick_enabled = saved; }
    uint8_t saved;
};

// The skip may reach the next event but not pass it, because nothing is checked in between. Each
// case places the picture processor at one position and asks for the distance from there.
TEST(HaltSkip, NextPictureProcessorEvent) {
    struct Case {
        const char* name;
        uint32_t mode, mode_cycles;
        uint8_t line;
        uint16_t hblank_dots;
        uint32_t want;
    };
    const Case cases[] = {
        {"mode 2 at dot 20", 2, 20, 5, 204, 60},
        {"mode 2 before the coincidence dot", 2, 0, 5, 204, 4},
        {"mode 2 at dot 2", 2, 2, 5, 204, 4},
        {"mode 2 after the coincidence dot", 2, 4, 5, 204, 76},
        {"mode 3", 3, 10, 5, 204, 4},
        {"mode 3 at its start", 3, 0, 5, 204, 4},
        {"mode 0 start", 0, 0, 5, 204, 204},
        {"mode 0 near its end", 0, 201, 5, 204, 4},
        {"mode 0 short HBlank", 0, 10, 5, 180, 168},
        {"mode 1 line start", 1, 0, 145, 204, 456},
        {"mode 1 line 153 first dots", 1, 0, 153, 204, 4},
        {"mode 1 line 153 after dot 4", 1, 4, 153, 204, 452},
        {"mode 1 past its end", 1, 456, 146, 204, 4},
    };
    TestMachine m;
    WithPpu p(m.ctx);
    // Bit 7 is the LCD enable; with it clear the answer would be 4 in every case.
    m.ctx->io[0x40] = 0x91;
    for (const Case& k : cases) {
        p.ppu->mode = k.mode;
        p.ppu->mode_cycles = k.mode_cycles;
        p.ppu->line_counter = k.line;
        p.ppu->hblank_dots = k.hblank_dots;
        p.ppu->mode3_dots = 172;
        EXPECT_EQ(tsrt_halt_skip_cycles(m.ctx, 0, 0), k.want) << k.name;
    }
}

// Each case starts from a state that allows a whole-line skip and changes one thing, so a result
// of 4 can only come from that change.
TEST(HaltSkip, FourCycleTicksWhenAnythingElseCounts) {
    struct Case {
        const char* name;
        void (*arrange)(GBContext*);
    };
    const Case cases[] = {
        {"LCD off", [](GBContext* c) { c->io[0x40] = 0x11; }},
        {"CGB", [](GBContext* c) { c->config.model = 1; }},
        {"timer running", [](GBContext* c) { c->io[0x07] = 0x04; }},
        {"timer reload", [](GBContext* c) { c->tima_reload_state = 2; }},
        {"DMA pending", [](GBContext* c) { c->dma.pending = 1; }},
        {"DMA running", [](GBContext* c) { c->dma.active = 1; }},
        {"serial", [](GBContext* c) { c->serial_active = 1; }},
        {"no picture processor", [](GBContext* c) { c->ppu = nullptr; }},
    };
    for (const Case& k : cases) {
        TestMachine m;
        WithPpu p(m.ctx);
        m.ctx->io[0x40] = 0x91;
        p.ppu->mode = 1;
        p.ppu->mode_cycles = 0;
        p.ppu->line_counter = 146;
        // Proves the starting state really skips 456; without this the checks for 4 below could
        // pass for another reason.
        ASSERT_EQ(tsrt_halt_skip_cycles(m.ctx, 0, 0), 456u);
        k.arrange(m.ctx);
        EXPECT_EQ(tsrt_halt_skip_cycles(m.ctx, 0, 0), 4u) << k.name;
        // These ticks are not shortened by a budget.
        EXPECT_EQ(tsrt_halt_skip_cycles(m.ctx, 2, 0), 4u) << k.name;
        m.ctx->ppu = p.ppu;
    }
}

TEST(HaltSkip, BudgetClampAndBenchmarkVBlankSkip) {
    TestMachine m;
    WithPpu p(m.ctx);
    GBContext* ctx = m.ctx;
    ctx->io[0x40] = 0x91;
    p.ppu->mode = 1;
    p.ppu->mode_cycles = 0;
    p.ppu->line_counter = 146;
    struct Clamp {
        uint32_t max, start, now, want;
    };
    // What is left of the budget is max - (now - start), rounded down to 4 unless less than 4
    // remains: 50 left gives 48, 2 left gives 2. A spent budget gives 4. Both 0 and 0xFFFFFFFF
    // mean no budget. In the last case the cycle counter has wrapped: 0x40 - 0xFFFFFF00 is 320 in
    // unsigned arithmetic, so 680 remain and the full 456 fits.
    const Clamp clamps[] = {
        {100, 0, 50, 48}, {100, 0, 98, 2}, {100, 0, 100, 4}, {100, 0, 120, 4},
        {0xFFFFFFFF, 0, 50, 456}, {0, 0, 50, 456}, {1000, 0xFFFFFF00, 0x40, 456},
    };
    for (const Clamp& k : clamps) {
        ctx->cycles = k.now;
        EXPECT_EQ(tsrt_halt_skip_cycles(ctx, k.max, k.start), k.want) << k.max << " " << k.now;
    }
    ctx->cycles = 0;

    // From here to the end of the test, a HALT that only VBlank can end may skip straight to
    // VBlank, past the events in between.
    BenchmarkMode bench(1);
    struct Skip {
        uint8_t ie, iflag;
        uint32_t mode, mode_cycles;
        uint8_t line;
        uint32_t want;
    };
    const Skip skips[] = {
        {0x01, 0x00, 2, 0, 10, 65664 - 10 * 456},
        {0x01, 0x00, 0, 3, 10, (65664 - 10 * 456 - (80 + 172 + 3)) & ~3u},
        {0x01, 0x00, 3, 5, 10, (65664 - 10 * 456 - 85) & ~3u},
        {0x01, 0x00, 1, 100, 150, (135888 - 150 * 456 - 100) & ~3u},
        {0x03, 0x00, 2, 20, 10, 60},   // STAT enabled too: next event
        {0x01, 0x01, 2, 20, 10, 60},   // VBlank already requested
        {0x01, 0x00, 1, 500, 150, 4},  // position out of range: next event rule
    };
    for (const Skip& k : skips) {
        // io[0x80] holds the interrupt enable mask and io[0x0F] the requests; HALT ends when the
        // two share a bit.
        ctx->io[0x80] = k.ie;
        ctx->io[0x0F] = k.iflag;
        p.ppu->mode = k.mode;
        p.ppu->mode_cycles = k.mode_cycles;
        p.ppu->line_counter = k.line;
        // The position in the line is built from the lengths of the modes before it, so both
        // lengths must be set for the expected values to hold.
        p.ppu->mode3_dots = 172;
        p.ppu->hblank_dots = 204;
        EXPECT_EQ(tsrt_halt_skip_cycles(ctx, 0, 0), k.want) << "line " << int(k.line) << " mode " << k.mode;
    }
}

// A finished frame stays finished until frame_done is cleared, so repeated calls add no cycles,
// with or without a budget.
TEST(RunLoop, FinishedFrameReturnsAtOnce) {
    TestMachine m;
    m.ctx->frame_done = 1;
    EXPECT_EQ(gb_run_cycles(m.ctx, 0), 0u);
    EXPECT_EQ(gb_run_cycles(m.ctx, 1000), 0u);
}

TEST(RunLoop, HaltedOnCgbTicksFourAtATimeAndRestoresTheBudget) {
    TestMachine m(1);
    GBContext* ctx = m.ctx;
    ctx->halted = 1;
    // The two values are arbitrary markers: the call uses these fields for its own budget and must
    // put the caller's values back.
    ctx->run_cycle_budget = 77;
    ctx->run_start_cycles = 5;
    // After 114 ticks 456 cycles have run, still short of 458, so one more whole tick brings the
    // total to 460.
    EXPECT_EQ(gb_run_cycles(ctx, 458), 460u) << "ticks of 4 are not shortened by the budget";
    EXPECT_EQ(ctx->run_cycle_budget, 77u);
    EXPECT_EQ(ctx->run_start_cycles, 5u);
    EXPECT_EQ(ctx->halted, 1);
}

TEST(RunLoop, StopModeTicksUntilResume) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    ctx->stop_mode_active = 1;
    // Both joypad select lines are high, so no key group is selected and no key can end stop mode.
    ctx->io[0x00] = 0x30;
    EXPECT_EQ(gb_run_cycles(ctx, 400), 400u);
    EXPECT_EQ(ctx->stop_mode_active, 1);
    // A single step in stop mode also takes one 4-cycle tick and runs no instruction.
    EXPECT_EQ(gb_debug_step(ctx, 1), 4u);
}

TEST(RunLoop, HaltedDmgSkipLandsOnTheSameStateAsFourCycleTicks) {
    // Run A skips ahead; run B has the slowest timer clock on, which forces
    // 4-cycle ticks without touching the picture processor.
    GBPpu* results[2] = {nullptr, nullptr};
    uint32_t ran[2];
    uint8_t iflags[2];
    TestMachine a, b;
    WithPpu pa(a.ctx), pb(b.ctx);
    GBContext* ctxs[2] = {a.ctx, b.ctx};
    for (int i = 0; i < 2; i++) {
        GBContext* ctx = ctxs[i];
        ctx->halted = 1;
        ctx->io[0x80] = 0x00;  // never wakes
        ctx->io[0x07] = i ? 0x04 : 0x00;
        // The first call can return early at the end of a frame. frame_done must then be cleared,
        // or the second call would return 0 and the comparison would cover less time.
        ran[i] = gb_run_cycles(ctx, 70224 * 2 + 456 * 7);
        ctx->frame_done = 0;
        ran[i] += gb_run_cycles(ctx, 70224);
        // The mask leaves out bit 2, the timer request, since only run B has its timer on.
        iflags[i] = ctx->io[0x0F] & 0x1B;
        results[i] = ctx->ppu;
    }
    EXPECT_EQ(ran[0], ran[1]);
    EXPECT_EQ(iflags[0], iflags[1]);
    // The whole record is compared, so a field that drifts during a skip is caught even if no
    // interrupt or cycle count shows it.
    EXPECT_EQ(std::memcmp(results[0], results[1], ppu_record_size()), 0);
}

// The halted branch of gb_run_cycles pass by pass, one gb_tick per pass.
uint32_t halted_passes(GBContext* ctx, uint32_t max_cycles) {
    const uint32_t start = ctx->cycles;
    // 0xFFFFFFFF sets no budget fields, yet the loop below still stops after that many cycles;
    // only 0 removes that test as well.
    const bool budget = max_cycles != 0 && max_cycles != 0xFFFFFFFFu;
    const uint32_t saved_budget = ctx->run_cycle_budget, saved_start = ctx->run_start_cycles;
    if (budget) {
        ctx->run_cycle_budget = max_cycles;
        ctx->run_start_cycles = start;
    }
    while (!ctx->frame_done && ctx->halted) {
        // The unsigned difference stays right when cycles wraps past zero, which a comparison with
        // start + max_cycles would not.
        if (max_cycles != 0 && ctx->cycles - start >= max_cycles) break;
        // Tested before each tick, so a request already pending on entry ends the run with no
        // cycles added.
        if (ctx->io[0x0F] & ctx->io[0x80] & 0x1F) break;
        ctx->stopped = 0;
        gb_tick(ctx, tsrt_halt_skip_cycles(ctx, max_cycles, start));
    }
    if (budget) {
        ctx->run_cycle_budget = saved_budget;
        ctx->run_start_cycles = saved_start;
    }
    return ctx->cycles - start;
}

TEST(RunLoop, HaltedBenchmarkRunEndsInTheSameStateAsOneTickPerPass) {
    // In benchmark mode the picture processor is caught up only at 1024-cycle
    // points, so the run loop may take the count-only passes between them
    // together; every counter, flag and the picture processor must agree.
    struct Case {
        const char* name;
        uint8_t ie;
        uint32_t max_cycles, start_cycles;
        uint8_t ime_pending, lcd_off_span;
    };
    // IE 0x08 enables only the serial interrupt, which is idle here, so those runs never wake. IE
    // 0x01 selects the long VBlank skip. The budget of 1370 is not a multiple of 4, 0x3F0 starts
    // 16 cycles before a 1024-cycle point, and 0xFFFFFC02 wraps to zero after 1022 of its 3000
    // cycles.
    const Case cases[] = {
        {"whole frame", 0x08, 0, 0, 0, 0},
        {"budget", 0x08, 456 * 3 + 2, 0, 0, 0},
        {"budget of 5", 0x08, 5, 0x3F0, 0, 0},
        {"no budget but a last cycle", 0x08, 0xFFFFFFFFu, 0, 0, 0},
        {"cycle counter wraps", 0x00, 3000, 0xFFFFFC02u, 0, 0},
        {"EI pending", 0x08, 0, 0, 1, 0},
        {"LCD-off span counted", 0x08, 2500, 0, 0, 1},
        {"VBlank skip", 0x01, 0, 0, 0, 0},
    };
    BenchmarkMode bench(1);
    for (const Case& k : cases) {
        TestMachine a, b;
        WithPpu pa(a.ctx), pb(b.ctx);
        GBContext* ctxs[2] = {a.ctx, b.ctx};
        uint32_t ran[2];
        for (int i = 0; i < 2; i++) {
            GBContext* ctx = ctxs[i];
            // Both counters start equal, so the picture processor owes no cycles when the run
            // begins.
            ctx->cycles = ctx->last_sync_cycles = k.start_cycles;
            ctx->halted = 1;
            ctx->io[0x80] = k.ie;
            ctx->io[0x0F] = 0;
            ctx->ime_pending = k.ime_pending;
            ctx->lcd_off_span_active = k.lcd_off_span;
            ctx->run_cycle_budget = 0;
            // Machine a takes the real run loop and machine b the pass-by-pass reference.
            ran[i] = i ? halted_passes(ctx, k.max_cycles) : gb_run_cycles(ctx, k.max_cycles);
        }
        GBContext* x = a.ctx;
        GBContext* y = b.ctx;
        EXPECT_EQ(ran[0], ran[1]) << k.name;
        EXPECT_EQ(x->cycles, y->cycles) << k.name;
        EXPECT_EQ(x->total_cycles, y->total_cycles) << k.name;
        EXPECT_EQ(x->frame_cycles, y->frame_cycles) << k.name;
        EXPECT_EQ(x->frame_lcd_off_cycles, y->frame_lcd_off_cycles) << k.name;
        EXPECT_EQ(x->total_lcd_off_cycles, y->total_lcd_off_cycles) << k.name;
        EXPECT_EQ(x->div_counter, y->div_counter) << k.name;
        EXPECT_EQ(x->io[0x04], y->io[0x04]) << k.name;
        EXPECT_EQ(x->io[0x0F], y->io[0x0F]) << k.name;
        EXPECT_EQ(x->stopped, y->stopped) << k.name;
        EXPECT_EQ(x->ime, y->ime) << k.name;
        EXPECT_EQ(x->ime_pending, y->ime_pending) << k.name;
        EXPECT_EQ(x->frame_done, y->frame_done) << k.name;
        EXPECT_EQ(x->last_sync_cycles, y->last_sync_cycles) << k.name;
        EXPECT_EQ(x->run_cycle_budget, y->run_cycle_budget) << k.name;
        EXPECT_EQ(std::memcmp(x->ppu, y->ppu, ppu_record_size()), 0) << k.name;
        // Two runs that both did nothing would agree on everything above, so progress is required
        // too.
        EXPECT_GT(ran[0], 0u) << k.name;
    }
}

TEST(RunLoop, HaltedDmgWakesAtTheSameCycleAsFourCycleTicks) {
    // LY=LYC coincidence on line 10 with the STAT source enabled.
    uint32_t wake[2];
    for (int i = 0; i < 2; i++) {
        TestMachine m;
        WithPpu p(m.ctx);
        GBContext* ctx = m.ctx;
        ppu_write_register(p.ppu, ctx, 0xFF45, 10);
        ppu_write_register(p.ppu, ctx, 0xFF41, 0x40);
        // Cleared after the register writes, so that a request raised by them cannot end the loop
        // before its first tick.
        ctx->io[0x0F] = 0;
        ctx->io[0x80] = 0x02;
        ctx->io[0x07] = i ? 0x04 : 0x00;
        ctx->halted = 1;
        // The halted branch of the run loop, until the wake test passes.
        while (!(ctx->io[0x0F] & ctx->io[0x80] & 0x1F) && ctx->cycles < 2 * 70224)
            gb_tick(ctx, tsrt_halt_skip_cycles(ctx, 0, 0));
        wake[i] = ctx->cycles;
        EXPECT_EQ(p.ppu->line_counter, 10) << (i ? "4-cycle ticks" : "skip");
    }
    EXPECT_EQ(wake[0], wake[1]);
}

TEST(FrameBookkeeping, ResetFrameCountsOnlyRunFrames) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    ctx->completed_frames = 0;
    // With no cycles run and frame_done clear there is no frame to count, so a reset before the
    // first run leaves the total at 0.
    gb_reset_frame(ctx);
    EXPECT_EQ(ctx->completed_frames, 0u) << "no frame was run";
    ctx->frame_cycles = 100;
    ctx->frame_fallbacks = 3;
    ctx->frame_lcd_off_cycles = 7;
    ctx->frame_interpreter_instructions = 9;
    ctx->frame_first_fallback_address = 0x1234;
    ctx->last_lcd_off_span = 55;
    gb_reset_frame(ctx);
    EXPECT_EQ(ctx->completed_frames, 1u);
    EXPECT_EQ(ctx->frame_cycles, 0u);
    EXPECT_EQ(ctx->frame_fallbacks, 0u);
    EXPECT_EQ(ctx->frame_lcd_off_cycles, 0u);
    EXPECT_EQ(ctx->frame_interpreter_instructions, 0u);
    EXPECT_EQ(ctx->frame_first_fallback_address, 0);
    EXPECT_EQ(ctx->last_lcd_off_span, 55u) << "kept";
    // frame_cycles is 0 by now, so frame_done alone must be enough to count the frame, just as
    // cycles alone were above.
    ctx->frame_done = 1;
    gb_reset_frame(ctx);
    EXPECT_EQ(ctx->completed_frames, 2u);
    EXPECT_EQ(ctx->frame_done, 0);
    EXPECT_EQ(gb_get_framebuffer(ctx), nullptr) << "no picture processor";
    WithPpu p(ctx);
    EXPECT_EQ(gb_get_framebuffer(ctx), ppu_get_framebuffer(p.ppu));
}

}  // namespace

// ---- Through the interpreter: small programs of our own ----

namespace {

// A 32 KiB cartridge image filled with zeros, which are NOPs. Test code starts at 0x0150 and
// interrupt handlers go at their vectors.
struct Program {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0x00);
    // Writes consecutive bytes without a range check, so the whole run must lie below 0x8000.
    void at(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) rom[address++] = b;
    }
};

// Loads the program and checks that the bus and the interpreter run it;
// returns false (the test then skips) while either is still missing.
bool load_and_probe(TestMachine& m, const Program& p) {
    GBContext* ctx = m.ctx;
    if (!gb_context_load_rom(ctx, p.rom.data(), p.rom.size())) return false;
    // Every program here has a non-zero byte at 0x0151, so a bus that reads back only zeros does
    // not pass.
    if (gb_read8(ctx, 0x0151) != p.rom[0x0151]) return false;
    // A probe NOP at 0x0100.
    ctx->pc = 0x0100;
    // The probe itself uses 4 cycles, so tests should count from what a call returns and not from
    // ctx->cycles being 0.
    uint32_t before = ctx->cycles;
    gb_debug_step(ctx, 1);
    bool ok = ctx->cycles - before == 4 && ctx->pc == 0x0101;
    ctx->pc = 0x0150;
    return ok;
}

Program base_program() {
    Program p;
    p.at(0x0100, {0x00});  // NOP (probe)
    return p;
}

TEST(RunLoopProgram, BudgetEndsAfterTheInstructionInProgress) {
    Program p = base_program();
    p.at(0x0150, {0x00, 0x18, 0xFD});  // NOP; JR -3: 16 cycles per pass
    TestMachine m;
    if (!load_and_probe(m, p)) GTEST_SKIP() << "memory bus or interpreter not built yet";
    // Boundaries fall at 448, 452, 464: the first at or past 456 ends the call.
    EXPECT_EQ(gb_run_cycles(m.ctx, 456), 464u);
    EXPECT_EQ(m.ctx->run_cycle_budget, 0u);
}

TEST(RunLoopProgram, NoBudgetRunsToTheEndOfTheFrame) {
    Program p = base_program();
    p.at(0x0150, {0x18, 0xFE});  // JR -2
    TestMachine m;
    if (!load_and_probe(m, p)) GTEST_SKIP() << "memory bus or interpreter not built yet";
    WithPpu ppu(m.ctx);
    uint32_t ran = gb_run_cycles(m.ctx, 0);
    EXPECT_EQ(m.ctx->frame_done, 1);
    EXPECT_GT(ran, 60000u);
    // A JR takes 12 cycles and is not cut short, so the run may pass the end of the frame by at
    // most one of them.
    EXPECT_LE(ran, 70224u + 12);
    EXPECT_EQ(gb_run_cycles(m.ctx, 0), 0u);
}

TEST(RunLoopProgram, HaltWakesWithoutServiceWhenImeIsClear) {
    Program p = base_program();
    p.at(0x0150, {0x76, 0x3E, 0x42, 0x18, 0xFE});  // HALT; LD A,0x42; JR -2
    p.at(0x0050, {0x3E, 0x99, 0x18, 0xFE});        // timer vector: LD A,0x99
    TestMachine m;
    if (!load_and_probe(m, p)) GTEST_SKIP() << "memory bus or interpreter not built yet";
    GBContext* ctx = m.ctx;
    ctx->io[0x80] = 0x04;
    ctx->io[0x07] = 0x05;
    // TAC 0x05 counts once every 16 cycles and 0xF0 needs 16 counts to overflow. The call of 200
    // therefore ends still halted and the next one wakes.
    ctx->io[0x05] = 0xF0;  // overflows after 256 cycles
    gb_run_cycles(ctx, 200);
    EXPECT_EQ(ctx->halted, 1);
    gb_run_cycles(ctx, 400);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->a, 0x42);
    // With IME clear the wake only resumes after the HALT: the request stays set, nothing is
    // pushed on the stack, and A gets 0x42 instead of the handler's 0x99.
    EXPECT_EQ(ctx->io[0x0F] & 0x04, 0x04) << "not served";
    EXPECT_EQ(ctx->sp, 0xDFF0);
}

TEST(RunLoopProgram, HaltWithImeServesTheInterrupt) {
    Program p = base_program();
    p.at(0x0150, {0x76, 0x3E, 0x42, 0x18, 0xFE});
    p.at(0x0050, {0x3E, 0x99, 0x18, 0xFE});
    TestMachine m;
    if (!load_and_probe(m, p)) GTEST_SKIP() << "memory bus or interpreter not built yet";
    GBContext* ctx = m.ctx;
    ctx->ime = 1;
    ctx->io[0x80] = 0x04;
    ctx->io[0x07] = 0x05;
    ctx->io[0x05] = 0xF0;
    gb_run_cycles(ctx, 600);
    EXPECT_EQ(ctx->a, 0x99);
    EXPECT_EQ(ctx->io[0x0F] & 0x04, 0);
    // Serving the interrupt pushes the two-byte return address 0x0151, taking SP from 0xDFF0 to
    // 0xDFEE with the low byte 0x51 on top, and clears the request.
    EXPECT_EQ(ctx->sp, 0xDFEE);
    EXPECT_EQ(gb_read8(ctx, 0xDFEE), 0x51) << "returns after the HALT";
}

TEST(RunLoopProgram, HaltBugRunsTheNextByteTwice) {
    Program p = base_program();
    p.at(0x0150, {0x76, 0x3C, 0x18, 0xFE});  // HALT; INC A; JR -2
    TestMachine m;
    if (!load_and_probe(m, p)) GTEST_SKIP() << "memory bus or interpreter not built yet";
    GBContext* ctx = m.ctx;
    ctx->a = 0;
    ctx->io[0x80] = 0x01;
    ctx->io[0x0F] = 0x01;  // pending before HALT, IME clear
    gb_run_cycles(ctx, 100);
    // HALT with IME clear and a request pending does not halt, and the following fetch fails to
    // advance PC. The single INC A is therefore read twice and A ends at 2, not 1.
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->halt_bug, 0);
}

TEST(RunLoopProgram, EiTakesEffectAfterTheNextInstruction) {
    Program p = base_program();
    p.at(0x0150, {0xFB, 0x3C, 0x3C, 0x3C, 0x18, 0xFE});  // EI; INC A x3; JR -2
    p.at(0x0040, {0x47, 0x18, 0xFE});                    // VBlank: LD B,A
    TestMachine m;
    if (!load_and_probe(m, p)) GTEST_SKIP() << "memory bus or interpreter not built yet";
    GBContext* ctx = m.ctx;
    ctx->a = 0;
    ctx->b = 0xEE;
    ctx->io[0x80] = 0x01;
    ctx->io[0x0F] = 0x01;
    gb_run_cycles(ctx, 200);
    // The handler copies A to B, so B records when it ran: 0 would mean straight after EI, 2 or 3
    // too late, and 0xEE not at all.
    EXPECT_EQ(ctx->b, 1) << "served once the instruction after EI completed";
}

TEST(RunLoopProgram, DebugStepPerformsOneUnit) {
    Program p = base_program();
    p.at(0x0150, {0x3C, 0x3C, 0xC3, 0x50, 0x01});  // INC A; INC A; JP 0x0150
    TestMachine m;
    if (!load_and_probe(m, p)) GTEST_SKIP() << "memory bus or interpreter not built yet";
    GBContext* ctx = m.ctx;
    ctx->a = 0;
    EXPECT_EQ(gb_debug_step(ctx, 1), 4u);
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->pc, 0x0151);
    // The step uses single_step to stop after one instruction; if it stayed set, later run calls
    // would stop early as well.
    EXPECT_EQ(ctx->single_step, 0) << "restored";
    gb_debug_step(ctx, 1);
    // The second INC A has already run, so this step is the jump: 16 cycles, back to 0x0150.
    EXPECT_EQ(gb_debug_step(ctx, 1), 16u);
    EXPECT_EQ(ctx->pc, 0x0150);
}

}  // namespace
