// The tick: time bases, limit events, the budget, the serial port, the EI
// commit, the deferred HDMA stall, benchmark paths, and split invariance.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cpu_test_machine.h"
#include "audio.h"
#include "tick.h"

namespace {

// Counts full-path ticks through the limit counter with an unreachable limit.
struct EventCounter {
    EventCounter() : saved_limit(tsrt_instruction_limit), saved_count(tsrt_instruction_count) {
        // No run can count up to this limit, so counting stays on without the limit ever being
        // reached.
        tsrt_instruction_limit = ~0ull;
        tsrt_instruction_count = 0;
    }
    ~EventCounter() {
        // Both globals go back to their old values, so later tests see the limit and count as they
        // were.
        tsrt_instruction_limit = saved_limit;
        tsrt_instruction_count = saved_count;
    }
    uint64_t count() const { return tsrt_instruction_count; }
    uint64_t saved_limit, saved_count;
};

// Turns the fast tick on for one scope. The destructor restores the flag even when a failed ASSERT
// leaves the test early.
struct BenchmarkMode {
    BenchmarkMode() : saved(tsrt_benchmark_fast_tick_enabled) { tsrt_benchmark_fast_tick_enabled = 1; }
    ~BenchmarkMode() { tsrt_benchmark_fast_tick_enabled = saved; }
    uint8_t saved;
};

// At double speed two processor cycles make one base cycle, and an odd one is carried to the next
// tick. For ticks 5, 5, 5: the first gives 2 and carries 1, the second has 6 and gives 3, the
// third gives 2 and carries 1 again.
TEST(Tick, DoubleSpeedBaseCyclesCarryTheOddHalf) {
    struct Case {
        std::vector<uint32_t> ticks, bases;
    };
    const Case cases[] = {
        {{3, 1}, {1, 1}}, {{1, 1}, {0, 1}}, {{4}, {2}}, {{1, 3}, {0, 2}}, {{5, 5, 5}, {2, 3, 2}}, {{0, 1, 0, 1}, {0, 0, 0, 1}},
    };
    for (const Case& k : cases) {
        TestMachine m(1);
        m.ctx->cgb_double_speed = 1;
        for (size_t i = 0; i < k.ticks.size(); i++) {
            uint32_t before = m.ctx->cycles;
            uint64_t total_before = m.ctx->total_cycles;
            uint16_t div_before = m.ctx->div_counter;
            gb_tick(m.ctx, k.ticks[i]);
            EXPECT_EQ(m.ctx->cycles - before, k.bases[i]) << "tick " << i;
            EXPECT_EQ(m.ctx->total_cycles - total_before, k.bases[i]);
            EXPECT_EQ((uint16_t)(m.ctx->div_counter - div_before), k.ticks[i]) << "the divider counts processor cycles";
        }
    }
    // At single speed a leftover half must not add a cycle: 3 ticks give exactly 3 cycles and the
    // carry is cleared.
    TestMachine single;
    single.ctx->cgb_system_cycle_remainder = 1;
    gb_tick(single.ctx, 3);
    EXPECT_EQ(single.ctx->cycles, 3u);
    EXPECT_EQ(single.ctx->cgb_system_cycle_remainder, 0);
}

TEST(Tick, ZeroTickCountsAnEventAndCommitsEi) {
    TestMachine m;
    EventCounter events;
    m.ctx->ime_pending = 1;
    // With nothing left to catch up, the zero tick is tested for its own effects alone.
    m.ctx->last_sync_cycles = m.ctx->cycles;
    gb_tick(m.ctx, 0);
    EXPECT_EQ(events.count(), 1u);
    EXPECT_EQ(m.ctx->ime, 1);
    EXPECT_EQ(m.ctx->ime_pending, 0);
    // Events count calls, not cycles: seven cycles in one tick add just one.
    gb_tick(m.ctx, 7);
    EXPECT_EQ(events.count(), 2u);
}

TEST(Tick, BudgetRaisesStoppedOnTheTickThatReachesIt) {
    TestMachine m;
    // Starting at 1000, already above the budget of 456, shows that the budget is measured from
    // run_start_cycles and not from zero.
    m.ctx->cycles = 1000;
    m.ctx->run_start_cycles = 1000;
    m.ctx->run_cycle_budget = 456;
    // 113 ticks reach 452 cycles, 4 short of the budget; the next tick reaches 456 exactly and
    // must stop the run.
    for (int i = 0; i < 113; i++) {
        gb_tick(m.ctx, 4);
        ASSERT_EQ(m.ctx->stopped, 0) << "after " << (i + 1) * 4 << " cycles";
    }
    gb_tick(m.ctx, 4);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->frame_cycles, 456u);
}

