// Native fast paths: what each of the three probes takes, the effect and
// T-cycles of every instruction they perform, their address and OAM-DMA
// bounds, and the OAM-DMA wait routine as one lump.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpu_test_machine.h"
#include "fast_paths.h"
#include "interpreter.h"
#include "serial_output.h"
#include "tick.h"

namespace {

// Gives the probe tests one fixed starting point. The tables below count on A=12, HL=C200, SP=DFF0
// and clear flags after registers(), and on (C) meaning FF80. Clearing the DMA state and the cycle
// budget keeps a case that sets them from changing the next one.
struct Machine : TestMachine {
    void registers() {
        quiet_processor();
        ctx->b = 0x01; ctx->c = 0x80;
        ctx->d = 0x03; ctx->e = 0x04;
        std::memset(&ctx->dma, 0, sizeof ctx->dma);
        ctx->run_cycle_budget = 0;
    }
};

using Probe = bool (*)(GBContext*, uint16_t);

// The register file and flags as one comparable value.
std::vector<uint8_t> snapshot(const GBContext* c) {
    std::vector<uint8_t> v(reinterpret_cast<const uint8_t*>(c), reinterpret_cast<const uint8_t*>(c) + 12);
    for (uint8_t b : {c->f_z, c->f_n, c->f_h, c->f_c, c->ime, c->ime_pending, c->stopped}) v.push_back(b);
    return v;
}

// One instruction and its expected effect. setup changes the state left by registers(), cycles is
// the exact T-cycle cost, and check gets the address the code ran at so that it can test a
// relative PC or a pushed return address.
struct StubCase {
    const char* name;
    std::vector<uint8_t> code;
    std::function<void(GBContext*)> setup;
    uint32_t cycles;
    std::function<void(GBContext*, uint16_t at)> check;
};

// Runs each case from a fresh register state. The code is placed after setup, and the cycle
// counter is read last before the probe, so nothing done in preparation is counted. A declined
// instruction fails the ASSERT, which leaves this function but not the calling test: the remaining
// cases at this address are skipped, while the caller goes on to its next address.
void run_cases(Machine& m, Probe probe, uint16_t at, const std::vector<StubCase>& cases) {
    for (const StubCase& k : cases) {
        SCOPED_TRACE(k.name);
        m.registers();
        k.setup(m.ctx);
        m.poke(at, k.code);
        m.ctx->pc = at;
        uint32_t before = m.ctx->cycles;
        ASSERT_TRUE(probe(m.ctx, at));
        EXPECT_EQ(m.ctx->cycles - before, k.cycles);
        k.check(m.ctx, at);
    }
}

auto none = [](GBContext*) {};
// Expects PC at a distance from the instruction, wrapped to 16 bits. JR with operand FE gives
// offset 0, since the displacement -2 counts from the end of the two-byte instruction; operand 10
// gives 2 + 10 = 12 hex.
auto pc_is = [](int offset) {
    return [offset](GBContext* c, uint16_t at) { EXPECT_EQ(c->pc, (uint16_t)(at + offset)); };
};
auto pc_abs = [](uint16_t target) { return [target](GBContext* c, uint16_t) { EXPECT_EQ(c->pc, target); }; };

// Control flow both probes perform the same way.
std::vector<StubCase> shared_control_flow() {
    // Flags start clear, so NZ and NC are taken and Z and C are not unless setup says otherwise.
    // Taken and untaken forms differ in cost: JR 12 or 8, JP 16 or 12, CALL 24 or 12, RET cc 20 or
    // 8. A taken RET cc also costs 4 more than the plain RET at 16.
    return {
        {"NOP", {0x00}, none, 4, pc_is(1)},
        {"JR e", {0x18, 0xFE}, none, 12, pc_is(0)},
        {"JR NZ taken", {0x20, 0x02}, none, 12, pc_is(4)},
        {"JR Z not taken", {0x28, 0x02}, none, 8, pc_is(2)},
        {"JR NC taken", {0x30, 0x10}, none, 12, pc_is(0x12)},
        {"JR C not taken", {0x38, 0x10}, none, 8, pc_is(2)},
        {"JP nn", {0xC3, 0x34, 0x12}, none, 16, pc_abs(0x1234)},
        {"JP Z,nn taken", {0xCA, 0x34, 0x12}, [](GBContext* c) { c->f_z = 1; }, 16, pc_abs(0x1234)},
        {"JP NZ,nn not taken", {0xC2, 0x34, 0x12}, [](GBContext* c) { c->f_z = 1; }, 12, pc_is(3)},
        {"CALL nn", {0xCD, 0x34, 0x12}, none, 24,
         [](GBContext* c, uint16_t at) {
             EXPECT_EQ(c->pc, 0x1234);
             // The push moves SP from DFF0 to DFEE, with the high byte of the return address at
             // the higher location. From C400 the return address is C403, so DFEF holds C4 and
             // DFEE holds 03.
             EXPECT_EQ(c->sp, 0xDFEE);
             EXPECT_EQ(tsrt_read8_impl(c, 0xDFEF, false), (uint8_t)((at + 3) >> 8));
             EXPECT_EQ(tsrt_read8_impl(c, 0xDFEE, false), (uint8_t)(at + 3));
         }},
        {"CALL C,nn taken", {0xDC, 0x34, 0x12}, [](GBContext* c) { c->f_c = 1; }, 24, pc_abs(0x1234)},
        {"CALL NC,nn not taken", {0xD4, 0x34, 0x12}, [](GBContext* c) { c->f_c = 1; }, 12, pc_is(3)},
        {"RET", {0xC9}, [](GBContext* c) { tsrt_write8_impl(c, 0xDFF0, 0x78, false); tsrt_write8_impl(c, 0xDFF1, 0x56, false); },
         16, pc_abs(0x5678)},
        {"RET NZ taken", {0xC0}, [](GBContext* c) { tsrt_write8_impl(c, 0xDFF0, 0x78, false); tsrt_write8_impl(c, 0xDFF1, 0x56, false); },
         20, pc_abs(0x5678)},
        {"RET Z not taken", {0xC8}, none, 8, pc_is(1)},
        {"RETI", {0xD9}, [](GBContext* c) { tsrt_write8_impl(c, 0xDFF0, 0x78, false); tsrt_write8_impl(c, 0xDFF1, 0x56, false); },
         16, [](GBContext* c, uint16_t) { EXPECT_EQ(c->pc, 0x5678); EXPECT_EQ(c->ime, 1); }},
        {"JP (HL)", {0xE9}, none, 4, pc_abs(0xC200)},
    };
}

// The RAM probe performs the shared control flow in work RAM and in HRAM.
TEST(RamFastPath, PerformsControlFlow) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    // E400 is the echo of C400 on the Game Boy bus. The relative checks require PC to stay in the
    // echo range there instead of being folded back to C400.
    for (uint16_t at : {(uint16_t)0xC400, (uint16_t)0xE400, (uint16_t)0xFF90}) {
        SCOPED_TRACE(at);
        run_cases(m, tsrt_try_execute_ram_stub, at, shared_control_flow());
    }
}

