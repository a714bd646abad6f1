// Interrupt service, HALT with its bug, STOP with the speed switch.
#include <gtest/gtest.h>

#include "cpu_test_machine.h"
#include "interrupts.h"
#include "tick.h"

namespace {

// Exercises interrupt dispatch, HALT and STOP by setting registers straight in the context,
// calling one entry point and checking the resulting state. Each table row gets its own
// TestMachine, so no flags or cycle counts carry over between rows. IE is kept at io[0x80] and IF
// at io[0x0F], and the tests write both there without going through the bus. Checks that depend on
// real memory writes run only when bus_ready() is true.
TEST(Interrupts, ServiceTakesTheHighestPriorityVectorIn20Cycles) {
    struct Case {
        uint8_t ie, iflag;
        uint16_t vector;
        uint8_t if_after;
    };
    // The lowest bit set in both IE and IF wins, and bit n leads to vector 0x40 + 8 * n. With IE
    // 0x1C and IF 0x1F the shared bits are 0x1C, so bit 2 wins: the vector is 0x50 and only that
    // bit leaves IF, giving 0x1B.
    const Case cases[] = {
        {0x05, 0x05, 0x40, 0x04}, {0x1F, 0x02, 0x48, 0x00}, {0x1C, 0x1F, 0x50, 0x1B},
        {0x18, 0x18, 0x58, 0x10}, {0x10, 0x1F, 0x60, 0x0F},
    };
    for (const Case& k : cases) {
        TestMachine m;
        GBContext* ctx = m.ctx;
        ctx->ime = 1;
        ctx->halted = 1;
        ctx->stop_mode_active = 1;
        ctx->io[0x80] = k.ie;
        ctx->io[0x0F] = k.iflag;
        ctx->pc = 0x1234;
        ctx->sp = 0xD000;
        gb_handle_interrupts(ctx);
        EXPECT_EQ(ctx->pc, k.vector);
        EXPECT_EQ(ctx->io[0x0F], k.if_after);
        EXPECT_EQ(ctx->cycles, 20u);
        EXPECT_EQ(ctx->sp, 0xCFFE);
        EXPECT_EQ(ctx->ime, 0);
        EXPECT_EQ(ctx->halted, 0);
        EXPECT_EQ(ctx->stop_mode_active, 0);
        EXPECT_EQ(ctx->stopped, 1);
        // SP drops before each write, so the high byte of 0x1234 sits at 0xCFFF and the low byte
        // at 0xCFFE.
        if (m.bus_ready()) {
            EXPECT_EQ(gb_read8(ctx, 0xCFFF), 0x12);
            EXPECT_EQ(gb_read8(ctx, 0xCFFE), 0x34);
        }
    }
}

TEST(Interrupts, NothingHappensWithoutImeOrPendingBits) {
    struct Case {
        uint8_t ime, ie, iflag;
    };
    // One row per reason to do nothing: IME off, IE empty, only the upper three bits set, which
    // belong to no interrupt, and enabled and requested bits that don't overlap.
    const Case cases[] = {{0, 0x1F, 0x1F}, {1, 0x00, 0x1F}, {1, 0xE0, 0xE0}, {1, 0x01, 0x02}};
    for (const Case& k : cases) {
        TestMachine m;
        m.ctx->ime = k.ime;
        m.ctx->io[0x80] = k.ie;
        m.ctx->io[0x0F] = k.iflag;
        gb_handle_interrupts(m.ctx);
        EXPECT_EQ(m.ctx->cycles, 0u);
        EXPECT_EQ(m.ctx->pc, 0x0100);
    }
}

TEST(Interrupts, PushesOntoIeAndIfChangeTheOutcome) {
    TestMachine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet: the pushes must reach IE and IF";
    GBContext* ctx = m.ctx;
    // The high byte 0x02 lands in IE, which then enables only STAT.
    ctx->ime = 1;
    // The first push wraps SP from 0x0000 to 0xFFFF, the address of IE.
    ctx->sp = 0x0000;
    ctx->pc = 0x0234;
    ctx->io[0x80] = 0x04;
    ctx->io[0x0F] = 0x04;
    gb_handle_interrupts(ctx);
    // IE 0x02 and IF 0x04 share no bit after the push, so there is no vector to take and no
    // request to acknowledge, yet the full 20 cycles are spent.
    EXPECT_EQ(ctx->pc, 0x0000) << "cancelled";
    EXPECT_EQ(ctx->io[0x0F], 0x04) << "IF unchanged";
    EXPECT_EQ(ctx->io[0x80], 0x02);
    EXPECT_EQ(ctx->cycles, 20u);

    // SP 0xFF11: the low byte goes onto IF; the sample before that write stands.
    TestMachine m2;
    ctx = m2.ctx;
    ctx->ime = 1;
    // The high byte goes to 0xFF10 and the low byte to 0xFF0F. IF is cleared by that second push,
    // but vector 0x40 was already chosen.
    ctx->sp = 0xFF11;
    ctx->pc = 0x1200;  // low byte 0x00 pushed onto IF
    ctx->io[0x80] = 0x01;
    ctx->io[0x0F] = 0x01;
    gb_handle_interrupts(ctx);
    EXPECT_EQ(ctx->pc, 0x0040);
}

TEST(Halt, ImeAndPendingDecideBetweenHaltAndTheBug) {
    struct Case {
        uint8_t ime, ie, iflag;
        uint8_t halted, bug;
    };
    // The bug needs IME off and a shared bit among the low five. IE 0x04 with IF 0x1F triggers it,
    // while 0xE0 with 0xE0 halts normally.
    const Case cases[] = {
        {1, 0x01, 0x01, 1, 0}, {1, 0x00, 0x00, 1, 0}, {0, 0x01, 0x00, 1, 0},
        {0, 0x01, 0x01, 0, 1}, {0, 0x04, 0x1F, 0, 1}, {0, 0xE0, 0xE0, 1, 0},
    };
    for (const Case& k : cases) {
        TestMachine m;
        GBContext* ctx = m.ctx;
        ctx->ime = k.ime;
        ctx->io[0x80] = k.ie;
        ctx->io[0x0F] = k.iflag;
        // Starts at the opposite of the expected value, so HALT must write the flag both when
        // setting and when clearing it.
        ctx->halt_bug = 1 - k.bug;
        tsrt_execute_halt(ctx, 0x0151, 4);
        EXPECT_EQ(ctx->pc, 0x0151);
        EXPECT_EQ(ctx->halted, k.halted) << int(k.ime) << " " << int(k.ie) << " " << int(k.iflag);
        EXPECT_EQ(ctx->halt_bug, k.bug);
        EXPECT_EQ(ctx->cycles, 4u);
    }
}

TEST(Halt, OamDmaDoesNotFakeTheBug) {
    // During OAM DMA the bus returns 0xFF for IE and IF; HALT must look at
    // the registers themselves.
    TestMachine m;
    GBContext* ctx = m.ctx;
    ctx->dma.active = 1;
    ctx->dma.active_source_high = 0xC0;
    ctx->dma.progress = 10;
    ctx->dma.cycles_remaining = 600;
    // Nothing is pending here, but two bus reads of 0xFF would look like all five interrupts
    // pending.
    ctx->io[0x80] = 0x01;
    ctx->io[0x0F] = 0x00;
    tsrt_execute_halt(ctx, 0x0200, 4);
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->halt_bug, 0);
}