std::vector<uint8_t> g_serial_bytes;
// A plain function, since the callback has no user pointer; tests clear the shared vector before
// they count its bytes.
void record_serial(GBContext*, uint8_t b) { g_serial_bytes.push_back(b); }

TEST(Tick, SerialTransferCompletesWhenItsTimeIsUsedUp) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    ctx->callbacks.serial_byte = record_serial;
    g_serial_bytes.clear();
    ctx->io[0x01] = 'Q';
    ctx->io[0x02] = 0xFF;
    ctx->serial_active = 1;
    ctx->serial_cycles_remaining = 4096;
    // 1023 ticks use up 4092 of the 4096 cycles, so one more tick of 4 finishes the transfer.
    for (int i = 0; i < 1023; i++) gb_tick(ctx, 4);
    EXPECT_EQ(ctx->serial_active, 1);
    EXPECT_EQ(ctx->serial_cycles_remaining, 4u);
    EXPECT_TRUE(g_serial_bytes.empty());
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->serial_active, 0);
    EXPECT_EQ(ctx->serial_cycles_remaining, 0u);
    // With no partner connected, ones are shifted in. Control bit 7 clears (0xFF becomes 0x7F),
    // interrupt request bit 3 is set, and the callback gets the byte that was there before the
    // shift.
    EXPECT_EQ(ctx->io[0x01], 0xFF);
    EXPECT_EQ(ctx->io[0x02], 0x7F);
    EXPECT_EQ(ctx->io[0x0F] & 0x08, 0x08);
    ASSERT_EQ(g_serial_bytes.size(), 1u);
    EXPECT_EQ(g_serial_bytes[0], 'Q');
}

TEST(Tick, EiIsSeenByTheNextInstructionsYieldTest) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    // The same bit requested in io[0x0F] and enabled in io[0x80] makes an interrupt ready, so only
    // ime holds back the yield.
    ctx->io[0x0F] = 0x01;
    ctx->io[0x80] = 0x01;
    ctx->ime_pending = 1;  // EI
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->stopped, 0) << "EI's own tick must not yield";
    gb_tick(ctx, 4);  // the next instruction
    EXPECT_EQ(ctx->stopped, 1);
}

TEST(Tick, DeferredStallIsPaidOnceAndDoesNotCommitEi) {
    TestMachine m(1);
    GBContext* ctx = m.ctx;
    ctx->io[0x0F] = 0x01;
    ctx->io[0x80] = 0x01;
    ctx->ime_pending = 1;
    ctx->deferred_cycles = 32;  // owed by an HBlank block during the catch-up
    gb_tick(ctx, 4);
    // The tick's own 4 cycles plus the 32 owed. The stall is paid through a nested tick; if that
    // one committed EI, the outer tick's yield test would already see ime set and stop the run one
    // instruction early.
    EXPECT_EQ(ctx->cycles, 36u);
    EXPECT_EQ(ctx->deferred_cycles, 0);
    EXPECT_EQ(ctx->in_deferred_tick, 0);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->stopped, 0) << "the stall's nested tick committed EI early";

    // gb_sync must pay the debt without a surrounding tick: 36 + 64 = 100, and the sync point has
    // to include the stall it just paid.
    ctx->deferred_cycles = 64;
    gb_sync(ctx);
    EXPECT_EQ(ctx->cycles, 100u);
    EXPECT_EQ(ctx->last_sync_cycles, 100u);
}

TEST(Tick, TraceLinesAtMostOncePerTenThousandCycles) {
    TestMachine m;
    uint8_t saved = tsrt_trace_enabled;
    // Tracing is a global switch, so the old value is put back as soon as the output is captured.
    tsrt_trace_enabled = 1;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10000; i++) gb_tick(m.ctx, 4);  // 40,000 cycles
    std::string out = testing::internal::GetCapturedStderr();
    tsrt_trace_enabled = saved;
    size_t lines = 0;
    for (size_t p = out.find("[TICK] Cycles: "); p != std::string::npos; p = out.find("[TICK] Cycles: ", p + 1)) lines++;
    // 40,000 cycles at one line per 10,000 make about 4 lines; the range leaves one either way for
    // where the first line falls.
    EXPECT_GE(lines, 3u);
    EXPECT_LE(lines, 5u);
}