TEST(RamFastPath, PerformsItsDataInstructions) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    auto a_is = [](uint8_t v) { return [v](GBContext* c, uint16_t) { EXPECT_EQ(c->a, v); }; };
    // Takes the expected flags in the order Z, N, H, C. The cases start some instructions with
    // carry set to tell "leaves C alone", as INC and DEC do, from "clears C", as XOR and OR do.
    auto flags = [](int z, int n, int h, int c_) {
        return [=](GBContext* c, uint16_t) {
            EXPECT_EQ(c->f_z, z); EXPECT_EQ(c->f_n, n); EXPECT_EQ(c->f_h, h); EXPECT_EQ(c->f_c, c_);
        };
    };
    // Joins two checks into one. Both are captured by value, because the returned function
    // outlives the arguments it was built from.
    auto both = [](std::function<void(GBContext*, uint16_t)> x, std::function<void(GBContext*, uint16_t)> y) {
        return [=](GBContext* c, uint16_t at) { x(c, at); y(c, at); };
    };
    auto mem_is = [](uint16_t address, uint8_t v) {
        return [=](GBContext* c, uint16_t) { EXPECT_EQ(tsrt_read8_impl(c, address, false), v); };
    };
    // The operands sit on edges. INC 0F to 10 and DEC 10 to 0F cross the low nibble and set H; CP
    // 13 against A=12 borrows from both nibbles, setting H and C. LD (HL-),A takes HL from C200 to
    // C1FF, so H shows the borrow. ADD SP,1 from 00FF carries out of bits 3 and 7 of the low byte,
    // and LD HL,SP-2 from 1000 gives 0FFE.
    const std::vector<StubCase> cases = {
        {"INC B", {0x04}, [](GBContext* c) { c->b = 0x0F; c->f_c = 1; }, 4,
         both([](GBContext* c, uint16_t) { EXPECT_EQ(c->b, 0x10); }, flags(0, 0, 1, 1))},
        {"INC C", {0x0C}, [](GBContext* c) { c->c = 0xFF; }, 4,
         both([](GBContext* c, uint16_t) { EXPECT_EQ(c->c, 0x00); }, flags(1, 0, 1, 0))},
        {"INC D", {0x14}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->d, 0x04); }},
        {"INC E", {0x1C}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->e, 0x05); }},
        {"INC H", {0x24}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->h, 0xC3); }},
        {"INC L", {0x2C}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->l, 0x01); }},
        {"INC A", {0x3C}, none, 4, both(a_is(0x13), pc_is(1))},
        {"DEC B", {0x05}, [](GBContext* c) { c->b = 0x10; c->f_c = 1; }, 4,
         both([](GBContext* c, uint16_t) { EXPECT_EQ(c->b, 0x0F); }, flags(0, 1, 1, 1))},
        {"DEC C", {0x0D}, [](GBContext* c) { c->c = 0x01; }, 4,
         both([](GBContext* c, uint16_t) { EXPECT_EQ(c->c, 0x00); }, flags(1, 1, 0, 0))},
        {"DEC D", {0x15}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->d, 0x02); }},
        {"DEC E", {0x1D}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->e, 0x03); }},
        {"DEC H", {0x25}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->h, 0xC1); }},
        {"DEC L", {0x2D}, none, 4, [](GBContext* c, uint16_t) { EXPECT_EQ(c->l, 0xFF); }},
        {"DEC A", {0x3D}, none, 4, a_is(0x11)},
        {"LD B,n", {0x06, 0x77}, none, 8, both([](GBContext* c, uint16_t) { EXPECT_EQ(c->b, 0x77); }, pc_is(2))},
        {"LD C,n", {0x0E, 0x77}, none, 8, [](GBContext* c, uint16_t) { EXPECT_EQ(c->c, 0x77); }},
        {"LD D,n", {0x16, 0x77}, none, 8, [](GBContext* c, uint16_t) { EXPECT_EQ(c->d, 0x77); }},
        {"LD E,n", {0x1E, 0x77}, none, 8, [](GBContext* c, uint16_t) { EXPECT_EQ(c->e, 0x77); }},
        {"LD H,n", {0x26, 0x77}, none, 8, [](GBContext* c, uint16_t) { EXPECT_EQ(c->h, 0x77); }},
        {"LD L,n", {0x2E, 0x77}, none, 8, [](GBContext* c, uint16_t) { EXPECT_EQ(c->l, 0x77); }},
        {"LD A,n", {0x3E, 0x77}, none, 8, a_is(0x77)},
        {"LD (HL+),A", {0x22}, none, 8,
         both(mem_is(0xC200, 0x12), [](GBContext* c, uint16_t at) { EXPECT_EQ(c->l, 0x01); EXPECT_EQ(c->pc, at + 1); })},
        {"LD (HL-),A", {0x32}, none, 8, both(mem_is(0xC200, 0x12), [](GBContext* c, uint16_t) { EXPECT_EQ(c->h, 0xC1); })},
        {"LD A,(HL+)", {0x2A}, [](GBContext* c) { tsrt_write8_impl(c, 0xC200, 0x99, false); }, 8,
         both(a_is(0x99), [](GBContext* c, uint16_t) { EXPECT_EQ(c->l, 0x01); })},
        {"LD A,(HL-)", {0x3A}, [](GBContext* c) { tsrt_write8_impl(c, 0xC200, 0x98, false); }, 8,
         both(a_is(0x98), [](GBContext* c, uint16_t) { EXPECT_EQ(c->l, 0xFF); })},
        {"LD (HL),A", {0x77}, none, 8, both(mem_is(0xC200, 0x12), pc_is(1))},
        {"LD A,(HL)", {0x7E}, [](GBContext* c) { tsrt_write8_impl(c, 0xC200, 0x97, false); }, 8, both(a_is(0x97), pc_is(1))},
        {"XOR A", {0xAF}, [](GBContext* c) { c->f_c = 1; }, 4, both(a_is(0), flags(1, 0, 0, 0))},
        {"AND n", {0xE6, 0x10}, none, 8, both(a_is(0x10), flags(0, 0, 1, 0))},
        {"XOR n", {0xEE, 0x12}, none, 8, both(a_is(0), flags(1, 0, 0, 0))},
        {"OR n", {0xF6, 0x01}, [](GBContext* c) { c->f_c = 1; }, 8, both(a_is(0x13), flags(0, 0, 0, 0))},
        {"CP n below", {0xFE, 0x13}, none, 8, both(a_is(0x12), flags(0, 1, 1, 1))},
        {"CP n equal", {0xFE, 0x12}, none, 8, both(a_is(0x12), flags(1, 1, 0, 0))},
        {"JP NC,nn taken", {0xD2, 0x00, 0x40}, none, 16, pc_abs(0x4000)},
        {"JP C,nn not taken", {0xDA, 0x00, 0x40}, none, 12, pc_is(3)},
        {"LDH (n),A", {0xE0, 0x85}, none, 12, both(mem_is(0xFF85, 0x12), pc_is(2))},
        {"LDH A,(n)", {0xF0, 0x86}, [](GBContext* c) { tsrt_write8_impl(c, 0xFF86, 0x55, false); }, 12,
         both(a_is(0x55), pc_is(2))},
        {"LD (C),A", {0xE2}, none, 8, both(mem_is(0xFF80, 0x12), pc_is(1))},
        {"LD A,(C)", {0xF2}, [](GBContext* c) { tsrt_write8_impl(c, 0xFF80, 0x56, false); }, 8, both(a_is(0x56), pc_is(1))},
        {"LD (nn),A", {0xEA, 0x10, 0xC3}, none, 16, both(mem_is(0xC310, 0x12), pc_is(3))},
        {"LD A,(nn)", {0xFA, 0x11, 0xC3}, [](GBContext* c) { tsrt_write8_impl(c, 0xC311, 0x57, false); }, 16,
         both(a_is(0x57), pc_is(3))},
        {"ADD SP,e", {0xE8, 0x01}, [](GBContext* c) { c->sp = 0x00FF; }, 16,
         [](GBContext* c, uint16_t at) { EXPECT_EQ(c->sp, 0x0100); EXPECT_EQ(c->f_h, 1); EXPECT_EQ(c->f_c, 1); EXPECT_EQ(c->pc, at + 2); }},
        {"LD HL,SP+e", {0xF8, 0xFE}, [](GBContext* c) { c->sp = 0x1000; }, 12,
         [](GBContext* c, uint16_t at) { EXPECT_EQ(c->h, 0x0F); EXPECT_EQ(c->l, 0xFE); EXPECT_EQ(c->pc, at + 2); }},
    };
    // Both places are clear of the data the cases touch: C200, C310 and C311 in work RAM, and
    // FF80, FF85 and FF86 in HRAM. A store therefore cannot overwrite the instruction under test.
    for (uint16_t at : {(uint16_t)0xC400, (uint16_t)0xFFA0}) {
        SCOPED_TRACE(at);
        run_cases(m, tsrt_try_execute_ram_stub, at, cases);
    }
}

