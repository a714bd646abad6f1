// The timer: edge cases, and the bulk step against the scalar step on
// seeded random sequences of ticks and register writes.
#include <gtest/gtest.h>

#include <random>

#include "cpu_test_machine.h"
#include "tick.h"
#include "timer.h"

namespace {

// Checks the Game Boy timer against fixed expectations, then its two step functions against each
// other. The first two tests set registers directly, tick or write, and compare TIMA, DIV and the
// interrupt flag with known values. The random test gives two machines the same operations, one
// with the scalar step forced, and compares their timer state after each step. The forcing switch
// is a global, so a scope object sets it and puts the old value back when it ends.
struct ScalarTimer {
    explicit ScalarTimer(bool on) : saved(tsrt_force_scalar_timer) { tsrt_force_scalar_timer = on ? 1 : 0; }
    ~ScalarTimer() { tsrt_force_scalar_timer = saved; }
    uint8_t saved;
};

// The bus's TIMA and TMA write rules, applied here so the timer can be
// driven without the rest of the machine.
void write_tima(GBContext* ctx, uint8_t v) {
    // A negative state marks the window just after a reload, where the write is dropped. In any
    // other state the write lands and clears the state, so a running overflow countdown ends with
    // no reload and no interrupt.
    if (ctx->tima_reload_state < 0) return;
    ctx->io[0x05] = v;
    ctx->tima_reload_state = 0;
}
void write_tma(GBContext* ctx, uint8_t v) {
    ctx->io[0x06] = v;
    if (ctx->tima_reload_state < 0) ctx->io[0x05] = v;
}

// Picks the step by calling the function itself and leaves the forcing switch alone. The random
// test calls gb_timer_tick for both machines and sets the switch instead.
void timer_tick(GBContext* ctx, uint32_t n, bool scalar) {
    if (scalar)
        gb_timer_tick_scalar(ctx, n);
    else
        gb_timer_tick(ctx, n);
}

TEST(Timer, EdgeCases) {
    for (int scalar = 0; scalar < 2; scalar++) {
        SCOPED_TRACE(scalar ? "scalar" : "bulk");
        {
            TestMachine m;
            m.ctx->io[0x07] = 0x05;
            // TAC 0x05 watches bit 3 of the divider, which falls at multiples of 16: 100 cycles
            // pass 96, the sixth. The 0x200 added below bring the divider to 612, which is 0x264.
            timer_tick(m.ctx, 100, scalar);
            EXPECT_EQ(m.ctx->io[0x05], 6) << "TAC 0x05 steps every 16 T-cycles";
            EXPECT_EQ(m.ctx->div_counter, 100);
            EXPECT_EQ(m.ctx->io[0x04], 0);
            timer_tick(m.ctx, 0x200, scalar);
            EXPECT_EQ(m.ctx->io[0x04], 0x02) << "DIV is the divider's high byte";
        }
        {
            // Overflow: four cycles of 0, then TMA with the interrupt.
            TestMachine m;
            GBContext* ctx = m.ctx;
            ctx->io[0x07] = 0x05;
            ctx->io[0x05] = 0xFF;
            ctx->io[0x06] = 0x80;
            timer_tick(ctx, 16, scalar);
            EXPECT_EQ(ctx->io[0x05], 0x00);
            EXPECT_EQ(ctx->tima_reload_state, 4);
            timer_tick(ctx, 3, scalar);
            EXPECT_EQ(ctx->io[0x05], 0x00);
            EXPECT_EQ(ctx->io[0x0F] & 4, 0);
            timer_tick(ctx, 1, scalar);
            EXPECT_EQ(ctx->io[0x05], 0x80);
            EXPECT_EQ(ctx->io[0x0F] & 4, 4);
            // As int8_t this is negative, the sign the write helpers test for. The low bits count
            // the 4 cycles left in the window, so 4 more ticks bring the state to 0 and TIMA takes
            // writes again.
            EXPECT_EQ(ctx->tima_reload_state, (int8_t)0x84);
            // TIMA writes in the window are ignored; TMA writes reach TIMA.
            write_tima(ctx, 0x11);
            EXPECT_EQ(ctx->io[0x05], 0x80);
            write_tma(ctx, 0x90);
            EXPECT_EQ(ctx->io[0x05], 0x90);
            timer_tick(ctx, 4, scalar);
            EXPECT_EQ(ctx->tima_reload_state, 0);
            write_tima(ctx, 0x11);
            EXPECT_EQ(ctx->io[0x05], 0x11);
        }
        {
            // A TIMA write during the overflow delay cancels the reload.
            TestMachine m;
            GBContext* ctx = m.ctx;
            ctx->io[0x07] = 0x05;
            ctx->io[0x05] = 0xFF;
            ctx->io[0x06] = 0x80;
            // Cycle 16 overflows and cycle 17 is the first of the delay. The 8 cycles after the
            // write end at divider 25: past the reload due at 20, but short of the next step at
            // 32, so 0x33 must still stand.
            timer_tick(ctx, 17, scalar);
            write_tima(ctx, 0x33);
            timer_tick(ctx, 8, scalar);
            EXPECT_EQ(ctx->io[0x05], 0x33);
            EXPECT_EQ(ctx->io[0x0F] & 4, 0);
        }
    }
}

TEST(Timer, RegisterWriteEdges) {
    struct Case {
        const char* name;
        uint32_t model;
        uint16_t div;
        uint8_t tac_before;
        int action;  // 0 DIV write, 1 TAC write
        uint8_t value;
        uint8_t tima_after;
    };
    // TIMA steps when the enable bit ANDed with the selected divider bit falls. At 0x0008 bit 3 is
    // 1, so clearing the divider counts, and so does TAC 0x06, which selects bit 5, still 0 there.
    // Enabling at 0x0010, the cycle where bit 3 has just fallen, also counts; one cycle later it
    // does not.
    const Case cases[] = {
        {"DIV write while the selected bit is 1", 0, 0x0008, 0x05, 0, 0, 1},
        {"DIV write while the selected bit is 0", 0, 0x0010, 0x05, 0, 0, 0},
        {"DIV write with the timer off", 0, 0x0008, 0x01, 0, 0, 0},
        {"DMG timer off while bit 3 is 1", 0, 0x0008, 0x05, 1, 0x00, 1},
        {"CGB timer off while bit 3 is 1", 1, 0x0008, 0x05, 1, 0x00, 0},
        {"clock change with a falling signal", 1, 0x0008, 0x05, 1, 0x06, 1},
        {"enable right after bit 3 fell", 0, 0x0010, 0x00, 1, 0x05, 1},
        {"enable with bit 3 still high", 0, 0x0018, 0x00, 1, 0x05, 0},
        {"enable long after the fall", 0, 0x0011, 0x00, 1, 0x05, 0},
    };
    for (const Case& k : cases) {
        TestMachine m(k.model);
        GBContext* ctx = m.ctx;
        ctx->div_counter = k.div;
        ctx->io[0x07] = k.tac_before;
        if (k.action == 0) {
            gb_timer_write_div(ctx);
            EXPECT_EQ(ctx->div_counter, 0) << k.name;
            EXPECT_EQ(ctx->io[0x04], 0) << k.name;
        } else {
            gb_timer_write_tac(ctx, k.value);
            EXPECT_EQ(ctx->io[0x07], k.value) << k.name << ": TAC is stored as written";
        }
        EXPECT_EQ(ctx->io[0x05], k.tima_after) << k.name;
    }
}

// The full divider and the reload state are compared as well as the registers, so a difference
// shows up before it reaches TIMA or DIV.
struct TimerState {
    uint16_t div;
    int8_t reload;
    uint8_t div_reg, tima, tma, tac, iflag;
    bool operator==(const TimerState&) const = default;
};

TimerState state_of(const GBContext* ctx) {
    return {ctx->div_counter, ctx->tima_reload_state, ctx->io[0x04], ctx->io[0x05], ctx->io[0x06], ctx->io[0x07],
            ctx->io[0x0F]};
}

TEST(Timer, BulkStepEqualsScalarStepOnRandomSequences) {
    for (uint32_t model = 0; model < 2; model++)
        for (uint32_t seed = 1; seed <= 40; seed++) {
            std::mt19937 rng(seed * 7919 + model);
            TestMachine bulk(model), scalar(model);
            for (GBContext* ctx : {bulk.ctx, scalar.ctx}) ctx->div_counter = (uint16_t)(seed * 37);
            for (int step = 0; step < 400; step++) {
                // Random numbers are drawn before the loop over the two machines. A draw inside it
                // would give each machine a different operation.
                uint32_t r = rng() % 100;
                uint32_t n = 0;
                uint8_t v = (uint8_t)rng();
                if (r < 70) {
                    // Mostly short ticks, sometimes long ones across many edges.
                    n = (rng() % 8 == 0) ? rng() % 5000 : rng() % 24;
                }
                for (int which = 0; which < 2; which++) {
                    GBContext* ctx = which ? scalar.ctx : bulk.ctx;
                    // The bulk machine gets the switch too, set to 0, so a setting from outside
                    // cannot make both machines run the scalar step.
                    ScalarTimer mode(which == 1);
                    if (r < 70)
                        gb_timer_tick(ctx, n);
                    else if (r < 78)
                        gb_timer_write_div(ctx);
                    else if (r < 88)
                        gb_timer_write_tac(ctx, (uint8_t)((v & 0x07) | (v & 0x80)));
                    else if (r < 94)
                        write_tima(ctx, (uint8_t)(v | 0xF0));  // near overflow
                    else
                        write_tma(ctx, v);
                    // Once set, the flag would hide a later interrupt that only one machine
                    // raises, so it is cleared on both.
                    if (r % 5 == 0) ctx->io[0x0F] = 0;  // the handler acknowledges
                }
                ASSERT_EQ(state_of(bulk.ctx), state_of(scalar.ctx))
                    << "model " << model << " seed " << seed << " step " << step << " op " << r << " n " << n;
            }
        }
}

}  // namespace