TEST(Tick, BenchmarkPathsCatchUpOnlyAtBoundariesOrServiceableInterrupts) {
    BenchmarkMode bench;
    TestMachine m;
    GBContext* ctx = m.ctx;
    ctx->frame_done = 1;  // only seen once the picture processor is caught up
    // 255 ticks reach 1020 cycles, just below the boundary at 1024. The sync point must stay at 0
    // and the finished frame unnoticed, while the divider keeps counting: 1020 / 256 gives 3 in
    // io[0x04].
    for (int i = 0; i < 255; i++) {
        gb_tick(ctx, 4);
        ASSERT_EQ(ctx->stopped, 0) << i;
        ASSERT_EQ(ctx->last_sync_cycles, 0u);
    }
    EXPECT_EQ(ctx->div_counter, 1020);
    EXPECT_EQ(ctx->io[0x04], 3);
    gb_tick(ctx, 4);  // 1024
    EXPECT_EQ(ctx->last_sync_cycles, 1024u);
    EXPECT_EQ(ctx->stopped, 1);

    // Both flags are cleared so that the next stop can come only from the interrupt.
    ctx->stopped = 0;
    ctx->frame_done = 0;
    gb_tick(ctx, 8);  // medium path, no boundary
    EXPECT_EQ(ctx->last_sync_cycles, 1024u);
    ctx->ime = 1;
    ctx->io[0x0F] = 0x04;
    ctx->io[0x80] = 0x04;
    gb_tick(ctx, 4);  // a serviceable interrupt forces the catch-up
    // 1024 + 8 + 4 = 1036, far from the next boundary, so only the interrupt explains this
    // catch-up.
    EXPECT_EQ(ctx->last_sync_cycles, 1036u);
    EXPECT_EQ(ctx->stopped, 1);

    // Created here so that its count starts at zero just before the one tick it measures.
    EventCounter events;
    gb_tick(ctx, 4);
    EXPECT_EQ(events.count(), 0u) << "benchmark ticks charge no limit event";
}

// ---- Split invariance ----

struct Snapshot {
    // The state compared between runs that differ only in how their cycles were divided into
    // ticks.
    uint32_t cycles, frame_cycles;
    uint64_t total;
    uint8_t remainder, stopped;
    uint16_t div;
    int8_t reload;
    // Indexes 0x00 to 0x80, the last being the interrupt enable byte.
    uint8_t io[129];
    GBDmaState dma;
    uint8_t oam[160];
    uint8_t serial_active;
    uint32_t serial_left;
    size_t serial_bytes;
};

Snapshot snapshot(const GBContext* ctx) {
    Snapshot s;
    std::memset(&s, 0, sizeof s);
    s.cycles = ctx->cycles;
    s.frame_cycles = ctx->frame_cycles;
    s.total = ctx->total_cycles;
    s.remainder = ctx->cgb_system_cycle_remainder;
    s.stopped = ctx->stopped;
    s.div = ctx->div_counter;
    s.reload = ctx->tima_reload_state;
    std::memcpy(s.io, ctx->io, 129);
    s.dma = ctx->dma;
    std::memcpy(s.oam, ctx->oam, 160);
    s.serial_active = ctx->serial_active;
    s.serial_left = ctx->serial_cycles_remaining;
    // Only the number of bytes sent is kept, so the shared vector must be cleared before each run.
    s.serial_bytes = g_serial_bytes.size();
    return s;
}