TEST(Stop, SpeedSwitchOnNativeCgbOnly) {
    struct Case {
        uint32_t model;
        uint8_t compat, key1;
        uint8_t double_speed, stop_mode;
    };
    // Speed changes only with model 1, compat 0 and bit 0 of KEY1 set. Every other row enters STOP
    // mode instead.
    const Case cases[] = {
        {1, 0, 0x01, 1, 0}, {1, 0, 0x00, 0, 1}, {1, 1, 0x01, 0, 1}, {0, 0, 0x01, 0, 1},
    };
    for (const Case& k : cases) {
        TestMachine m(k.model, k.compat);
        GBContext* ctx = m.ctx;
        ctx->io[0x4D] = k.key1;
        gb_stop(ctx);
        EXPECT_EQ(ctx->cgb_double_speed, k.double_speed);
        EXPECT_EQ(ctx->stop_mode_active, k.stop_mode);
        EXPECT_EQ(ctx->stopped, 1);
        if (k.double_speed) {
            EXPECT_EQ(ctx->io[0x4D] & 1, 0) << "the armed bit is consumed";
            // The first switch cleared the bit, so it must be armed again; otherwise this call
            // would enter STOP mode, as in the second row.
            ctx->io[0x4D] = 1;
            gb_stop(ctx);
            EXPECT_EQ(ctx->cgb_double_speed, 0) << "a second switch returns to single speed";
        }
    }
    gb_stop(nullptr);
}

TEST(Stop, ResumeOnEnabledInterruptOrLowJoypadLine) {
    struct Case {
        uint8_t p1, dpad, buttons, ie, iflag;
        bool dma;
        bool resume;
    };
    // Select bits and key lines are active low. P1 0x10 has bit 5 low and selects buttons, where
    // 0xFE means A is down; 0x20 has bit 4 low and selects directions, where 0xF7 means Down.
    const Case cases[] = {
        {0x30, 0xFF, 0xFE, 0, 0, false, false},  // nothing selected
        {0x10, 0xFF, 0xFE, 0, 0, false, true},   // buttons selected, A pressed
        {0x20, 0xFF, 0xFE, 0, 0, false, false},  // directions selected, only A pressed
        {0x20, 0xF7, 0xFF, 0, 0, false, true},   // Down pressed
        {0x30, 0xFF, 0xFF, 0x04, 0x04, false, true},
        {0x30, 0xFF, 0xFF, 0x04, 0x08, false, false},
        {0x10, 0xFF, 0xFE, 0, 0, true, true},  // OAM DMA does not hide the line
    };
    for (const Case& k : cases) {
        TestMachine m;
        GBContext* ctx = m.ctx;
        uint8_t pad[2] = {k.dpad, k.buttons};
        ctx->joypad_override = pad;
        ctx->io[0x00] = k.p1;
        ctx->io[0x80] = k.ie;
        ctx->io[0x0F] = k.iflag;
        if (k.dma) {
            ctx->dma.active = 1;
            ctx->dma.active_source_high = 0xC0;
            ctx->dma.cycles_remaining = 600;
        }
        // Asked before STOP mode is set, so even rows with a wake condition must answer false.
        EXPECT_FALSE(gb_stop_should_resume(ctx)) << "not in STOP mode";
        ctx->stop_mode_active = 1;
        EXPECT_EQ(gb_stop_should_resume(ctx), k.resume) << std::hex << int(k.p1) << " " << int(k.buttons);
        // pad is destroyed before m, so the pointer is dropped while the array still exists.
        ctx->joypad_override = nullptr;
    }
    EXPECT_FALSE(gb_stop_should_resume(nullptr));
}

}  // namespace