// What the RAM probe declines leaves the machine as it was.
TEST(RamFastPath, DeclinesOtherInstructionsAndPlaces) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        uint16_t at;
        std::vector<uint8_t> code;
        bool dma;
    };
    // The entries near FFFE are instructions the probe takes elsewhere, declined here because an
    // operand would lie at FFFF or beyond. CALL at FFFD has its second operand byte at FFFF; JP cc
    // at FFFE has its operands at FFFF and 0000. The unconditional JP at FFFE is the exception and
    // has its own test below.
    const Case cases[] = {
        {"RST", 0xC400, {0xFF}, false},      {"PUSH BC", 0xC400, {0xC5}, false},
        {"POP BC", 0xC400, {0xC1}, false},   {"DI", 0xC400, {0xF3}, false},
        {"EI", 0xC400, {0xFB}, false},       {"HALT", 0xC400, {0x76}, false},
        {"STOP", 0xC400, {0x10, 0x00}, false}, {"ADD A,B", 0xC400, {0x80}, false},
        {"LD A,B", 0xC400, {0x78}, false},   {"CB prefix", 0xC400, {0xCB, 0x00}, false},
        {"INC (HL)", 0xC400, {0x34}, false}, {"LD (HL),n", 0xC400, {0x36, 0x00}, false},
        {"NOP in video RAM", 0x8400, {0x00}, false}, {"NOP in OAM", 0xFE00, {0x00}, false},
        {"NOP in work RAM during OAM DMA", 0xC400, {0x00}, true},
        {"JP cc,nn at FFFE", 0xFFFE, {0xC2}, false}, {"LD (nn),A at FFFE", 0xFFFE, {0xEA}, false},
        {"LD A,(nn) at FFFE", 0xFFFE, {0xFA}, false}, {"CALL nn at FFFD", 0xFFFD, {0xCD, 0x00}, false},
        {"CALL nn at FFFE", 0xFFFE, {0xCD}, false}, {"CALL cc,nn at FFFD", 0xFFFD, {0xC4, 0x00}, false},
        {"FFFF", 0xFFFF, {0x00}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        m.registers();
        m.poke(k.at, k.code);
        // Set for each case after registers() has cleared the DMA state. The NOP used with it is
        // one the probe takes at the same address when no DMA runs, so the refusal comes from the
        // DMA alone.
        ctx->dma.active = k.dma ? 1 : 0;
        ctx->pc = 0x1234;
        std::vector<uint8_t> before = snapshot(ctx);
        uint32_t cycles = ctx->cycles;
        EXPECT_FALSE(tsrt_try_execute_ram_stub(ctx, k.at));
        EXPECT_EQ(snapshot(ctx), before);
        EXPECT_EQ(ctx->cycles, cycles);
    }
    // A null context is declined by all three probes, even at an address that each of them would
    // otherwise consider.
    EXPECT_FALSE(tsrt_try_execute_ram_stub(nullptr, 0xC000));
    EXPECT_FALSE(tsrt_try_execute_highmem_stub(nullptr, 0xFF00));
    EXPECT_FALSE(tsrt_try_execute_hram_stub(nullptr, 0xFF80));
}