::testing::AssertionResult same(const Snapshot& a, const Snapshot& b) {
    // Compares group by group and names the first that differs, so a failure points at the
    // component to look at.
    if (a.cycles != b.cycles || a.total != b.total || a.frame_cycles != b.frame_cycles)
        return ::testing::AssertionFailure() << "cycles " << a.cycles << " vs " << b.cycles;
    if (a.remainder != b.remainder) return ::testing::AssertionFailure() << "remainder";
    if (a.stopped != b.stopped) return ::testing::AssertionFailure() << "stopped";
    if (a.div != b.div || a.reload != b.reload) return ::testing::AssertionFailure() << "divider or reload state";
    for (int i = 0; i < 129; i++)
        if (a.io[i] != b.io[i]) return ::testing::AssertionFailure() << "io[" << i << "]";
    if (std::memcmp(&a.dma, &b.dma, sizeof a.dma) != 0) return ::testing::AssertionFailure() << "dma record";
    if (std::memcmp(a.oam, b.oam, 160) != 0) return ::testing::AssertionFailure() << "OAM";
    if (a.serial_active != b.serial_active || a.serial_left != b.serial_left || a.serial_bytes != b.serial_bytes)
        return ::testing::AssertionFailure() << "serial";
    return ::testing::AssertionSuccess();
}

// Every value comes from `seed`, so calling this again with the same arguments gives the same
// start. Adding, removing or moving an rng() call changes the scenarios of all seeds.
void setup_scenario(GBContext* ctx, uint32_t seed, bool double_speed) {
    std::mt19937 rng(seed);
    ctx->cgb_double_speed = double_speed;
    for (int i = 0; i < 0x8000; i++) ctx->wram[i] = (uint8_t)(i * 7 + seed);
    ctx->div_counter = (uint16_t)rng();
    ctx->io[0x07] = (uint8_t)(4 | (rng() & 3));
    // The timer is on at one of its four rates and at most 16 steps from overflow, so that
    // overflow and reload often fall within the span.
    ctx->io[0x05] = (uint8_t)(0xF0 | (rng() & 0x0F));
    ctx->io[0x06] = (uint8_t)rng();
    ctx->io[0x80] = 0x1F;
    ctx->ime = (uint8_t)(rng() & 1);
    // OAM DMA: pending from C1xx, sometimes with a transfer already running.
    ctx->dma.source_high = (uint8_t)(0xC0 + rng() % 0x20);
    ctx->dma.pending = 1;
    ctx->dma.start_delay = (uint8_t)(1 + rng() % 8);
    if (rng() & 1) {
        ctx->dma.active = 1;
        // The running transfer has its own source page, separate from that of the pending one, so
        // a takeover in mid-span is covered.
        ctx->dma.active_source_high = 0xD0;
        ctx->dma.progress = (uint8_t)(rng() % 150);
        // Up to 3 cycles of the current byte are already used: progress 100 with 3 gives 640 - 400
        // - 3 = 237.
        ctx->dma.cycles_remaining = (uint16_t)(640 - 4 * ctx->dma.progress - (rng() & 3));
    }
    ctx->io[0x01] = (uint8_t)rng();
    ctx->io[0x02] = 0xFF;
    ctx->serial_active = 1;
    ctx->serial_cycles_remaining = rng() % 2000;
    ctx->run_start_cycles = 0;
    // Budgets run from 200 to 1699 and spans from 1 to 3000, so some runs reach the budget and
    // others do not.
    ctx->run_cycle_budget = 200 + rng() % 1500;
    // The carry is meaningful only at double speed; a single-speed tick clears it.
    ctx->cgb_system_cycle_remainder = (uint8_t)(double_speed ? (rng() & 1) : 0);
}

// Runs one scenario three times: as a single tick, in random pieces, and in a fixed instruction
// pattern. The single tick is the reference for the other two.
TEST(Tick, AnySplitOfASpanGivesTheSameState) {
    GBPlatformCallbacks cb;
    std::memset(&cb, 0, sizeof cb);
    cb.serial_byte = record_serial;
    for (int speed = 0; speed < 2; speed++)
        for (uint32_t seed = 1; seed <= 60; seed++) {
            std::mt19937 rng(seed * 31 + speed);
            uint32_t span = 1 + rng() % 3000;
            std::vector<std::vector<uint32_t>> splits(3);
            splits[0] = {span};
            for (uint32_t left = span; left;) {
                // About one piece in nine is drawn from 0 to 299 and the others from 0 to 12.
                // Zero-length ticks are therefore part of the split; the loop ends because pieces
                // above zero use up the span.
                uint32_t piece = std::min<uint32_t>(left, rng() % 9 == 0 ? rng() % 300 : rng() % 13);
                splits[1].push_back(piece);
                left -= piece;
            }
            // The interpreter's JP pattern, repeated.
            for (uint32_t left = span, i = 0; left; i++) {
                // The pieces add up to 16 cycles, the length of one JP; the last one is cut to
                // what is left of the span.
                static const uint32_t jp[] = {7, 1, 3, 1, 3, 1};
                uint32_t piece = std::min<uint32_t>(left, jp[i % 6]);
                splits[2].push_back(piece);
                left -= piece;
            }
            std::vector<Snapshot> results;
            for (const auto& split : splits) {
                TestMachine m(speed ? 1 : 0);
                m.ctx->callbacks = cb;
                // Cleared for each split, because the snapshot records the vector's size.
                g_serial_bytes.clear();
                setup_scenario(m.ctx, seed, speed == 1);
                for (uint32_t piece : split) gb_tick(m.ctx, piece);
                results.push_back(snapshot(m.ctx));
            }
            for (size_t i = 1; i < results.size(); i++)
                ASSERT_TRUE(same(results[0], results[i])) << "speed " << speed << " seed " << seed << " split " << i;
        }
}

}  // namespace

