// Control flow of translated code: one instruction under single_step, loops
// that run until `stopped`, transfers that hand control back to the dispatch
// loop, the full stop test after every transfer, and the bank-switch and
// area-boundary hazards. Runs the translator tests' own
// cartridge (see translator_cart_builder.cpp for its layout).
#include <gtest/gtest.h>

#include "cpu_test_machine.h"
#include "dispatch.h"
#include "serial_output.h"
#include "translator_recording.h"

extern "C" {
void Quorlin_dispatch_02(GBContext*, uint16_t, uint16_t);
void Quorlin_dispatch_27(GBContext*, uint16_t, uint16_t);
void Quorlin_dispatch_40(GBContext*, uint16_t, uint16_t);
}

namespace {

struct FlowRun {
    uint32_t cycles = 0;
    std::vector<QEvent> writes;
};

// Runs from `pc` through the page dispatcher (one dispatch unit) or through
// gb_dispatch, with the run budget ending after `budget` T-cycles (0: none).
struct FlowMachine {
    TestMachine m;
    GBContext* ctx = m.ctx;
    FlowMachine() {
        quorlin_load_testcart(1);
        ctx->rom_bank = 1;
        ctx->sp = 0xA100;
        ctx->b = ctx->c = ctx->e = 0;
        quorlin_test_use_program(Quorlin_program_testcart());
    }
    ~FlowMachine() {
        g_qrec.stop();
        quorlin_test_use_program(nullptr);
        tsrt_test_breakpoint_enabled = 0;
    }
    FlowRun unit(void (*page)(GBContext*, uint16_t, uint16_t), uint16_t pc, uint16_t bank, uint32_t budget) {
        ctx->pc = pc;
        ctx->run_start_cycles = ctx->cycles;
        ctx->run_cycle_budget = budget;
        g_qrec.start();
        if (page) page(ctx, pc, bank);
        else gb_dispatch(ctx, pc);
        g_qrec.stop();
        FlowRun r;
        r.cycles = g_qrec.t;
        for (const QEvent& e : g_qrec.events)
            if (e.kind == QEvent::Write) r.writes.push_back(e);
        return r;
    }
};

bool have_cart() { return quorlin_load_testcart(1); }

}  // namespace

TEST(TranslatedFlow, SingleStepRunsExactlyOneInstruction) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    struct Case {
        const char* what;
        uint16_t start, pc_after;
        uint32_t cycles;
    } cases[] = {
        {"JR to itself", 0x0200, 0x0200, 12},
        {"CALL into work RAM", 0x0210, 0xC000, 24},
        {"JP through another file's entry", 0x0220, 0x2800, 16},
        {"JP to another region of the file", 0x0250, 0x0258, 16},
        {"JR to another region", 0x02A0, 0x02B0, 12},
        {"fall-through into the next file", 0x27FF, 0x2800, 4},
        {"jump cycle", 0x0240, 0x3800, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowMachine f;
        f.ctx->single_step = 1;
        f.ctx->f_z = 1;
        FlowRun r = f.unit(nullptr, c.start, 0, 0);
        EXPECT_EQ(f.ctx->pc, c.pc_after);
        EXPECT_EQ(r.cycles, c.cycles);
    }
}

TEST(TranslatedFlow, LoopsRunUntilTheTickSetsStopped) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    struct Case {
        const char* what;
        uint16_t start;
        uint32_t budget, step;
    } cases[] = {
        {"JR to itself", 0x0200, 1200, 12},
        {"cycle of JPs through entries", 0x0240, 1200, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowMachine f;
        FlowRun r = f.unit(Quorlin_dispatch_02, c.start, 0, c.budget);
        EXPECT_EQ(f.ctx->stopped, 1);
        EXPECT_GE(r.cycles, c.budget);
        EXPECT_LT(r.cycles, c.budget + 2 * c.step);
        EXPECT_EQ(r.cycles % c.step, 0u);
    }
}

TEST(TranslatedFlow, EveryTakenJumpStopsOnceItsTicksSetStopped) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    // The jump's own 16 T-cycles use up the budget and set `stopped`; the
    // interpreter would serve a due interrupt before the target's first
    // instruction, so translated code must not run it either.
    struct Case {
        const char* what;
        uint16_t start;
        uint8_t zero_flag;
        uint16_t pc_after;
        uint8_t b_after;
        uint32_t cycles;
    } cases[] = {
        {"JP nn through another file's entry", 0x0220, 0, 0x2800, 0, 16},
        {"JP Z,nn taken: no further instruction", 0x0230, 1, 0x2800, 0, 16},
        {"JP nn inside the file: full stop test", 0x0250, 0, 0x0258, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowMachine f;
        f.ctx->f_z = c.zero_flag;
        FlowRun r = f.unit(Quorlin_dispatch_02, c.start, 0, 16);
        EXPECT_EQ(f.ctx->stopped, 1);
        EXPECT_EQ(f.ctx->pc, c.pc_after);
        EXPECT_EQ(f.ctx->b, c.b_after);
        EXPECT_EQ(r.cycles, c.cycles);
    }
}