// HRAM stays reachable during OAM DMA, so code there still runs.
TEST(RamFastPath, HramRunsDuringOamDma) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    m.registers();
    m.poke(0xFF90, {0x3C});
    // The same flag makes the probe decline a NOP at C400 in the test above, so the DMA check has
    // to depend on the address. INC A then takes A from 12 to 13.
    m.ctx->dma.active = 1;
    EXPECT_TRUE(tsrt_try_execute_ram_stub(m.ctx, 0xFF90));
    EXPECT_EQ(m.ctx->a, 0x13);
}

TEST(RamFastPath, JpAtFffeReadsItsOperandAcrossTheWrap) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    m.registers();
    m.poke(0xFFFE, {0xC3});
    m.ctx->io[0x80] = 0x34;  // IE holds the low operand byte
    // The operand address wraps from FFFF to 0000, so the high byte is whatever the bus shows at
    // 0000. It is read here instead of being assumed: were it 31, the jump would go to 3134.
    uint8_t high = m.peek(0x0000);
    ASSERT_TRUE(tsrt_try_execute_ram_stub(m.ctx, 0xFFFE));
    EXPECT_EQ(m.ctx->pc, (uint16_t)((high << 8) | 0x34));
}

TEST(RamFastPath, TestBreakpointOnLdBb) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    uint8_t saved = tsrt_test_breakpoint_enabled;
    // LD B,B costs 4 T-cycles and advances PC by one whatever the switch says. Just the value 1
    // raises stopped; 2 is nonzero yet must not. The round with 2 follows the one that stopped, so
    // it also needs registers() to clear that flag.
    for (uint8_t sw : {0, 1, 2}) {
        m.registers();
        tsrt_test_breakpoint_enabled = sw;
        m.poke(0xC400, {0x40});
        uint32_t before = m.ctx->cycles;
        ASSERT_TRUE(tsrt_try_execute_ram_stub(m.ctx, 0xC400));
        EXPECT_EQ(m.ctx->cycles - before, 4u);
        EXPECT_EQ(m.ctx->pc, 0xC401);
        EXPECT_EQ(m.ctx->stopped, sw == 1 ? 1 : 0) << "switch " << (int)sw;
    }
    tsrt_test_breakpoint_enabled = saved;
}