namespace {

std::vector<int32_t> g_samples;
// Packs a stereo pair into one number, left in the upper 16 bits and right in the lower: left 1,
// right -1 gives 65536 + 65535 = 131071.
void record_sample(GBContext*, int16_t l, int16_t r) { g_samples.push_back((int32_t)l * 65536 + (uint16_t)r); }

// Lazy spans hand the sound processor the same cycles as eager stepping,
// just in larger pieces: the samples and the final record must match.
TEST(TickAudio, LazySpansMatchEagerSteps) {
    for (int speed = 0; speed < 2; speed++) {
        std::vector<int32_t> samples[2];
        std::vector<uint8_t> records[2];
        for (int eager = 0; eager < 2; eager++) {
            TestMachine m(1);
            GBContext* ctx = m.ctx;
            GBAudio* apu = gb_audio_create();
            // The skip leaves the whole test, before any global has been changed.
            if (!apu) GTEST_SKIP() << "sound processor not built yet";
            gb_audio_reset(apu);
            ctx->apu = apu;
            ctx->config.audio_enabled = 1;
            ctx->callbacks.audio_sample = record_sample;
            ctx->cgb_double_speed = (uint8_t)speed;
            uint8_t saved = tsrt_force_eager_audio;
            tsrt_force_eager_audio = (uint8_t)eager;
            g_samples.clear();
            // Power on, full volume, a square wave on channel 1 and noise on 4.
            const uint16_t regs[][2] = {{0xFF26, 0x80}, {0xFF24, 0x77}, {0xFF25, 0xFF}, {0xFF11, 0x80},
                                        {0xFF12, 0xF3}, {0xFF13, 0x40}, {0xFF14, 0x87}, {0xFF21, 0xF1},
                                        {0xFF22, 0x31}, {0xFF23, 0x80}};
            // Seeded alike for both passes, so lazy and eager runs get the same tick lengths and
            // register writes.
            std::mt19937 rng(99 + speed);
            for (int i = 0; i < 20000; i++) {
                // One register every 2000 ticks, at 0 up to 18000, so each of the ten is written
                // once. Channel 1 is triggered at tick 12000 and the noise channel at 18000.
                if (i % 2000 == 0) {
                    const auto& r = regs[(i / 2000) % 10];
                    tsrt_audio_sync(ctx);  // what the bus does before a sound-register write
                    gb_audio_write(ctx, r[0], (uint8_t)r[1]);
                }
                gb_tick(ctx, 1 + rng() % 24);
            }
            // The lazy pass may still owe a span; unless it is paid here, its samples and saved
            // record would end earlier than the eager ones.
            tsrt_audio_sync(ctx);
            tsrt_force_eager_audio = saved;
            samples[eager] = g_samples;
            records[eager].resize(gb_audio_state_size());
            gb_audio_save_state(apu, records[eager].data(), records[eager].size());
            // The context outlives the sound processor here, so the pointer is taken out before
            // the object is destroyed.
            ctx->apu = nullptr;
            gb_audio_destroy(apu);
        }
        // Two empty lists would also be equal, so this makes sure that sound was really produced.
        EXPECT_GT(samples[0].size(), 100u) << "speed " << speed;
        EXPECT_EQ(samples[0], samples[1]) << "speed " << speed;
        EXPECT_EQ(records[0], records[1]) << "speed " << speed;
    }
}

}  // namespace