TEST(TranslatedFlow, CallIntoWorkRamReturnsToTheDispatchLoop) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    FlowMachine f;
    FlowRun r = f.unit(Quorlin_dispatch_02, 0x0210, 0, 0);
    EXPECT_EQ(f.ctx->pc, 0xC000);
    EXPECT_EQ(f.ctx->sp, 0xA0FE);
    EXPECT_EQ(r.cycles, 24u);
    ASSERT_EQ(r.writes.size(), 2u);  // the return address, nothing at C000
    EXPECT_EQ(g_qrec.mem[0xA0FE] | g_qrec.mem[0xA0FF] << 8, 0x0213);
    EXPECT_EQ(f.ctx->stopped, 0);
}

TEST(TranslatedFlow, EndOfRegionGoesOnOnlyWhereTranslatedCodeHoldsNext) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    FlowMachine f;
    FlowRun r = f.unit(Quorlin_dispatch_02, 0x0260, 0, 0);
    EXPECT_EQ(f.ctx->pc, 0x0261);  // D3 follows: returned with pc at it
    EXPECT_EQ(f.ctx->e, 1);
    EXPECT_EQ(r.cycles, 4u);
    r = f.unit(Quorlin_dispatch_27, 0x27FF, 0, 0);
    EXPECT_EQ(f.ctx->pc, 0x2801);  // went on into 2800's INC B in the next file
    EXPECT_EQ(f.ctx->e, 2);
    EXPECT_EQ(f.ctx->b, 1);
    EXPECT_EQ(r.cycles, 8u);
}

TEST(TranslatedFlow, LdBbStopsOnlyWithTheTestBreakpoint) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    struct Case {
        uint16_t start;
        uint8_t breakpoint;
        uint8_t stopped;
        uint16_t pc_after;
        uint32_t cycles;
    } cases[] = {
        {0x0280, 1, 1, 0x0281, 4},  // LD B,B with the switch: stops after its 4 T-cycles
        {0x0280, 0, 0, 0x0282, 8},  // without: a no-op, the NOP runs too
        {0x0290, 1, 0, 0x0292, 8},  // LD C,C never stops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        FlowMachine f;
        tsrt_test_breakpoint_enabled = c.breakpoint;
        FlowRun r = f.unit(Quorlin_dispatch_02, c.start, 0, 0);
        EXPECT_EQ(f.ctx->stopped, c.stopped);
        EXPECT_EQ(f.ctx->pc, c.pc_after);
        EXPECT_EQ(r.cycles, c.cycles);
    }
}

TEST(TranslatedFlow, BankSwitchingStoreDoesNotFallThroughIntoOldBytes) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    struct Case {
        const char* what;
        uint16_t start, hl, pc_after;
        uint8_t b_after;
    } cases[] = {
        {"LD (2000),A selects a bank: returns before the INC B", 0x4000, 0, 0x4005, 0},
        {"LD (HL),n into 2000-3FFF: returns", 0x4010, 0x2100, 0x4012, 0},
        {"LD (HL),n into RAM: goes on", 0x4010, 0x8100, 0x4013, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowMachine f;
        f.ctx->h = (uint8_t)(c.hl >> 8);
        f.ctx->l = (uint8_t)c.hl;
        f.unit(Quorlin_dispatch_40, c.start, 1, 0);
        EXPECT_EQ(f.ctx->pc, c.pc_after);
        EXPECT_EQ(f.ctx->b, c.b_after);
    }
}

TEST(TranslatedAccessors, WorkRamAndHramGoThroughTheBusInsideTheOamDmaWindow) {
    if (!have_cart()) GTEST_SKIP() << "translator test cartridge not built";
    struct Case {
        const char* what;
        uint8_t active, pending, start_delay;
        bool through_bus;
    } dma_states[] = {
        {"no DMA", 0, 0, 0, false},
        {"DMA running", 1, 0, 0, true},
        // The access comes 7 T-cycles into the instruction, when the start
        // delay has dropped by 7: the window is its last 4 cycles.
        {"pending, 5 cycles before its start at the access", 0, 1, 12, false},
        {"pending, 4 cycles before its start at the access", 0, 1, 11, true},
        {"pending, 1 cycle before its start at the access", 0, 1, 8, true},
    };
    struct Access {
        uint8_t opcode;  // LD A,(HL) and LD (HL),A, in the cartridge's opcode table
        uint16_t hl;
    } accesses[] = {{0x7E, 0xC123}, {0x7E, 0xD456}, {0x7E, 0xFF90}, {0x77, 0xC123}, {0x77, 0xFF90}};
    for (const Case& c : dma_states) {
        for (const Access& a : accesses) {
            SCOPED_TRACE(std::string(c.what) + (a.opcode == 0x7E ? " read " : " write ") + std::to_string(a.hl));
            FlowMachine f;
            f.ctx->single_step = 1;
            f.ctx->h = (uint8_t)(a.hl >> 8);
            f.ctx->l = (uint8_t)a.hl;
            f.ctx->dma.active = c.active;
            f.ctx->dma.pending = c.pending;
            f.ctx->dma.start_delay = c.start_delay;
            f.ctx->dma.cycles_remaining = 640;
            uint16_t at = (uint16_t)(0x1000 + 4 * a.opcode);
            f.ctx->pc = at;
            g_qrec.start();
            gb_dispatch(f.ctx, at);
            g_qrec.stop();
            bool bus = false;
            for (const QEvent& e : g_qrec.events)
                if (e.kind != QEvent::Tick && e.addr == a.hl) bus = true;
            EXPECT_EQ(bus, c.through_bus);
            EXPECT_EQ(f.ctx->pc, at + 1);
            f.ctx->dma = {};
        }
    }
}