// The I/O page: code placed in TIMA/TMA, which store any byte (timer off).
TEST(HighMemoryFastPath, PerformsItsInstructions) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        uint8_t op, operand;
        std::function<void(GBContext*)> setup;
        uint32_t cycles;
        std::function<void(GBContext*)> check;
    };
    // The expected PCs count from FF05: JR with 10 lands on FF05 + 2 + 10 = FF17, and JR with FE
    // lands back on FF05. RST pushes FF06, the address after its single byte, so the low byte at
    // DFEE is 06. The test does not set PC itself, so these results follow from the address passed
    // to the probe.
    const Case cases[] = {
        {"NOP", 0x00, 0x00, none, 4, [](GBContext* c) { EXPECT_EQ(c->pc, 0xFF06); }},
        {"JR e", 0x18, 0x10, none, 12, [](GBContext* c) { EXPECT_EQ(c->pc, 0xFF17); }},
        {"JR NZ not taken", 0x20, 0x10, [](GBContext* c) { c->f_z = 1; }, 8, [](GBContext* c) { EXPECT_EQ(c->pc, 0xFF07); }},
        {"JR C taken", 0x38, 0xFE, [](GBContext* c) { c->f_c = 1; }, 12, [](GBContext* c) { EXPECT_EQ(c->pc, 0xFF05); }},
        {"RET", 0xC9, 0x00, [](GBContext* c) { tsrt_write8_impl(c, 0xDFF0, 0x50, false); tsrt_write8_impl(c, 0xDFF1, 0x01, false); },
         16, [](GBContext* c) { EXPECT_EQ(c->pc, 0x0150); }},
        {"RET NC not taken", 0xD0, 0x00, [](GBContext* c) { c->f_c = 1; }, 8, [](GBContext* c) { EXPECT_EQ(c->pc, 0xFF06); }},
        {"RETI", 0xD9, 0x00, [](GBContext* c) { tsrt_write8_impl(c, 0xDFF0, 0x50, false); tsrt_write8_impl(c, 0xDFF1, 0x01, false); },
         16, [](GBContext* c) { EXPECT_EQ(c->pc, 0x0150); EXPECT_EQ(c->ime, 1); }},
        {"RST 38", 0xFF, 0x00, none, 16,
         [](GBContext* c) { EXPECT_EQ(c->pc, 0x0038); EXPECT_EQ(tsrt_read8_impl(c, 0xDFEE, false), 0x06); }},
        {"RST 08", 0xCF, 0x00, none, 16, [](GBContext* c) { EXPECT_EQ(c->pc, 0x0008); }},
        {"JP (HL)", 0xE9, 0x00, none, 4, [](GBContext* c) { EXPECT_EQ(c->pc, 0xC200); }},
        {"DI", 0xF3, 0x00, [](GBContext* c) { c->ime = 1; }, 4, [](GBContext* c) { EXPECT_EQ(c->ime, 0); EXPECT_EQ(c->pc, 0xFF06); }},
        // EI commits at the end of its own 4 T-cycles: the tick's yield test
        // before the commit must not see the new IME.
        {"EI", 0xFB, 0x00, [](GBContext* c) { c->io[0x80] = 1; c->io[0x0F] = 1; }, 4,
         [](GBContext* c) { EXPECT_EQ(c->ime, 1); EXPECT_EQ(c->stopped, 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        m.registers();
        k.setup(ctx);
        // TAC is cleared before the opcode goes into TIMA, because a running timer could count
        // TIMA up and change the instruction. TIMA at FF05 holds the opcode and TMA at FF06 the
        // operand.
        ctx->io[0x07] = 0;
        ctx->io[0x05] = k.op;
        ctx->io[0x06] = k.operand;
        uint32_t before = ctx->cycles;
        ASSERT_TRUE(tsrt_try_execute_highmem_stub(ctx, 0xFF05));
        EXPECT_EQ(ctx->cycles - before, k.cycles);
        k.check(ctx);
    }
    // Three-byte forms: the high operand byte comes from TAC as the bus shows it.
    const uint8_t three[] = {0xC3, 0xC2, 0xCD, 0xC4};
    // Two jumps and two calls. The conditional ones, C2 and C4, test NZ and are taken because Z is
    // clear after registers(), so they cost the same as their unconditional forms: 16 T-cycles for
    // a jump, 24 for a call.
    for (uint8_t op : three) {
        m.registers();
        ctx->io[0x05] = op;
        ctx->io[0x06] = 0x21;
        ctx->io[0x07] = 0x00;
        // The target is built from a bus read of TAC, not from the stored 00, since unused
        // register bits can read back as ones. If the bus shows F8, the target is F821.
        uint16_t nn = (uint16_t)((m.peek(0xFF07) << 8) | 0x21);
        uint32_t before = ctx->cycles;
        ASSERT_TRUE(tsrt_try_execute_highmem_stub(ctx, 0xFF05));
        EXPECT_EQ(ctx->cycles - before, op == 0xC3 || op == 0xC2 ? 16u : 24u) << std::hex << (int)op;
        EXPECT_EQ(ctx->pc, nn) << std::hex << (int)op;
    }
}

TEST(HighMemoryFastPath, DeclinesOutsideItsPageDuringDmaAndOtherOpcodes) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    m.registers();
    // A NOP is an instruction this probe takes at FF05, so the refusals that follow come from the
    // DMA and from the address. FF80 is the first byte past the I/O page.
    ctx->io[0x05] = 0x00;
    ctx->dma.active = 1;
    EXPECT_FALSE(tsrt_try_execute_highmem_stub(ctx, 0xFF05));
    ctx->dma.active = 0;
    m.poke(0xFF80, {0x00});
    m.poke(0xC000, {0x00});
    EXPECT_FALSE(tsrt_try_execute_highmem_stub(ctx, 0xFF80));
    EXPECT_FALSE(tsrt_try_execute_highmem_stub(ctx, 0xC000));
    // Several of these, such as INC A, LD A,n, XOR A, LDH (n),A and LD B,B, are taken by the RAM
    // probe, so the two probes must not share one opcode list. The registers need no reset between
    // rounds, because a declined opcode changes nothing.
    for (uint8_t op : {0x3C, 0x3E, 0x76, 0xC5, 0xAF, 0xE0, 0xCB, 0x10, 0x40}) {
        ctx->io[0x05] = op;
        std::vector<uint8_t> before = snapshot(ctx);
        uint32_t cycles = ctx->cycles;
        EXPECT_FALSE(tsrt_try_execute_highmem_stub(ctx, 0xFF05)) << std::hex << (int)op;
        EXPECT_EQ(snapshot(ctx), before);
        EXPECT_EQ(ctx->cycles, cycles);
    }
}

TEST(FastPathHelpers, ConditionIndex) {
    Machine m;
    GBContext* ctx = m.ctx;
    struct Case {
        uint8_t z, c, cc;
        bool want;
    };
    // The index follows the condition field of the opcodes: 0 NZ, 1 Z, 2 NC, 3 C. Anything above 3
    // is false whatever the flags. The last case for index 3 sets Z with carry clear, which shows
    // that the wrong flag is not consulted.
    const Case cases[] = {
        {0, 0, 0, true}, {1, 0, 0, false}, {1, 0, 1, true}, {0, 0, 1, false},
        {0, 0, 2, true}, {0, 1, 2, false}, {0, 1, 3, true}, {1, 0, 3, false},
        {0, 0, 4, false}, {1, 1, 4, false}, {1, 1, 255, false},
    };
    for (const Case& k : cases) {
        ctx->f_z = k.z;
        ctx->f_c = k.c;
        EXPECT_EQ(tsrt_condition_true(ctx, k.cc), k.want) << "cc " << (int)k.cc << " z " << (int)k.z << " c " << (int)k.c;
    }
}

TEST(FastPathHelpers, MatchHramBytesBounds) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    const uint8_t pattern[4] = {0x3D, 0x20, 0xFD, 0xC9};
    const uint8_t tail[3] = {0x20, 0xFD, 0xC9};
    m.poke(0xFF80, {0x3D, 0x20, 0xFD, 0xC9});
    m.poke(0xFFF0, {0x3D, 0x20, 0xFD, 0xC9});
    // Together with IE this puts 3D 3D 20 FD C9 at FFFB to FFFF. The full pattern is thus present
    // from FFFC and the tail from FFFD, each ending on FFFF, so a refusal there can come only from
    // the bound and not from the bytes.
    m.poke(0xFFFB, {0x3D, 0x3D, 0x20, 0xFD});
    m.ctx->io[0x80] = 0xC9;  // IE holds the last byte at FFFF
    m.poke(0xC000, {0x3D, 0x20, 0xFD, 0xC9});
    struct Case {
        uint16_t address;
        const uint8_t* pattern;
        size_t length;
        bool want;
    };
    // A match must lie wholly within FF80 to FFFE. From FFFC, three bytes end on FFFE and match,
    // while four would reach FFFF and do not. C000 holds the right bytes outside HRAM; FF81 and
    // the tail at FFFC are in range but hold other bytes.
    const Case cases[] = {
        {0xFF80, pattern, 4, true},  {0xFFF0, pattern, 4, true},  {0xFFFC, pattern, 4, false},
        {0xFFFC, pattern, 3, true},  {0xFFFD, tail, 3, false},    {0xFFFC, tail, 3, false},
        {0xC000, pattern, 4, false}, {0xFF7F, pattern, 4, false}, {0xFF80, nullptr, 4, false},
        {0xFF81, pattern, 4, false}, {0xFFFF, pattern, 1, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(tsrt_match_hram_bytes(m.ctx, k.address, k.pattern, k.length), k.want)
            << std::hex << k.address << " length " << k.length;
    EXPECT_FALSE(tsrt_match_hram_bytes(nullptr, 0xFF80, pattern, 4));
}

TEST(FastPathHelpers, FinalAccessesTickAroundTheAccess) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    ctx->div_counter = 0x1234;
    // Writing DIV resets the divider counter, so its final value tells when the write took place.
    // A result of 1 means that 11 of the 12 T-cycles passed before the write and one after it.
    tsrt_stub_final_write8(ctx, 0xFF04, 0, 12);
    EXPECT_EQ(ctx->div_counter, 1);
    for (int late = 0; late < 2; late++) {
        // DIV is the high byte of the counter, so this finds the T-cycle of the read. Starting at
        // F1, 15 T-cycles reach 100 and DIV reads 1; starting at F0 they reach only FF and it
        // reads 0. The read therefore comes after 15 of the 16 T-cycles.
        ctx->div_counter = (uint16_t)(0x100 - 15 - late);
        EXPECT_EQ(tsrt_stub_final_read8(ctx, 0xFF04, 16), late ? 0 : 1);
    }
}

// --- The OAM-DMA wait routine ---------------------------------------------

constexpr uint8_t kRoutine[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// entry and placed differ when PC comes in partway through the routine. lump leaves out the 16
// T-cycles of the RET, because the test checks both a run that returns and one that stops just
// before it.
struct RoutineCase {
    const char* name;
    uint16_t entry;      // where PC enters
    uint16_t placed;     // where the 8-byte routine is placed
    uint8_t a;
    uint32_t lump;       // T-cycles before the RET
    uint16_t ret_at;
};

TEST(OamDmaWaitRoutine, RunsAsOneLumpFromEachEntry) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // The loop costs 16 T-cycles a pass and 12 for the last one. A=3 gives 2 * 16 + 12 = 44. A=0
    // wraps to FF on the first DEC and makes 256 passes, hence 255 * 16 + 12. The delay entry
    // reloads A, so its starting 05 does not matter. At FFF7 the RET lies on FFFE, the last
    // address allowed.
    const RoutineCase cases[] = {
        {"full routine", 0xFF80, 0xFF80, 0xC0, 656, 0xFF87},
        {"delay entry", 0xFF82, 0xFF80, 0x05, 8 + 624 + 12, 0xFF87},
        {"loop entry A=1", 0xFF84, 0xFF80, 0x01, 12, 0xFF87},
        {"loop entry A=0", 0xFF84, 0xFF80, 0x00, 16 * 255 + 12, 0xFF87},
        {"loop entry A=3", 0xFF84, 0xFF80, 0x03, 16 * 2 + 12, 0xFF87},
        {"full routine at FFF7", 0xFFF7, 0xFFF7, 0xC0, 656, 0xFFFE},
    };
    for (const RoutineCase& k : cases) {
        SCOPED_TRACE(k.name);
        m.registers();
        std::vector<uint8_t> bytes(kRoutine, kRoutine + sizeof kRoutine);
        m.poke(k.placed, bytes);
        // Fills the 160 bytes that a DMA from page C0 copies. The values differ from one another,
        // so a shifted or partial copy shows up in OAM.
        for (int i = 0; i < 0xA0; i++) tsrt_write8_impl(ctx, (uint16_t)(0xC000 + i), (uint8_t)(i ^ 0x5A), false);
        ctx->a = k.a;
        // DEC does not touch carry, so the lump must leave it set. The other flags come from the
        // last DEC, which takes A from 1 to 0: Z and N set, H clear.
        ctx->f_c = 1;
        ctx->sp = 0xDFF0;
        tsrt_write8_impl(ctx, 0xDFF0, 0x34, false);
        tsrt_write8_impl(ctx, 0xDFF1, 0x12, false);
        ctx->run_cycle_budget = 0;
        uint32_t before = ctx->cycles;
        ASSERT_TRUE(tsrt_try_execute_hram_stub(ctx, k.entry));
        // With a budget of 0 the run is not interrupted, so the RET follows in the same call. It
        // adds 16 T-cycles, pops 1234 and leaves SP at DFF2.
        EXPECT_EQ(ctx->cycles - before, k.lump + 16);
        EXPECT_EQ(ctx->pc, 0x1234);
        EXPECT_EQ(ctx->sp, 0xDFF2);
        EXPECT_EQ(ctx->a, 0);
        EXPECT_EQ(ctx->f_z, 1);
        EXPECT_EQ(ctx->f_n, 1);
        EXPECT_EQ(ctx->f_h, 0);
        EXPECT_EQ(ctx->f_c, 1);
        if (k.entry == k.placed) {
            // The DMA from C000 started before the lump and finished inside it.
            EXPECT_EQ(ctx->dma.active, 0);
            for (int i = 0; i < 0xA0; i++) ASSERT_EQ(ctx->oam[i], (uint8_t)(i ^ 0x5A)) << "OAM byte " << i;
        }
        // The lump stops with PC on the RET when the tick raises `stopped`.
        m.registers();
        m.poke(k.placed, bytes);
        ctx->a = k.a;
        ctx->run_start_cycles = ctx->cycles;
        // A budget of 4 is smaller than the shortest lump, 12, so the tick asks to stop in each
        // case. The lump is still spent in full, but the RET is not performed: PC rests on it and
        // SP keeps DFF0, so the caller can resume there.
        ctx->run_cycle_budget = 4;
        before = ctx->cycles;
        ASSERT_TRUE(tsrt_try_execute_hram_stub(ctx, k.entry));
        EXPECT_EQ(ctx->cycles - before, k.lump);
        EXPECT_EQ(ctx->stopped, 1);
        EXPECT_EQ(ctx->pc, k.ret_at);
        EXPECT_EQ(ctx->sp, 0xDFF0);
        ctx->run_cycle_budget = 0;
    }
}

TEST(OamDmaWaitRoutine, WritesTheDmaRegisterBeforeAnyTCyclePasses) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    m.registers();
    std::vector<uint8_t> bytes(kRoutine, kRoutine + sizeof kRoutine);
    m.poke(0xFF80, bytes);
    // The source runs down from A0, so the first OAM byte must be A0 and the last, number 159,
    // must be 01. Checking the two ends shows that the copy went through to its last byte.
    for (int i = 0; i < 0xA0; i++) tsrt_write8_impl(ctx, (uint16_t)(0xC000 + i), (uint8_t)(0xA0 - i), false);
    ctx->a = 0xC0;
    uint32_t start = ctx->cycles;
    // Stop at once: the lump is spent, the RET not.
    ctx->run_start_cycles = start;
    ctx->run_cycle_budget = 1;
    // Calls the wait loop directly, without the probe's recognition step. The OAM copy takes 160 *
    // 4 = 640 T-cycles, which leaves little room in a lump of 656: the transfer can finish inside
    // it only if the register write comes first.
    tsrt_execute_oam_dma_wait_loop(ctx, 0xFF80, true, true);
    EXPECT_EQ(ctx->cycles - start, 656u);
    // Had the write come after the lump, the copy would not have finished.
    EXPECT_EQ(ctx->dma.source_high, 0xC0);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(ctx->oam[0], 0xA0);
    EXPECT_EQ(ctx->oam[159], 0x01);
    ctx->run_cycle_budget = 0;
}