#include <cstdlib>

#include "ppu.h"

namespace {

// Benchmark ticks leave the picture processor behind but must not change
// where it ends up: after a catch-up every component matches the full path.
TEST(TickBenchmark, SameStateAsTheFullPathAfterACatchUp) {
    // For each seed the same random sequence runs once on the full path and once in benchmark
    // mode, and the final states are compared.
    for (uint32_t seed = 1; seed <= 12; seed++) {
        struct Result {
            std::vector<uint8_t> ppu;
            uint8_t iflag, tima, div_reg;
            uint16_t div;
            uint32_t cycles;
            uint8_t oam0;
        } results[2];
        for (int bench = 0; bench < 2; bench++) {
            TestMachine m;
            GBContext* ctx = m.ctx;
            // Zero-filled memory matters because the whole record is later compared byte by byte,
            // including bytes that nothing writes.
            GBPpu* ppu = static_cast<GBPpu*>(std::calloc(1, ppu_record_size()));
            ppu_init(ppu);
            ppu_reset(ppu, ctx);
            ctx->ppu = ppu;
            // The register copy in io must agree with the reset picture processor before the first
            // tick.
            ctx->io[0x40] = ppu->lcdc;
            std::mt19937 rng(seed);
            uint8_t saved = tsrt_benchmark_fast_tick_enabled;
            tsrt_benchmark_fast_tick_enabled = (uint8_t)bench;
            for (int i = 0; i < 30000; i++) {
                uint32_t r = rng() % 100;
                if (r == 0) ctx->io[0x07] = (uint8_t)(rng() & 7);  // timer on and off
                // This branch draws no random numbers, so the passes stay on the same sequence
                // even if a transfer is active in only one of them.
                if (r == 1 && !ctx->dma.active) {
                    ctx->dma.source_high = 0xC0;
                    ctx->dma.active_source_high = 0xC0;
                    ctx->dma.cycles_remaining = 640;
                    ctx->dma.progress = 0;
                    ctx->dma.start_delay = 8;
                    ctx->dma.pending = 1;
                }
                // These 160 bytes are what a transfer from page 0xC0 copies, so successive
                // transfers carry different data.
                if (r == 2) ctx->wram[rng() % 160] = (uint8_t)rng();
                // Instruction-like pieces: mostly 4, some 8, 12, 16 and odd splits.
                static const uint32_t pieces[] = {4, 4, 4, 4, 8, 12, 16, 7, 1, 3};
                gb_tick(ctx, pieces[rng() % 10]);
                // Stop requests are dropped after each tick: benchmark mode notices them at other
                // moments, and they are not part of the comparison.
                ctx->stopped = 0;
                ctx->frame_done = 0;
            }
            // Brings the picture processor up to the current cycle; before this the benchmark pass
            // may lag behind, and its record could not match.
            gb_sync(ctx);
            tsrt_benchmark_fast_tick_enabled = saved;
            Result& res = results[bench];
            res.ppu.assign(reinterpret_cast<uint8_t*>(ppu), reinterpret_cast<uint8_t*>(ppu) + ppu_record_size());
            res.iflag = ctx->io[0x0F];
            res.tima = ctx->io[0x05];
            res.div_reg = ctx->io[0x04];
            res.div = ctx->div_counter;
            res.cycles = ctx->cycles;
            res.oam0 = ctx->oam[0];
            // Taken out of the context before the memory is freed, since the machine is destroyed
            // only at the end of this pass.
            ctx->ppu = nullptr;
            std::free(ppu);
        }
        // The cycle count comes first: if it differs, the differences reported below it probably
        // follow from that.
        EXPECT_EQ(results[0].cycles, results[1].cycles) << "seed " << seed;
        EXPECT_EQ(results[0].div, results[1].div) << "seed " << seed;
        EXPECT_EQ(results[0].div_reg, results[1].div_reg) << "seed " << seed;
        EXPECT_EQ(results[0].tima, results[1].tima) << "seed " << seed;
        EXPECT_EQ(results[0].iflag, results[1].iflag) << "seed " << seed;
        EXPECT_EQ(results[0].oam0, results[1].oam0) << "seed " << seed;
        EXPECT_TRUE(results[0].ppu == results[1].ppu) << "picture-processor record differs, seed " << seed;
    }
}

}  // namespace
