// The dispatch loop and the page dispatchers: which unit runs for which
// program counter, and the fallback reason and count when none does.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu_test_machine.h"
#include "dispatch.h"
#include "tick.h"
#include "translator_recording.h"

extern "C" {
// The number in each name is a page, the high byte of the program counter: 0x0200 and 0x0211 go to
// 02, and 0xFFFF goes to ff. The bank is an argument, so a test can ask for one other than the
// bank mapped in the context.
void Quorlin_dispatch_02(GBContext*, uint16_t, uint16_t);
void Quorlin_dispatch_10(GBContext*, uint16_t, uint16_t);
void Quorlin_dispatch_3f(GBContext*, uint16_t, uint16_t);
void Quorlin_dispatch_40(GBContext*, uint16_t, uint16_t);
void Quorlin_dispatch_7f(GBContext*, uint16_t, uint16_t);
void Quorlin_dispatch_ff(GBContext*, uint16_t, uint16_t);
}

namespace {

const uint8_t kRoutine[10] = {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// A hand-made program whose only dispatcher is page FF's, recording its calls.
std::vector<std::pair<uint16_t, uint16_t>> g_hram_calls;
void hram_dispatcher(GBContext*, uint16_t address, uint16_t bank) { g_hram_calls.push_back({address, bank}); }
// Indexed by the high byte of the address. As a global it starts out all null, so once entry FF is
// filled in, every other page of this program has no dispatcher.
QuorlinPageDispatcher g_hram_pages[256];
// The result is returned by value, but its page table pointer leads to the global array, so all
// programs made here share one table.
QuorlinProgram make_hram_program() {
    QuorlinProgram p{};
    g_hram_pages[0xFF] = hram_dispatcher;
    p.pages = g_hram_pages;
    // Only the first ten bytes of the image are set; p{} has zeroed the rest.
    std::memcpy(p.hram_image, kRoutine, 10);
    // Bit n accepts entry at FF80 + n. 0x2DF has bits 0 to 4, 6, 7 and 9 set, so offset 1 (FF81)
    // is accepted while offsets 5 and 8 (FF88) are refused.
    p.hram_offsets_mask = 0x2DF;
    return p;
}

struct DispatchMachine {
    TestMachine m;
    // Initialised from m, so it must stay declared after it.
    GBContext* ctx = m.ctx;
    DispatchMachine() {
        quorlin_load_testcart(1);
        ctx->rom_bank = 1;
        // Makes gb_dispatch return after one unit, so each call shows a single decision.
        ctx->single_step = 1;
        // The call list is global and would otherwise carry over from the machine before.
        g_hram_calls.clear();
    }
    // The selected program may be a local of the test body. It is declared before the machine
    // there, so it is still alive when the pointer to it is dropped here.
    ~DispatchMachine() {
        g_qrec.stop();
        quorlin_test_use_program(nullptr);
    }
    // Runs the whole lookup of gb_dispatch with the recorder on. An empty result means that no
    // fallback was taken.
    std::vector<QFallback> dispatch(uint16_t pc) {
        g_qrec.start();
        gb_dispatch(ctx, pc);
        g_qrec.stop();
        return g_qrec.fallbacks;
    }
    // Calls one page dispatcher directly, so neither the selected program's page table nor the
    // HRAM check takes part. The program counter is set by hand because gb_dispatch is not there
    // to do it.
    std::vector<QFallback> page(void (*d)(GBContext*, uint16_t, uint16_t), uint16_t pc, uint16_t bank) {
        ctx->pc = pc;
        g_qrec.start();
        d(ctx, pc, bank);
        g_qrec.stop();
        return g_qrec.fallbacks;
    }
};

using Fallbacks = std::vector<QFallback>;
// With a null page table even 0x0200, which the test cartridge lists, ends as reason 3.
const QuorlinProgram kInterpreterOnlyForTest = {nullptr, {0}, 0, 0, 0, {0}};

}  // namespace

// An expected fallback reads bank, address, reason, compiled bank variants. The reasons are 1 for
// an address not compiled, 2 for a bank not compiled, 3 for a page not compiled and 4 for writable
// HRAM.
TEST(DispatchReasons, GbDispatchFallsBackItselfForPagesWithoutDispatcherAndHram) {
    if (!quorlin_load_testcart(1)) GTEST_SKIP() << "translator test cartridge not built";
    QuorlinProgram hram = make_hram_program();
    struct Case {
        const char* what;
        const QuorlinProgram* program;  // nullptr: the test cartridge's
        bool image_in_hram;
        uint16_t pc;
        Fallbacks expected;
        size_t hram_calls;
    } cases[] = {
        {"page 90 has no dispatcher", nullptr, false, 0x9000, {{0, 0x9000, 3, 0}}, 0},
        {"interpreter-only program", &kInterpreterOnlyForTest, false, 0x0200, {{0, 0x0200, 3, 0}}, 0},
        {"HRAM without the routine image", &hram, false, 0xFF81, {{0, 0xFF81, 4, 0}}, 0},
        {"HRAM with the image, accepted offset", &hram, true, 0xFF81, {}, 1},
        {"HRAM with the image, offset 8 not accepted", &hram, true, 0xFF88, {{0, 0xFF88, 4, 0}}, 0},
        {"FFFF through the page-FF dispatcher", nullptr, false, 0xFFFF, {{0, 0xFFFF, 1, 0}}, 0},
        {"unlisted address of a listed page", nullptr, false, 0x0201, {{0, 0x0201, 1, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DispatchMachine d;
        // The constructor selects no program, so each case has to do so before it dispatches.
        quorlin_test_use_program(c.program ? c.program : Quorlin_program_testcart());
        // 127 bytes are FF80 to FFFE, all of HRAM. Cleared, they cannot match the routine image
        // unless the case copies it in.
        std::memset(d.ctx->hram, 0, 127);
        if (c.image_in_hram) std::memcpy(d.ctx->hram, kRoutine, 10);
        // What the fast paths see through the bus: the routine's bytes, of
        // which those at FF81 and FF88 (C1, FD) are no fast path's.
        std::memcpy(g_qrec.mem + 0xFF80, kRoutine, 10);
        g_qrec.mem[0x9000] = 0xD3;
        // The expected bank is 0 although rom_bank is 1: none of these addresses lies in the
        // switchable area 4000 to 7FFF.
        EXPECT_EQ(d.dispatch(c.pc), c.expected);
        EXPECT_EQ(g_hram_calls.size(), c.hram_calls);
    }
}

TEST(DispatchReasons, HramImageIsComparedThroughTheBusDuringOamDma) {
    QuorlinProgram hram = make_hram_program();
    for (bool dma : {false, true}) {
        SCOPED_TRACE(dma ? "DMA running: bytes through the bus" : "no DMA: HRAM read directly");
        DispatchMachine d;
        quorlin_test_use_program(&hram);
        // The direct copy and the bus disagree; only the one in use decides.
        std::memcpy(d.ctx->hram, kRoutine, 10);
        std::memcpy(g_qrec.mem + 0xFF80, kRoutine, 10);
        // Byte 3 of the image is damaged in the source that must be ignored, at hram[3] or at FF83
        // on the bus. Comparing the wrong source would find a mismatch, so the dispatcher would
        // not be called.
        if (dma) d.ctx->hram[3] ^= 1;
        else g_qrec.mem[0xFF83] ^= 1;
        d.ctx->dma.active = dma;
        EXPECT_TRUE(d.dispatch(0xFF81).empty());
        // An assertion, because the next line reads element 0.
        ASSERT_EQ(g_hram_calls.size(), 1u);
        EXPECT_EQ(g_hram_calls[0], std::make_pair(uint16_t(0xFF81), uint16_t(0)));
        d.ctx->dma.active = 0;
    }
}

// Reason 2 with one variant means that the address is compiled, but under another bank; reason 1
// comes with zero variants. A CALL takes three bytes, so one at 3FFE has its last byte at 4000, in
// the switchable bank, and one at 7FFE reaches 8000.
TEST(DispatchReasons, PageDispatchersListAddressesPerBank) {
    if (!quorlin_load_testcart(1)) GTEST_SKIP() << "translator test cartridge not built";
    struct Case {
        const char* what;
        void (*page)(GBContext*, uint16_t, uint16_t);
        uint16_t pc, bank;
        Fallbacks expected;
    } cases[] = {
        {"listed fixed-area address, bank 0", Quorlin_dispatch_02, 0x0200, 0, {}},
        {"listed fixed-area address under bank 0x20", Quorlin_dispatch_02, 0x0200, 0x20, {{0x20, 0x0200, 2, 1}}},
        {"operand byte: not listed", Quorlin_dispatch_02, 0x0211, 0, {{0, 0x0211, 1, 0}}},
        {"switchable address under another bank", Quorlin_dispatch_40, 0x4000, 3, {{3, 0x4000, 2, 1}}},
        {"CALL across 3FFF/4000 never decoded", Quorlin_dispatch_3f, 0x3FFE, 0, {{0, 0x3FFE, 1, 0}}},
        {"CALL across 7FFF/8000 never decoded", Quorlin_dispatch_7f, 0x7FFE, 1, {{1, 0x7FFE, 1, 0}}},
        {"undefined opcode left to the interpreter", Quorlin_dispatch_10, 0x1000 + 4 * 0xD3, 0,
         {{0, 0x1000 + 4 * 0xD3, 1, 0}}},
        {"FFFF", Quorlin_dispatch_ff, 0xFFFF, 0, {{0, 0xFFFF, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DispatchMachine d;
        EXPECT_EQ(d.page(c.page, c.pc, c.bank), c.expected);
    }
}

TEST(DispatchLoop, StopAndSingleStepBoundTheTurns) {
    if (!quorlin_load_testcart(1)) GTEST_SKIP() << "translator test cartridge not built";
    DispatchMachine d;
    quorlin_test_use_program(Quorlin_program_testcart());
    // Stopped on entry: nothing runs, not even the limit test.
    d.ctx->stopped = 1;
    // The counter is process-wide; it is saved here and put back at the end of the test.
    uint64_t count = tsrt_instruction_count;
    // Count 5 is already past limit 1, so a limit test made on entry would act at once.
    tsrt_instruction_limit = 1;
    tsrt_instruction_count = 5;
    d.dispatch(0x9000);
    EXPECT_TRUE(g_qrec.fallbacks.empty());
    EXPECT_EQ(g_qrec.t, 0u);
    // Zero means no limit.
    tsrt_instruction_limit = 0;
    // With no limit the count is left alone; one unit under single_step.
    d.ctx->stopped = 0;
    d.dispatch(0x0200);
    EXPECT_EQ(tsrt_instruction_count, 5u);
    // 12 cycles are those of the one unit at 0200; a second turn of the loop would add to them.
    EXPECT_EQ(g_qrec.t, 12u);
    tsrt_instruction_count = count;
}

// The limit stops the machine before the unit (the line is written once);
// main then ends the run through its end-of-run steps.
TEST(DispatchLoop, InstructionLimitStopsBeforeTheUnit) {
    DispatchMachine d;
    // A count equal to the limit is already enough to stop.
    tsrt_instruction_limit = 5;
    tsrt_instruction_count = 5;
    testing::internal::CaptureStderr();
    d.dispatch(0x9000);
    // Without this the second call would return because the machine is stopped and would never
    // reach the limit test, so it could not show that the line is printed only once.
    d.ctx->stopped = 0;
    d.dispatch(0x9000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LIMIT] Reached instruction limit 5\n");
    EXPECT_TRUE(g_qrec.fallbacks.empty());
    EXPECT_EQ(g_qrec.t, 0u);
    EXPECT_EQ(d.ctx->stopped, 1);
    EXPECT_EQ(tsrt_instruction_limit_reached, 1);
    // All three are process-wide. Left as they are, a count of 5 against a limit of 5 would stop
    // the dispatch loop in later tests too.
    tsrt_instruction_limit_reached = 0;
    tsrt_instruction_limit = 0;
    tsrt_instruction_count = 0;
}