TEST(OamDmaWaitRoutine, PatternsAreNotRecognisedWhereTheyWouldPassFffe) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    m.registers();
    std::vector<uint8_t> bytes(kRoutine, kRoutine + 7);
    // The first seven bytes fill FFF8 to FFFE, and IE supplies the matching C9 at FFFF. The byte
    // sequence is complete, so it is the bound that must refuse it. The counter still being 0
    // shows that no time was spent on the attempt.
    m.poke(0xFFF8, bytes);
    ctx->io[0x80] = 0xC9;  // the RET would sit at FFFF (IE)
    EXPECT_FALSE(tsrt_try_execute_hram_stub(ctx, 0xFFF8));
    EXPECT_EQ(ctx->cycles, 0u);
    // Something else in HRAM is not the routine.
    m.poke(0xFF90, {0x3E, 0x27, 0x3D, 0x20, 0xFD, 0xC9});
    EXPECT_FALSE(tsrt_try_execute_hram_stub(ctx, 0xFF90));
    EXPECT_FALSE(tsrt_try_execute_hram_stub(ctx, 0xC000));
}

}  // namespace

// --- Parity with the decoder ------------------------------------------------

// Every instruction a fast path performs leaves the machine as the
// interpreter's decoder leaves it: the same instruction, run once by the RAM
// (or high-memory) probe in place and once decoded from video RAM, from the
// same seeded random registers and memory, must give the same registers,
// flags, T-cycles and memory, with PC compared relative to where it ran.
namespace parity {

// Video RAM, where neither of the two probes compared here takes code, so an instruction placed
// here has to go through the decoder.
constexpr uint16_t kDecoded = 0x8400;

// The starting state shared by both runs. Index 1 is A, 2 is C and 7 is H, so those positions must
// follow the context layout if it changes. The flags are kept apart from the F byte because the
// context holds them in separate fields.
struct State {
    uint8_t regs[8];  // F A C B E D L H as laid out in the context
    uint16_t sp;
    uint8_t z, n, h, c, ime;
};

State random_state(std::mt19937& rng) {
    State s;
    for (uint8_t& r : s.regs) r = (uint8_t)rng();
    s.regs[7] = (uint8_t)(0xC8 + (rng() & 1));  // H: HL in C800-C9FF
    s.regs[2] = (uint8_t)(0x80 + (rng() & 0x3F));  // C: (C) in FF80-FFBF
    // The mask keeps SP even, between DFE0 and DFEE. A return therefore pops from the seeded stack
    // area, with the low byte at an even address and the high byte at an odd one.
    s.sp = (uint16_t)(0xDFE0 + (rng() & 0x0E));
    s.z = rng() & 1; s.n = rng() & 1; s.h = rng() & 1; s.c = rng() & 1;
    s.ime = rng() & 1;
    return s;
}

// Copies the eight register bytes in one go, so f must be the first of eight adjacent fields. IE
// and IF are cleared because IME is random: a pending interrupt could otherwise make a tick yield
// and spoil the comparison.
void apply(GBContext* ctx, const State& s) {
    std::memcpy(&ctx->f, s.regs, 8);
    ctx->sp = s.sp;
    ctx->f_z = s.z; ctx->f_n = s.n; ctx->f_h = s.h; ctx->f_c = s.c;
    ctx->ime = s.ime;
    ctx->ime_pending = 0;
    ctx->stopped = 0;
    ctx->halted = 0;
    ctx->io[0x0F] = 0;
    ctx->io[0x80] = 0;
}

struct Outcome {
    std::vector<uint8_t> regs;  // registers, flags, IME, PC relative to the start
    uint32_t cycles;
    std::vector<uint8_t> memory;
};

// Runs one instruction and records the result. Memory is seeded anew on each call, so stores made
// by the fast run cannot reach the decoded one. The state is applied after the memory and code are
// written, and the cycle count starts after that. memory must hold at least 120 hex bytes, since
// the stack area is taken from offset 100.
Outcome run(Machine& m, const State& s, const std::vector<uint8_t>& memory, uint16_t at,
            const std::vector<uint8_t>& code, bool decoded, Probe probe) {
    GBContext* ctx = m.ctx;
    for (size_t i = 0; i < memory.size(); i++) tsrt_write8_impl(ctx, (uint16_t)(0xC800 + i), memory[i], false);
    for (int i = 0; i < 0x40; i++) tsrt_write8_impl(ctx, (uint16_t)(0xFF80 + i), (uint8_t)(memory[i] ^ 0x33), false);
    for (int i = 0; i < 0x20; i++) tsrt_write8_impl(ctx, (uint16_t)(0xDFE0 + i), memory[0x100 + i], false);
    m.poke(at, code);
    apply(ctx, s);
    ctx->pc = at;
    uint32_t before = ctx->cycles;
    if (decoded) {
        // Limits the interpreter to one instruction, to match the single one the probe performs.
        // It is cleared again afterwards so that the setting does not outlast this call.
        ctx->single_step = 1;
        gb_interpret(ctx, at);
        ctx->single_step = 0;
    } else {
        EXPECT_TRUE(probe(ctx, at));
    }
    Outcome o;
    o.cycles = ctx->cycles - before;
    o.regs.assign(&ctx->f + 1, &ctx->f + 8);  // A..H (F is built only by PUSH AF)
    uint16_t pc = ctx->pc;
    // Targets within the reach of a relative jump are compared relative; far
    // ones (absolute jumps, returns, vectors) are kept as they are.
    uint16_t rel = (uint16_t)(pc - at);
    // JR to C414 from C400 and to 8414 from 8400 both give 0014 and compare equal. JP 5000 gives
    // 8C00 from one place and CC00 from the other, both out of reach, so the absolute 5000 is kept
    // for each.
    bool near = rel <= 0x81 || rel >= 0xFF7E;  // the reach of JR
    uint16_t shown = near ? rel : pc;
    for (uint8_t b : {(uint8_t)(ctx->sp), (uint8_t)(ctx->sp >> 8), (uint8_t)shown, (uint8_t)(shown >> 8), ctx->f_z,
                      ctx->f_n, ctx->f_h, ctx->f_c, ctx->ime, ctx->ime_pending})
        o.regs.push_back(b);
    // Reads back the three seeded areas: 200 hex bytes at C800, 40 at FF80 and 20 at DFE0. A stray
    // store outside them is not noticed here.
    for (int i = 0; i < 0x200; i++) o.memory.push_back(tsrt_read8_impl(ctx, (uint16_t)(0xC800 + i), false));
    for (int i = 0; i < 0x40; i++) o.memory.push_back(tsrt_read8_impl(ctx, (uint16_t)(0xFF80 + i), false));
    for (int i = 0; i < 0x20; i++) o.memory.push_back(tsrt_read8_impl(ctx, (uint16_t)(0xDFE0 + i), false));
    return o;
}

}  // namespace parity

TEST(RamFastPath, MatchesTheDecoderOnRandomStates) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    // Opcodes of the RAM probe with operand bytes chosen to stay in the
    // compared memory: n for LDH in FF80-FFBF, nn in C800-C9FF, e anywhere.
    struct Form {
        std::vector<uint8_t> code;
        bool operand_random;  // replace the second byte with a random one
    };
    std::vector<Form> forms;
    for (uint8_t op : {0x00, 0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x3C, 0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x3D, 0x22,
                       0x32, 0x2A, 0x3A, 0x77, 0x7E, 0xAF, 0xC9, 0xD9, 0xC0, 0xC8, 0xD0, 0xD8, 0xE2, 0xF2})
        forms.push_back({{op}, false});
    for (uint8_t op : {0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E, 0xE6, 0xEE, 0xF6, 0xFE, 0x18, 0x20, 0x28, 0x30, 0x38,
                       0xE8, 0xF8})
        forms.push_back({{op, 0x00}, true});
    forms.push_back({{0xE0, 0x90}, false});
    forms.push_back({{0xF0, 0x91}, false});
    // The operand bytes are low first, so 00 50 is address 5000. It is out of JR reach of both
    // C400 and 8400, which keeps the recorded PC absolute in both runs.
    for (uint8_t op : {0xC3, 0xC2, 0xCA, 0xD2, 0xDA, 0xCD, 0xC4, 0xCC, 0xD4, 0xDC})
        forms.push_back({{op, 0x00, 0x50}, false});
    forms.push_back({{0xEA, 0x55, 0xC8}, false});
    forms.push_back({{0xFA, 0x56, 0xC9}, false});

    // A fixed seed makes the sequence of states repeatable, so a failure reported by opcode and
    // round can be reproduced.
    std::mt19937 rng(0x5EED);
    for (const Form& f : forms)
        for (int round = 0; round < 24; round++) {
            parity::State s = parity::random_state(rng);
            std::vector<uint8_t> memory(0x200);
            for (uint8_t& b : memory) b = (uint8_t)rng();
            // Return addresses on the stack point into 1000-3FFF, far from
            // both places the instruction runs, so PC comparison stays exact.
            for (int i = 1; i < 0x20; i += 2) memory[0x100 + i] = (uint8_t)(0x10 + (memory[0x100 + i] & 0x2F));
            std::vector<uint8_t> code = f.code;
            // Random operands exercise JR and the SP forms with displacements of both signs, and
            // the immediate operations with varied values.
            if (f.operand_random) code[1] = (uint8_t)rng();
            parity::Outcome fast = parity::run(m, s, memory, 0xC400, code, false, tsrt_try_execute_ram_stub);
            parity::Outcome slow = parity::run(m, s, memory, parity::kDecoded, code, true, nullptr);
            SCOPED_TRACE(testing::Message() << "opcode " << std::hex << (int)code[0] << " round " << std::dec << round);
            EXPECT_EQ(fast.cycles, slow.cycles);
            EXPECT_EQ(fast.regs, slow.regs);
            // Pushed return addresses differ by the distance between the two
            // places; compare memory only for instructions that push nothing.
            bool pushes = code[0] == 0xCD || (code[0] & 0xE7) == 0xC4;
            if (!pushes) {
                EXPECT_EQ(fast.memory, slow.memory);
            }
        }
}

TEST(HighMemoryFastPath, MatchesTheDecoderOnRandomStates) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    m.ctx->io[0x07] = 0;  // timer off: the code sits in TIMA and TMA
    std::mt19937 rng(0xF00D);
    // One- and two-byte forms that fit in FF05 and FF06. A third byte would fall on TAC at FF07,
    // which has to stay 0 to keep the timer off.
    const uint8_t ops[] = {0x00, 0x18, 0x20, 0x28, 0x30, 0x38, 0xC9, 0xD9, 0xC0, 0xC8, 0xD0, 0xD8,
                           0xC7, 0xCF, 0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF, 0xE9, 0xF3, 0xFB};
    for (uint8_t op : ops)
        for (int round = 0; round < 24; round++) {
            parity::State s = parity::random_state(rng);
            std::vector<uint8_t> memory(0x200);
            for (uint8_t& b : memory) b = (uint8_t)rng();
            for (int i = 1; i < 0x20; i += 2) memory[0x100 + i] = (uint8_t)(0x10 + (memory[0x100 + i] & 0x2F));
            // Replaces the H chosen by random_state, putting HL in 1000 to 3FFF. None of these
            // instructions reads or writes memory through HL, so it matters just as the target of
            // JP (HL).
            s.regs[7] = (uint8_t)(0x10 + (rng() & 0x2F));  // JP (HL) lands far from both places
            // The second byte is placed even for one-byte opcodes, which do not use it.
            std::vector<uint8_t> code = {op, (uint8_t)rng()};
            parity::Outcome fast = parity::run(m, s, memory, 0xFF05, code, false, tsrt_try_execute_highmem_stub);
            parity::Outcome slow = parity::run(m, s, memory, parity::kDecoded, code, true, nullptr);
            SCOPED_TRACE(testing::Message() << "opcode " << std::hex << (int)op << " round " << std::dec << round);
            EXPECT_EQ(fast.cycles, slow.cycles);
            EXPECT_EQ(fast.regs, slow.regs);
            // Leaves out the eight RST opcodes, whose low three bits and top two bits are all set.
            // They push FF06 in one run and 8401 in the other, so their stack bytes differ
            // although both runs are right.
            if ((op & 0xC7) != 0xC7) {
                EXPECT_EQ(fast.memory, slow.memory);
            }
        }
}
