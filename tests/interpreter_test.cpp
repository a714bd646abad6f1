// The interpreter: per-opcode T-cycles, the T-cycle of every data access,
// operand decoding, session boundaries, the HALT bug, the instruction limit
// and the trace and unused-opcode lines.
//
// Programs run from video RAM (LCD off), where no fast path applies, unless a
// test is about the fast paths. Access times are observed through DIV
// (FF04): a write resets the divider, so the count left after the
// instruction is its length minus the write's T-cycle; a read returns the
// divider's high byte, which is set to turn over exactly at the expected
// T-cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu_test_machine.h"
#include "fallback.h"
#include "interpreter.h"
#include "serial_output.h"
#include "tick.h"

namespace {

// Test programs start on a page boundary, so expected addresses are easy to derive: a three-byte
// CALL placed here pushes 0x8103, and the decoding test looks for 0x81 and 0x03 on the stack.
constexpr uint16_t kCode = 0x8100;

// Instruction lengths in M-cycles as measured on hardware by the public
// instruction-timing cartridge (not-taken cost for conditionals; 0 where it
// does not measure: STOP, HALT, the CB prefix and the undefined opcodes).
constexpr uint8_t kHardwareMCycles[256] = {
    1, 3, 2, 2, 1, 1, 2, 1, 5, 2, 2, 2, 1, 1, 2, 1, 0, 3, 2, 2, 1, 1, 2, 1, 3, 2, 2, 2, 1, 1, 2, 1,
    2, 3, 2, 2, 1, 1, 2, 1, 2, 2, 2, 2, 1, 1, 2, 1, 2, 3, 2, 2, 3, 3, 3, 1, 2, 2, 2, 2, 1, 1, 2, 1,
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 2, 2, 0, 2, 1, 1, 1, 1, 1, 1, 2, 1,
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,
    2, 3, 3, 4, 3, 4, 2, 4, 2, 4, 3, 0, 3, 6, 2, 4, 2, 3, 3, 0, 3, 4, 2, 4, 2, 4, 3, 0, 3, 0, 2, 4,
    3, 3, 2, 0, 0, 4, 2, 4, 4, 1, 4, 0, 0, 0, 2, 4, 3, 3, 2, 1, 0, 4, 2, 4, 3, 2, 4, 1, 0, 0, 2, 4,
};

// The opcode sweep compares sizeof of this array with the number of messages printed, which works
// because the elements are single bytes. The array must list each undefined opcode once.
constexpr uint8_t kUndefined[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};

// Taken cost of the conditional branches.
int taken_cycles(uint8_t op) {
    // The -1 marks opcodes that have no taken form. The opcode sweep relies on the sign: it skips
    // a second run when the value is negative and prepares flags when it is positive. The four
    // groups are JR, RET, JP and CALL.
    switch (op) {
    case 0x20: case 0x28: case 0x30: case 0x38: return 12;
    case 0xC0: case 0xC8: case 0xD0: case 0xD8: return 20;
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: return 16;
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: return 24;
    default: return -1;
    }
}

// Sets flags so that the condition of a conditional opcode is `want`.
void set_condition(GBContext* ctx, uint8_t op, bool want) {
    // Bits 3 and 4 of a conditional opcode select NZ, Z, NC or C, in that order. For example 0x28
    // >> 3 is 5, and 5 & 3 is 1, so JR Z depends on f_z; 0xD4 gives 2, so CALL NC depends on f_c.
    unsigned cc = (op >> 3) & 3;
    ctx->f_z = ctx->f_c = 0;
    if (cc == 0) ctx->f_z = want ? 0 : 1;
    if (cc == 1) ctx->f_z = want ? 1 : 0;
    if (cc == 2) ctx->f_c = want ? 0 : 1;
    if (cc == 3) ctx->f_c = want ? 1 : 0;
}

struct Machine : TestMachine {
    // A quiet processor state with registers pointing into work RAM.
    void registers() {
        quiet_processor();
        ctx->b = 0xC1; ctx->c = 0x80;
        ctx->d = 0xC1; ctx->e = 0x90;
        // A machine is reused for many cases, so what a STOP or HALT case leaves behind must not
        // reach the next one. Tests that want the HALT bug set halt_bug after calling this.
        ctx->stop_mode_active = ctx->halt_bug = 0;
    }
    // Runs one instruction at `at`; returns the T-cycles it took.
    uint32_t step(uint16_t at) {
        // The cycle counter is never reset between steps, so the length is a difference; unsigned
        // subtraction keeps it right even if the counter wraps. Single stepping makes gb_interpret
        // return after one instruction instead of running on into the bytes behind it, and the old
        // setting is restored for callers that run whole sessions.
        uint32_t before = ctx->cycles;
        uint8_t saved = ctx->single_step;
        ctx->single_step = 1;
        gb_interpret(ctx, at);
        ctx->single_step = saved;
        return ctx->cycles - before;
    }
};

// --- Opcode tables -------------------------------------------------------

TEST(InterpreterTables, OpcodeCyclesAgreeWithHardwareMeasurements) {
    for (int op = 0; op < 256; op++) {
        // A zero in the measured table means "not measured", and such opcodes are expected to cost
        // 4 T-cycles. Opcode 0x08 is listed as 5 M-cycles and so must be 20.
        int expect = kHardwareMCycles[op] ? kHardwareMCycles[op] * 4 : 4;
        EXPECT_EQ(OPCODE_CYCLES[op], expect) << "opcode " << std::hex << op;
    }
    for (int c = 0; c < 256; c++) {
        // A low three-bit field of 6 selects (HL). BIT (0x40-0x7F) reads memory without writing it
        // back and costs 12, the other (HL) forms read and write for 16, and register forms cost
        // 8. So 0x46 is 12 and 0x06 is 16.
        int expect = (c & 7) != 6 ? 8 : (c >= 0x40 && c < 0x80) ? 12 : 16;
        EXPECT_EQ(CB_OPCODE_CYCLES[c], expect) << "CB opcode " << std::hex << c;
    }
}

// Every opcode run once (conditionals both ways) takes the table's T-cycles.
TEST(InterpreterTiming, EveryOpcodeSpendsItsCycles) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // Undefined opcodes print a line when they run. The output is captured over the whole sweep
    // and the lines are counted after the loop.
    testing::internal::CaptureStderr();
    for (int op = 0; op < 256; op++) {
        // 0xCB is a prefix whose cost depends on the byte after it, so its opcodes have a sweep of
        // their own.
        if (op == 0xCB) continue;
        for (int taken = 0; taken < 2; taken++) {
            // The first pass uses the table, which holds the not-taken cost of conditionals. The
            // second pass yields -1 for everything that is not conditional, so only conditional
            // opcodes run twice.
            int want = taken ? taken_cycles((uint8_t)op) : OPCODE_CYCLES[op];
            if (want < 0) continue;
            m.registers();
            if (taken_cycles((uint8_t)op) > 0) set_condition(ctx, (uint8_t)op, taken != 0);
            // The operand bytes suit all operand forms: as a 16-bit value they give 0xC300, an
            // address in work RAM, and as a single byte they give 0, so JR lands right behind
            // itself.
            m.poke(kCode, {(uint8_t)op, 0x00, 0xC3});
            // Both counters keep growing through the sweep, so the checks below compare them with
            // the values from just before the step.
            uint64_t sessions = ctx->interpreter_entries;
            uint64_t instructions = ctx->interpreter_instructions;
            EXPECT_EQ(m.step(kCode), (uint32_t)want) << "opcode " << std::hex << op << (taken ? " taken" : "");
            EXPECT_EQ(ctx->interpreter_entries, sessions + 1);
            EXPECT_EQ(ctx->interpreter_instructions, instructions + 1) << "opcode " << std::hex << op;
        }
    }
    std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // The search resumes one character after the last hit, so npos is reached after the final
    // message and each message counts once.
    for (size_t p = err.find("Executed unused opcode"); p != std::string::npos;
         p = err.find("Executed unused opcode", p + 1))
        lines++;
    // An undefined opcode has no taken pass and therefore runs once, which makes the number of
    // lines equal to the number of undefined opcodes.
    EXPECT_EQ(lines, sizeof kUndefined);
}

TEST(InterpreterTiming, EveryCbOpcodeSpendsItsCycles) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    for (int c = 0; c < 256; c++) {
        m.registers();
        m.poke(kCode, {0xCB, (uint8_t)c});
        EXPECT_EQ(m.step(kCode), CB_OPCODE_CYCLES[c]) << "CB opcode " << std::hex << c;
        EXPECT_EQ(m.ctx->pc, kCode + 2);
    }
}

// --- Access T-cycles -----------------------------------------------------

struct ReadCase {
    const char* name;
    std::vector<uint8_t> code;
    // Runs after the defaults and may override them, for example to point BC, DE or SP at the
    // divider instead of HL.
    std::function<void(GBContext*)> setup;  // after the default registers (HL = FF04)
    uint32_t t;                             // T-cycle of the read
    uint16_t base;                          // divider = base - t: the high byte turns over at t
    // The byte read is not seen directly but through what the instruction does with it: a
    // destination register, the zero flag, or the low byte of pc for returns.
    std::function<int(GBContext*)> observe;
    // The two values must differ, or the case could not tell a read at t from one that is a
    // T-cycle off.
    int on_time, one_early;  // observed when the read is at t, and when it is one T-cycle later
};

int reg_a(GBContext* c) { return c->a; }
int flag_z(GBContext* c) { return c->f_z; }

std::vector<ReadCase> read_cases() {
    auto none = [](GBContext*) {};
    // The same empty setup under a second name, for rows that use HL as their pointer: the test
    // loads HL with FF04 before calling any setup.
    auto hl_ff04 = none;
    // The byte read is 1 on time and 0 in the late run, except where base is 0, which gives 0x00
    // and 0xFF. Each row picks a start value that makes the two results differ: SUB from A = 0
    // leaves 0xFF or 0, CP with A = 1 sets Z or not, and INC sees 0xFF wrap to 0 and sets Z in the
    // late run. BIT 7 uses base 0 because bit 7 is clear in both 0 and 1.
    std::vector<ReadCase> v = {
        {"LD B,(HL)", {0x46}, hl_ff04, 7, 0x100, [](GBContext* c) { return (int)c->b; }, 1, 0},
        {"LD C,(HL)", {0x4E}, hl_ff04, 7, 0x100, [](GBContext* c) { return (int)c->c; }, 1, 0},
        {"LD D,(HL)", {0x56}, hl_ff04, 7, 0x100, [](GBContext* c) { return (int)c->d; }, 1, 0},
        {"LD E,(HL)", {0x5E}, hl_ff04, 7, 0x100, [](GBContext* c) { return (int)c->e; }, 1, 0},
        {"LD H,(HL)", {0x66}, hl_ff04, 7, 0x100, [](GBContext* c) { return (int)c->h; }, 1, 0},
        {"LD L,(HL)", {0x6E}, hl_ff04, 7, 0x100, [](GBContext* c) { return (int)c->l; }, 1, 0},
        {"LD A,(HL)", {0x7E}, hl_ff04, 7, 0x100, reg_a, 1, 0},
        {"ADD A,(HL)", {0x86}, [](GBContext* c) { c->a = 0; }, 7, 0x100, reg_a, 1, 0},
        {"ADC A,(HL)", {0x8E}, [](GBContext* c) { c->a = 0; }, 7, 0x100, reg_a, 1, 0},
        {"SUB (HL)", {0x96}, [](GBContext* c) { c->a = 0; }, 7, 0x100, reg_a, 0xFF, 0},
        {"SBC A,(HL)", {0x9E}, [](GBContext* c) { c->a = 0; }, 7, 0x100, reg_a, 0xFF, 0},
        {"AND (HL)", {0xA6}, [](GBContext* c) { c->a = 0xFF; }, 7, 0x100, reg_a, 1, 0},
        {"XOR (HL)", {0xAE}, [](GBContext* c) { c->a = 0; }, 7, 0x100, reg_a, 1, 0},
        {"OR (HL)", {0xB6}, [](GBContext* c) { c->a = 0; }, 7, 0x100, reg_a, 1, 0},
        {"CP (HL)", {0xBE}, [](GBContext* c) { c->a = 1; }, 7, 0x100, flag_z, 1, 0},
        {"LD A,(BC)", {0x0A}, [](GBContext* c) { c->b = 0xFF; c->c = 0x04; }, 7, 0x100, reg_a, 1, 0},
        {"LD A,(DE)", {0x1A}, [](GBContext* c) { c->d = 0xFF; c->e = 0x04; }, 7, 0x100, reg_a, 1, 0},
        {"LD A,(HL+)", {0x2A}, hl_ff04, 7, 0x100, reg_a, 1, 0},
        {"LD A,(HL-)", {0x3A}, hl_ff04, 7, 0x100, reg_a, 1, 0},
        {"LDH A,(n)", {0xF0, 0x04}, none, 11, 0x100, reg_a, 1, 0},
        {"LD A,(C)", {0xF2}, [](GBContext* c) { c->c = 0x04; }, 7, 0x100, reg_a, 1, 0},
        {"LD A,(nn)", {0xFA, 0x04, 0xFF}, none, 15, 0x100, reg_a, 1, 0},
        {"POP BC", {0xC1}, [](GBContext* c) { c->sp = 0xFF04; }, 7, 0x100, [](GBContext* c) { return (int)c->c; }, 1, 0},
        {"RET", {0xC9}, [](GBContext* c) { c->sp = 0xFF04; }, 7, 0x100, [](GBContext* c) { return c->pc & 0xFF; }, 1, 0},
        {"RETI", {0xD9}, [](GBContext* c) { c->sp = 0xFF04; }, 7, 0x100, [](GBContext* c) { return c->pc & 0xFF; }, 1, 0},
        {"RET NZ taken", {0xC0}, [](GBContext* c) { c->sp = 0xFF04; c->f_z = 0; }, 11, 0x100,
         [](GBContext* c) { return c->pc & 0xFF; }, 1, 0},
        // Read-modify-write: 0x00 on time, 0xFF one T-cycle late.
        {"INC (HL) read", {0x34}, hl_ff04, 7, 0x0000, flag_z, 0, 1},
        {"DEC (HL) read", {0x35}, hl_ff04, 7, 0x100, flag_z, 1, 0},
        {"RLC (HL) read", {0xCB, 0x06}, hl_ff04, 11, 0x100, flag_z, 0, 1},
        {"SWAP (HL) read", {0xCB, 0x36}, hl_ff04, 11, 0x100, flag_z, 0, 1},
        {"BIT 0,(HL)", {0xCB, 0x46}, hl_ff04, 11, 0x100, flag_z, 0, 1},
        {"BIT 7,(HL)", {0xCB, 0x7E}, hl_ff04, 11, 0x0000, flag_z, 1, 0},
    };
    // The T-cycles grow by 4 for each machine cycle spent before the read: 7 for LD A,(HL), 11 for
    // LDH A,(n) with one operand byte, 15 for LD A,(nn) with two. The CB forms read at 11 because
    // of the prefix, and a taken RET NZ at 11 against 7 for RET because of the condition check.
    return v;
}

TEST(InterpreterTiming, ReadsFallOnTheirTCycle) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    for (const ReadCase& k : read_cases())
        for (int late = 0; late < 2; late++) {
            // The order matters: the case's setup comes after the defaults and HL so that it can
            // replace them, and the divider is loaded last, directly before the step that is being
            // timed.
            m.registers();
            m.set_hl(0xFF04);
            k.setup(ctx);
            m.poke(kCode, k.code);
            // With base 0x100 and t = 7 the divider starts at 0xF9 and reaches 0x100 at the read,
            // so DIV gives 1. The late run starts at 0xF8, stands at 0xFF then, and gives 0. The
            // first run fails if the read comes too early, the second if it comes too late, so
            // together they pin the T-cycle. With base 0 the cast wraps the start to 0xFFF9.
            ctx->div_counter = (uint16_t)(k.base - k.t - late);
            m.step(kCode);
            EXPECT_EQ(k.observe(ctx), late ? k.one_early : k.on_time)
                << k.name << (late ? ": divider turned one T-cycle late" : ": divider turned on time");
        }
}

// JP, CALL and the SP-relative additions read their operand with time
// passing. Run from FF04 with the HALT bug pending, so that the opcode and
// the first operand byte both come from DIV (no fast path is tried then).
TEST(InterpreterTiming, TimedOperandReadsFallOnTheirTCycle) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        uint8_t opcode;
        uint32_t t;
        std::function<int(GBContext*)> observe;
        // The expected first operand byte, which is the opcode plus one: the divider's high byte
        // shows the opcode at the fetch and has moved on by one at the operand read.
        int on_time;
    };
    const Case cases[] = {
        {"JP nn", 0xC3, 7, [](GBContext* c) { return c->pc & 0xFF; }, 0xC4},
        {"JP NZ,nn", 0xC2, 7, [](GBContext* c) { return c->pc & 0xFF; }, 0xC3},
        {"CALL nn", 0xCD, 7, [](GBContext* c) { return c->pc & 0xFF; }, 0xCE},
        {"CALL NZ,nn", 0xC4, 7, [](GBContext* c) { return c->pc & 0xFF; }, 0xC5},
        {"ADD SP,e", 0xE8, 7, [](GBContext* c) { return c->sp & 0xFF; }, 0xE9},
        {"LD HL,SP+e", 0xF8, 7, [](GBContext* c) { return (int)c->l; }, 0xF9},
    };
    for (const Case& k : cases)
        for (int late = 0; late < 2; late++) {
            m.registers();
            // A low byte of 0 means that adding the signed operand leaves the operand itself in
            // the low byte of the result, which is what the SP-relative cases observe.
            ctx->sp = 0x1000;
            ctx->io[0x05] = 0x81;  // TIMA: the high operand byte of JP and CALL
            // The pending HALT bug is used up by the step, so it has to be set again for each run.
            ctx->halt_bug = 1;
            // For JP nn the start is 0xC400 - 7 = 0xC3F9. The fetch sees 0xC3; pc does not
            // advance, and 7 T-cycles later the same address gives 0xC4. The late run starts at
            // 0xC3F8, still fetches 0xC3, but stands at 0xC3FF at the operand read and gives 0xC3
            // again.
            ctx->div_counter = (uint16_t)(((k.opcode + 1) << 8) - k.t - late);
            m.step(0xFF04);
            int expect = late ? k.on_time - 1 : k.on_time;
            // For these two the operand is an offset, not the observed value. 0xE9 is -23, and
            // 0x1000 - 23 is 0x0FE9, whose low byte is 0xE9 again.
            if (k.opcode == 0xE8 || k.opcode == 0xF8) expect = (0x1000 + (int8_t)expect) & 0xFF;
            EXPECT_EQ(k.observe(ctx), expect) << k.name << (late ? " (one T-cycle late)" : "");
            // The high target byte comes from FF05, so finding 0x81 there shows that pc moved on
            // normally after the first operand byte had been read from the repeated address.
            if (k.opcode == 0xC3 || k.opcode == 0xCD) {
                EXPECT_EQ(ctx->pc >> 8, 0x81) << k.name;
            }
        }
}

struct WriteCase {
    const char* name;
    std::vector<uint8_t> code;
    std::function<void(GBContext*)> setup;  // after the default registers (HL = FF04)
    // The test checks both numbers: total against the cycle counter, and total - t against the
    // divider, which restarts from 0 at the write.
    uint32_t total, t;                      // instruction length and T-cycle of the DIV write
};

TEST(InterpreterTiming, WritesFallOnTheirTCycle) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    auto none = [](GBContext*) {};
    // Builds a setup that places the stack so that one of the two pushed bytes lands on DIV. A
    // push stores the high byte at SP - 1 and the low byte at SP - 2, so 0xFF05 times the high
    // byte and 0xFF06 the low one. The value is captured by copy because the returned lambda
    // outlives the parameter.
    auto sp = [](uint16_t v) { return [v](GBContext* c) { c->sp = v; }; };
    // A plain store falls on the last T-cycle but one, leaving 1 in the divider. Read-modify-write
    // forms store earlier: INC (HL) writes at 8 of 12 and RLC (HL) at 12 of 16, leaving 4. For LD
    // (nn),SP the full 20 remain.
    const std::vector<WriteCase> cases = {
        {"LD (HL),B", {0x70}, none, 8, 7},       {"LD (HL),C", {0x71}, none, 8, 7},
        {"LD (HL),D", {0x72}, none, 8, 7},       {"LD (HL),E", {0x73}, none, 8, 7},
        {"LD (HL),H", {0x74}, none, 8, 7},       {"LD (HL),L", {0x75}, none, 8, 7},
        {"LD (HL),A", {0x77}, none, 8, 7},       {"LD (HL),n", {0x36, 0x55}, none, 12, 11},
        {"LD (BC),A", {0x02}, [](GBContext* c) { c->b = 0xFF; c->c = 0x04; }, 8, 7},
        {"LD (DE),A", {0x12}, [](GBContext* c) { c->d = 0xFF; c->e = 0x04; }, 8, 7},
        {"LD (HL+),A", {0x22}, none, 8, 7},      {"LD (HL-),A", {0x32}, none, 8, 7},
        {"LDH (n),A", {0xE0, 0x04}, none, 12, 11},
        {"LD (C),A", {0xE2}, [](GBContext* c) { c->c = 0x04; }, 8, 7},
        {"LD (nn),A", {0xEA, 0x04, 0xFF}, none, 16, 15},
        {"LD (nn),SP", {0x08, 0x04, 0xFF}, none, 20, 0},  // both bytes before any T-cycle
        {"INC (HL)", {0x34}, none, 12, 8},       {"DEC (HL)", {0x35}, none, 12, 8},
        {"RLC (HL)", {0xCB, 0x06}, none, 16, 12}, {"SET 0,(HL)", {0xCB, 0xC6}, none, 16, 12},
        {"RES 7,(HL)", {0xCB, 0xBE}, none, 16, 12},
        {"PUSH BC high", {0xC5}, sp(0xFF05), 16, 11}, {"PUSH BC low", {0xC5}, sp(0xFF06), 16, 15},
        {"PUSH AF high", {0xF5}, sp(0xFF05), 16, 11},
        {"CALL nn high", {0xCD, 0x00, 0x90}, sp(0xFF05), 24, 19},
        {"CALL nn low", {0xCD, 0x00, 0x90}, sp(0xFF06), 24, 23},
        {"CALL NZ,nn high", {0xC4, 0x00, 0x90}, sp(0xFF05), 24, 19},
        {"RST 08 high", {0xCF}, sp(0xFF05), 16, 11},
    };
    for (const WriteCase& k : cases) {
        m.registers();
        m.set_hl(0xFF04);
        k.setup(ctx);
        m.poke(kCode, k.code);
        // The start value is far larger than any instruction length, so if the write missed DIV,
        // the counter could not pass for the small remainder expected below.
        ctx->div_counter = 0x1234;
        EXPECT_EQ(m.step(kCode), k.total) << k.name;
        EXPECT_EQ(ctx->div_counter, k.total - k.t) << k.name;
    }
}

// --- Decoding --------------------------------------------------------------

uint8_t& reg_by_index(GBContext* ctx, unsigned i) {
    // The order is that of the three-bit register field in opcodes. Index 6 stands for the memory
    // operand (HL) and has no register; here it falls into the default and would return A, so
    // callers must handle 6 themselves.
    switch (i) {
    case 0: return ctx->b;
    case 1: return ctx->c;
    case 2: return ctx->d;
    case 3: return ctx->e;
    case 4: return ctx->h;
    case 5: return ctx->l;
    default: return ctx->a;
    }
}

// LD r,r' over the whole 0x40-0x7F block, (HL) on either side.
TEST(InterpreterDecode, LoadMatrixMovesTheRightOperands) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // The register values all differ, so a wrong source or destination shows up. H and L form
    // 0xC310, the work RAM address filled below, and slot 6 is a placeholder that is never loaded.
    const uint8_t seed[8] = {0x11, 0x22, 0x33, 0x44, 0xC3, 0x10, 0, 0x77};
    for (int op = 0x40; op < 0x80; op++) {
        // 0x76 sits where LD (HL),(HL) would be, but it is HALT.
        if (op == 0x76) continue;
        // Bits 3-5 name the destination and bits 0-2 the source. 0x46 gives destination 0 and
        // source 6, which is LD B,(HL).
        unsigned dst = (op >> 3) & 7, src = op & 7;
        m.registers();
        for (unsigned i = 0; i < 8; i++)
            if (i != 6) reg_by_index(ctx, i) = seed[i];
        // 0x99 matches none of the register values, so a store to (HL) that did not happen leaves
        // a wrong byte behind.
        m.poke(0xC310, {0x99});
        m.poke(kCode, {(uint8_t)op});
        m.step(kCode);
        uint8_t want = src == 6 ? 0x99 : seed[src];
        // Memory is read at the fixed address and not through HL, and registers are compared with
        // the seed table and not with each other, so loads that replace H or L are judged
        // correctly.
        uint8_t got = dst == 6 ? m.peek(0xC310) : reg_by_index(ctx, dst);
        EXPECT_EQ(got, want) << "opcode " << std::hex << op;
    }
}

// Reference for the accumulator operations, in full integer width.
struct Flags {
    uint8_t a, z, n, h, c;
};
// The operation number is bits 3-5 of the opcode: ADD, ADC, SUB, SBC, AND, XOR, OR, CP. Working in
// int keeps the ninth bit and the sign, so carry is simply r > 255 and borrow is r < 0, with no
// dependence on how the interpreter computes them.
Flags reference_alu(unsigned op, uint8_t a, uint8_t v, bool carry) {
    int c = carry ? 1 : 0, r;
    Flags f{};
    switch (op) {
    case 0: r = a + v; f = {(uint8_t)r, 0, 0, (uint8_t)(((a & 15) + (v & 15)) > 15), (uint8_t)(r > 255)}; break;
    case 1: r = a + v + c; f = {(uint8_t)r, 0, 0, (uint8_t)(((a & 15) + (v & 15) + c) > 15), (uint8_t)(r > 255)}; break;
    case 2: r = a - v; f = {(uint8_t)r, 0, 1, (uint8_t)((v & 15) > (a & 15)), (uint8_t)(r < 0)}; break;
    // The incoming carry counts in the half borrow too. 0x3C - 0x0F - 1 is 0x2C: the low digits
    // compare as 15 + 1 > 12, so H is set, while the whole result is not negative and C stays
    // clear.
    case 3: r = a - v - c; f = {(uint8_t)r, 0, 1, (uint8_t)(((v & 15) + c) > (a & 15)), (uint8_t)(r < 0)}; break;
    // AND is the one logical operation here that sets the half-carry flag; XOR and OR clear it.
    case 4: f = {(uint8_t)(a & v), 0, 0, 1, 0}; break;
    case 5: f = {(uint8_t)(a ^ v), 0, 0, 0, 0}; break;
    case 6: f = {(uint8_t)(a | v), 0, 0, 0, 0}; break;
    // Compare subtracts for the flags alone and hands A back unchanged, so Z has to come from a ==
    // v. The general rule below, which tests the resulting A, must therefore leave operation 7
    // out.
    default: r = a - v; f = {a, (uint8_t)(a == v), 1, (uint8_t)((v & 15) > (a & 15)), (uint8_t)(r < 0)}; break;
    }
    if (op != 7) f.z = f.a == 0;
    return f;
}

// ALU A,r / A,(HL) / A,n: every operation with every operand source.
TEST(InterpreterDecode, AluRowsUseTheRightOperationAndOperand) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // The values sit around digit and byte boundaries. A is 0x3C and H is 0xC3, so ADC A,H with
    // carry set gives 0x100: a zero result with both carries. H and L also form 0xC320, the
    // address that holds the memory operand.
    const uint8_t seed[8] = {0x0F, 0x10, 0x7F, 0xFF, 0xC3, 0x20, 0, 0x3C};
    for (int form = 0; form < 9; form++)  // 0-7 operand index, 8 immediate
        for (unsigned op = 0; op < 8; op++)
            for (int carry = 0; carry < 2; carry++) {
                m.registers();
                for (unsigned i = 0; i < 8; i++)
                    if (i != 6) reg_by_index(ctx, i) = seed[i];
                ctx->f_c = (uint8_t)carry;
                m.poke(0xC320, {0x81});
                // Immediate forms start at 0xC6 and register forms at 0x80, with 8 opcodes per
                // operation. Operation 2 gives 0xD6 for SUB n, and with form 6 it gives 0x96 for
                // SUB (HL).
                uint8_t opcode = form == 8 ? (uint8_t)(0xC6 + op * 8) : (uint8_t)(0x80 + op * 8 + form);
                m.poke(kCode, {opcode, 0x5A});
                uint8_t v = form == 8 ? 0x5A : form == 6 ? 0x81 : seed[form];
                Flags want = reference_alu(op, seed[7], v, carry != 0);
                m.step(kCode);
                EXPECT_EQ(ctx->a, want.a) << "opcode " << std::hex << (int)opcode;
                EXPECT_EQ(ctx->f_z, want.z) << "opcode " << std::hex << (int)opcode;
                EXPECT_EQ(ctx->f_n, want.n) << "opcode " << std::hex << (int)opcode;
                EXPECT_EQ(ctx->f_h, want.h) << "opcode " << std::hex << (int)opcode;
                EXPECT_EQ(ctx->f_c, want.c) << "opcode " << std::hex << (int)opcode;
                // Checks that the immediate byte was consumed. The same byte follows register
                // forms as well, and there pc must stop in front of it.
                EXPECT_EQ(ctx->pc, kCode + (form == 8 ? 2 : 1));
            }
}

uint8_t reference_cb(unsigned c, uint8_t v, bool carry, uint8_t* flag_c) {
    // In the BIT, RES and SET groups this field is a bit number; in the first group it selects the
    // rotate or shift. The top two bits of the opcode decide which meaning applies.
    unsigned sub = (c >> 3) & 7;
    *flag_c = carry;
    switch (c >> 6) {
    // BIT leaves both its operand and the carry as they were. RES and SET also keep the carry,
    // which is why the flag is preset before the switch.
    case 1: return v;
    case 2: return (uint8_t)(v & ~(1u << sub));
    case 3: return (uint8_t)(v | (1u << sub));
    default: break;
    }
    switch (sub) {
    // The bit shifted out goes both to the carry and to the other end: 0xA5 becomes 0x4B with
    // carry 1. RL in case 2 shifts in the old carry instead, so 0xA5 with carry clear becomes
    // 0x4A.
    case 0: *flag_c = v >> 7; return (uint8_t)((v << 1) | (v >> 7));
    case 1: *flag_c = v & 1; return (uint8_t)((v >> 1) | (v << 7));
    case 2: *flag_c = v >> 7; return (uint8_t)((v << 1) | (carry ? 1 : 0));
    case 3: *flag_c = v & 1; return (uint8_t)((v >> 1) | (carry ? 0x80 : 0));
    case 4: *flag_c = v >> 7; return (uint8_t)(v << 1);
    // The arithmetic shift keeps bit 7: 0xA5 becomes 0xD2 with carry 1, where the logical shift in
    // the default case gives 0x52.
    case 5: *flag_c = v & 1; return (uint8_t)((v >> 1) | (v & 0x80));
    case 6: *flag_c = 0; return (uint8_t)((v << 4) | (v >> 4));
    default: *flag_c = v & 1; return (uint8_t)(v >> 1);
    }
}

// All 256 CB opcodes on each operand, against a reference.
TEST(InterpreterDecode, CbOpcodesOperateOnTheRightOperand) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // Zero, a lone lowest bit, a lone highest bit, a mixed pattern and all ones. 0x80 shifted left
    // gives 0 with carry set, which tells the zero flag and the carry apart.
    const uint8_t values[] = {0x00, 0x01, 0x80, 0xA5, 0xFF};
    for (int c = 0; c < 256; c++)
        for (uint8_t v : values)
            for (int carry = 0; carry < 2; carry++) {
                unsigned index = c & 7;
                m.registers();
                // The registers get recognisable values so that stray writes can be found later. H
                // and L are left out because they hold the address of the memory operand.
                for (unsigned i = 0; i < 8; i++)
                    if (i != 6 && i != 4 && i != 5) reg_by_index(ctx, i) = (uint8_t)(0x40 + i);
                m.set_hl(0xC330);
                ctx->f_c = (uint8_t)carry;
                if (index == 6)
                    m.poke(0xC330, {v});
                else
                    reg_by_index(ctx, index) = v;
                // The operand was placed after HL was loaded because, for the H and L forms, it
                // replaces half of that address. Those forms do not use memory, so this does no
                // harm.
                m.poke(kCode, {0xCB, (uint8_t)c});
                uint8_t want_c;
                uint8_t want = reference_cb((unsigned)c, v, carry != 0, &want_c);
                m.step(kCode);
                uint8_t got = index == 6 ? m.peek(0xC330) : reg_by_index(ctx, index);
                EXPECT_EQ(got, want) << "CB " << std::hex << c << " on " << (int)v;
                EXPECT_EQ(ctx->f_c, want_c) << "CB " << std::hex << c << " on " << (int)v;
                // For BIT the zero flag reflects the tested bit and not the whole byte: BIT 0 on
                // 0x80 sets Z although the value is not zero. RES and SET are not checked for Z.
                if ((c >> 6) == 1) {
                    EXPECT_EQ(ctx->f_z, ((v >> ((c >> 3) & 7)) & 1) == 0) << "BIT " << std::hex << c;
                } else if ((c >> 6) == 0) {
                    EXPECT_EQ(ctx->f_z, want == 0) << "CB " << std::hex << c << " on " << (int)v;
                }
                // The other registers are left alone.
                for (unsigned i = 0; i < 8; i++) {
                    // H and L carry no marker value, index 6 is not a register, and the operand
                    // itself is allowed to change.
                    if (i == 6 || i == index || i == 4 || i == 5) continue;
                    EXPECT_EQ(reg_by_index(ctx, i), 0x40 + i) << "CB " << std::hex << c << " touched " << i;
                }
            }
}

TEST(InterpreterDecode, SetReg8StoresByOperandIndex) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    for (uint8_t index = 0; index < 8; index++) {
        m.registers();
        m.set_hl(0xC340);
        // The memory byte starts at 0 so that both directions can be checked: index 6 must change
        // it, and the register indices must leave it alone.
        m.poke(0xC340, {0x00});
        uint32_t before = ctx->cycles;
        set_reg8(ctx, index, 0xA5);
        EXPECT_EQ(ctx->cycles, before) << "index " << (int)index;  // no time passes, not even for (HL)
        if (index == 6) {
            EXPECT_EQ(m.peek(0xC340), 0xA5);
        } else {
            EXPECT_EQ(reg_by_index(ctx, index), 0xA5) << "index " << (int)index;
            EXPECT_EQ(m.peek(0xC340), 0x00) << "index " << (int)index;
        }
    }
}

// 16-bit register forms, PUSH/POP pairs and the flag byte.
TEST(InterpreterDecode, RegisterPairsAndTheFlagByte) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        std::function<void(GBContext*)> setup;
        std::function<void(GBContext*)> check;
    };
    // Pushes start from the default SP of 0xDFF0, so the low byte ends at 0xDFEE and the high byte
    // at 0xDFEF. ADD HL,SP takes 0x0FFF + 1 to show the carry out of bit 11, with Z preset because
    // it must survive. LD HL,SP+e with -1 gives 0xFFFF but no carries, since those come from the
    // low-byte addition 0x00 + 0xFF. JR backwards adds -2 to the address behind it and lands on
    // itself.
    const Case cases[] = {
        {"LD BC,nn", {0x01, 0x34, 0x12}, [](GBContext*) {}, [](GBContext* c) { EXPECT_EQ(c->b, 0x12); EXPECT_EQ(c->c, 0x34); }},
        {"LD DE,nn", {0x11, 0x34, 0x12}, [](GBContext*) {}, [](GBContext* c) { EXPECT_EQ(c->d, 0x12); EXPECT_EQ(c->e, 0x34); }},
        {"LD HL,nn", {0x21, 0x34, 0x12}, [](GBContext*) {}, [](GBContext* c) { EXPECT_EQ(c->h, 0x12); EXPECT_EQ(c->l, 0x34); }},
        {"LD SP,nn", {0x31, 0x34, 0x12}, [](GBContext*) {}, [](GBContext* c) { EXPECT_EQ(c->sp, 0x1234); }},
        {"INC BC", {0x03}, [](GBContext* c) { c->b = 0x12; c->c = 0xFF; }, [](GBContext* c) { EXPECT_EQ(c->b, 0x13); EXPECT_EQ(c->c, 0x00); }},
        {"DEC DE", {0x1B}, [](GBContext* c) { c->d = 0x12; c->e = 0x00; }, [](GBContext* c) { EXPECT_EQ(c->d, 0x11); EXPECT_EQ(c->e, 0xFF); }},
        {"INC HL", {0x23}, [](GBContext* c) { c->h = 0x00; c->l = 0xFF; }, [](GBContext* c) { EXPECT_EQ(c->h, 0x01); EXPECT_EQ(c->l, 0x00); }},
        {"DEC SP", {0x3B}, [](GBContext* c) { c->sp = 0; }, [](GBContext* c) { EXPECT_EQ(c->sp, 0xFFFF); }},
        {"ADD HL,SP", {0x39}, [](GBContext* c) { c->h = 0x0F; c->l = 0xFF; c->sp = 1; c->f_z = 1; },
         [](GBContext* c) { EXPECT_EQ(c->h, 0x10); EXPECT_EQ(c->l, 0x00); EXPECT_EQ(c->f_h, 1); EXPECT_EQ(c->f_z, 1); }},
        {"ADD HL,DE", {0x19}, [](GBContext* c) { c->h = 0x80; c->l = 0x00; c->d = 0x80; c->e = 0x01; },
         [](GBContext* c) { EXPECT_EQ(c->h, 0x00); EXPECT_EQ(c->l, 0x01); EXPECT_EQ(c->f_c, 1); }},
        {"LD SP,HL", {0xF9}, [](GBContext* c) { c->h = 0xAB; c->l = 0xCD; }, [](GBContext* c) { EXPECT_EQ(c->sp, 0xABCD); }},
        {"PUSH AF clears the low nibble", {0xF5},
         [](GBContext* c) { c->a = 0x5A; c->f = 0x0F; c->f_z = 1; c->f_n = 0; c->f_h = 1; c->f_c = 0; },
         [](GBContext* c) {
             EXPECT_EQ(c->sp, 0xDFEE);
             EXPECT_EQ(tsrt_read8_impl(c, 0xDFEF, false), 0x5A);
             // The pushed byte is built from the separate flag fields: Z is 0x80 and H is 0x20,
             // together 0xA0. The 0x0F placed in f before the push must not show through.
             EXPECT_EQ(tsrt_read8_impl(c, 0xDFEE, false), 0xA0);
         }},
        {"POP AF clears the low nibble", {0xF1},
         [](GBContext* c) { tsrt_write8_impl(c, 0xDFF0, 0x5F, false); tsrt_write8_impl(c, 0xDFF1, 0x3C, false); },
         [](GBContext* c) {
             EXPECT_EQ(c->a, 0x3C);
             // 0x5F on the stack loses its low digit. The remaining 0x50 is N (0x40) plus C
             // (0x10), and the separate flag fields must agree with the packed byte.
             EXPECT_EQ(c->f, 0x50);
             EXPECT_EQ(c->f_z, 0); EXPECT_EQ(c->f_n, 1); EXPECT_EQ(c->f_h, 0); EXPECT_EQ(c->f_c, 1);
             EXPECT_EQ(c->sp, 0xDFF2);
         }},
        {"POP HL", {0xE1},
         [](GBContext* c) { tsrt_write8_impl(c, 0xDFF0, 0x34, false); tsrt_write8_impl(c, 0xDFF1, 0x12, false); },
         [](GBContext* c) { EXPECT_EQ(c->h, 0x12); EXPECT_EQ(c->l, 0x34); }},
        {"LD (nn),SP writes low byte first", {0x08, 0x40, 0xC3}, [](GBContext* c) { c->sp = 0xBEEF; },
         [](GBContext* c) { EXPECT_EQ(tsrt_read8_impl(c, 0xC340, false), 0xEF); EXPECT_EQ(tsrt_read8_impl(c, 0xC341, false), 0xBE); }},
        {"LD HL,SP+e", {0xF8, 0xFF}, [](GBContext* c) { c->sp = 0x0000; },
         [](GBContext* c) { EXPECT_EQ(c->h, 0xFF); EXPECT_EQ(c->l, 0xFF); EXPECT_EQ(c->f_h, 0); EXPECT_EQ(c->f_c, 0); }},
        {"ADD SP,e", {0xE8, 0x01}, [](GBContext* c) { c->sp = 0x00FF; },
         [](GBContext* c) { EXPECT_EQ(c->sp, 0x0100); EXPECT_EQ(c->f_h, 1); EXPECT_EQ(c->f_c, 1); EXPECT_EQ(c->pc, kCode + 2); }},
        {"CPL", {0x2F}, [](GBContext* c) { c->a = 0x35; },
         [](GBContext* c) { EXPECT_EQ(c->a, 0xCA); EXPECT_EQ(c->f_n, 1); EXPECT_EQ(c->f_h, 1); }},
        {"SCF", {0x37}, [](GBContext* c) { c->f_n = c->f_h = 1; },
         [](GBContext* c) { EXPECT_EQ(c->f_c, 1); EXPECT_EQ(c->f_n, 0); EXPECT_EQ(c->f_h, 0); }},
        {"CCF", {0x3F}, [](GBContext* c) { c->f_n = c->f_h = 1; c->f_c = 1; },
         [](GBContext* c) { EXPECT_EQ(c->f_c, 0); EXPECT_EQ(c->f_n, 0); EXPECT_EQ(c->f_h, 0); }},
        {"DI clears IME and a pending EI", {0xF3}, [](GBContext* c) { c->ime = 1; c->ime_pending = 1; },
         [](GBContext* c) { EXPECT_EQ(c->ime, 0); EXPECT_EQ(c->ime_pending, 0); }},
        {"EI takes effect at its end", {0xFB}, [](GBContext*) {},
         [](GBContext* c) { EXPECT_EQ(c->ime, 1); EXPECT_EQ(c->ime_pending, 0); }},
        {"RST 28", {0xEF}, [](GBContext*) {},
         [](GBContext* c) { EXPECT_EQ(c->pc, 0x0028); EXPECT_EQ(tsrt_read8_impl(c, 0xDFEE, false), 0x01); }},
        {"JP (HL)", {0xE9}, [](GBContext* c) { c->h = 0x12; c->l = 0x34; }, [](GBContext* c) { EXPECT_EQ(c->pc, 0x1234); }},
        {"JR backwards", {0x18, 0xFE}, [](GBContext*) {}, [](GBContext* c) { EXPECT_EQ(c->pc, kCode); }},
        {"CALL pushes the address after the operand", {0xCD, 0x00, 0x40}, [](GBContext*) {},
         [](GBContext* c) {
             EXPECT_EQ(c->pc, 0x4000);
             EXPECT_EQ(tsrt_read8_impl(c, 0xDFEF, false), 0x81);
             // CALL sits at 0x8100 and is three bytes long, so the return address is 0x8103.
             EXPECT_EQ(tsrt_read8_impl(c, 0xDFEE, false), 0x03);
         }},
        {"STOP skips the next byte", {0x10, 0x00}, [](GBContext*) {},
         [](GBContext* c) { EXPECT_EQ(c->pc, kCode + 2); EXPECT_EQ(c->stopped, 1); EXPECT_EQ(c->stop_mode_active, 1); }},
        {"HALT", {0x76}, [](GBContext*) {}, [](GBContext* c) { EXPECT_EQ(c->halted, 1); EXPECT_EQ(c->pc, kCode + 1); }},
    };
    for (const Case& k : cases) {
        // The expectations sit inside lambdas, so a failure would report a line without saying
        // which case ran; the trace adds the name.
        SCOPED_TRACE(k.name);
        m.registers();
        k.setup(ctx);
        m.poke(kCode, k.code);
        m.step(kCode);
        k.check(ctx);
    }
}

// --- Sessions ----------------------------------------------------------------

TEST(InterpreterSession, RunsUntilATakenControlTransfer) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    m.registers();
    // LD A,1; INC A; JR Z,+16 (not taken); JR +2 (taken: ends the session).
    m.poke(kCode, {0x3E, 0x01, 0x3C, 0x28, 0x10, 0x18, 0x02});
    uint32_t before = ctx->cycles;
    gb_interpret(ctx, kCode);
    // The final JR occupies offsets 5 and 6, so its offset of 2 counts from 7 and gives 9. INC A
    // leaves 2 and Z clear, which is why the first jump is not taken and the session continues.
    EXPECT_EQ(ctx->pc, kCode + 9);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->cycles - before, 8u + 4 + 8 + 12);
    // The machine is fresh in this test, so the counters can be compared with absolute values, and
    // the first hotspot slot belongs to this session.
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions, 4u);
    EXPECT_EQ(ctx->interpreter_cycles, 32u);
    EXPECT_EQ(ctx->hotspots[0].used, 1);
    EXPECT_EQ(ctx->hotspots[0].address, kCode);
    EXPECT_EQ(ctx->hotspots[0].instructions, 4u);
}

TEST(InterpreterSession, EnteredStoppedRunsNothing) {
    Machine m;
    GBContext* ctx = m.ctx;
    // A stopped context still counts as an entry and gets its pc, but no instruction is fetched.
    // That is why this test does not need the bus check the others make.
    ctx->stopped = 1;
    uint64_t count = tsrt_instruction_count;
    gb_interpret(ctx, 0x8123);
    EXPECT_EQ(ctx->pc, 0x8123);
    EXPECT_EQ(ctx->cycles, 0u);
    EXPECT_EQ(tsrt_instruction_count, count);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions, 0u);
    EXPECT_EQ(ctx->hotspots[0].address, 0x8123);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
}

TEST(InterpreterSession, SingleStepRunsOneInstruction) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    m.registers();
    ctx->f_z = 1;
    m.poke(kCode, {0x20, 0x05, 0x00});  // JR NZ not taken
    // A jump that is not taken does not end a session, so stopping before the NOP here is the work
    // of single stepping alone.
    EXPECT_EQ(m.step(kCode), 8u);
    EXPECT_EQ(ctx->pc, kCode + 2);
    EXPECT_EQ(ctx->interpreter_instructions, 1u);
}

TEST(InterpreterSession, AServiceableInterruptEndsTheSessionAfterTheInstructionAfterEi) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    m.registers();
    // The enable mask at io[0x80] and the request flags at io[0x0F] need the same bit set for the
    // interrupt to count as serviceable.
    ctx->io[0x80] = 0x04;
    ctx->io[0x0F] = 0x04;
    m.poke(kCode, {0xFB, 0x00, 0x00, 0x00});  // EI; NOP; NOP
    gb_interpret(ctx, kCode);
    // EI delays its effect by one instruction, so the first NOP still runs and the second does
    // not. The session then ends with stopped set.
    EXPECT_EQ(ctx->pc, kCode + 2);
    EXPECT_EQ(ctx->interpreter_instructions, 2u);
    EXPECT_EQ(ctx->stopped, 1);
}

// HALT with IME clear and an interrupt pending: the byte after it runs twice,
// even in work RAM where a fast path would otherwise take INC A.
TEST(InterpreterSession, HaltBugExecutesTheNextByteTwice) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // The cast gives both list elements the same type, which the deduced initializer list
    // requires.
    for (uint16_t at : {kCode, (uint16_t)0xC400}) {
        m.registers();
        ctx->a = 0;
        ctx->io[0x80] = 0x01;
        ctx->io[0x0F] = 0x01;
        m.poke(at, {0x76, 0x3C, 0xFF});  // HALT; INC A; RST 38
        gb_interpret(ctx, at);
        // The first session ends at the HALT without halting: the bug is left pending and pc
        // already points at INC A.
        EXPECT_EQ(ctx->halt_bug, 1);
        EXPECT_EQ(ctx->halted, 0);
        EXPECT_EQ(ctx->pc, at + 1);
        // The second session fetches INC A without moving pc, runs it, then fetches it again
        // normally. A goes from 0 to 2, the pending flag is cleared, and RST 38 ends the session
        // at 0x0038.
        gb_interpret(ctx, ctx->pc);
        EXPECT_EQ(ctx->halt_bug, 0);
        EXPECT_EQ(ctx->a, 2) << "at " << std::hex << at;
        EXPECT_EQ(ctx->pc, 0x0038);
    }
}

// In work RAM the fast paths take what they know and the session goes on.
TEST(InterpreterSession, FastPathsRunInsideTheSession) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    m.registers();
    ctx->b = 0;
    // INC B; LD A,B; CP 3; JR NZ,-5; LD C,A (not a fast path); JR +0 (fast path, continues); RST 38
    m.poke(0xC500, {0x04, 0x78, 0xFE, 0x03, 0x20, 0xFA, 0x4F, 0x18, 0x00, 0xFF});
    gb_interpret(ctx, 0xC500);
    EXPECT_EQ(ctx->b, 3);
    EXPECT_EQ(ctx->c, 3);
    EXPECT_EQ(ctx->pc, 0x0038);
    // The loop runs three times because B counts from 0 to 3, with 4 instructions per round; the
    // 0xFA at 0xC505 is -6 from 0xC506 and leads back to 0xC500. LD C,A, JR and RST add 3, making
    // 15. Instructions run by fast paths must be included in this count.
    EXPECT_EQ(ctx->interpreter_instructions, 3u * 4 + 3);
}

TEST(InterpreterSession, TestBreakpointStopsOnlyWhenSwitchedOn) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    uint8_t saved = tsrt_test_breakpoint_enabled;
    // The value 2 is tried to show that the switch must be exactly 1, not merely nonzero.
    for (uint8_t sw : {0, 1, 2}) {
        m.registers();
        tsrt_test_breakpoint_enabled = sw;
        m.poke(kCode, {0x40, 0x00, 0x18, 0x00});
        uint32_t before = ctx->cycles;
        gb_interpret(ctx, kCode);
        EXPECT_EQ(ctx->stopped, sw == 1 ? 1 : 0) << "switch " << (int)sw;
        // With the breakpoint on, opcode 0x40 still runs and costs its 4 T-cycles, then the
        // session stops behind it. Otherwise it is a plain LD B,B, and the NOP and the taken JR
        // follow for 4 + 4 + 12 = 20.
        EXPECT_EQ(ctx->pc, sw == 1 ? kCode + 1 : kCode + 4) << "switch " << (int)sw;
        EXPECT_EQ(ctx->cycles - before, sw == 1 ? 4u : 20u);
    }
    // The switch is global, so it is put back for the tests that run afterwards.
    tsrt_test_breakpoint_enabled = saved;
}

TEST(InterpreterMessages, UnusedOpcodeLineNamesTheOpcodeAddress) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    m.registers();
    m.poke(kCode, {0x00, 0xDD, 0x18, 0x00});
    testing::internal::CaptureStderr();
    uint32_t before = m.ctx->cycles;
    gb_interpret(m.ctx, kCode);
    std::string err = testing::internal::GetCapturedStderr();
    // The undefined opcode follows a NOP so that its own address, 0x8101, differs from both the
    // session start and the pc after it. It costs 4 T-cycles and the session goes on to the JR.
    EXPECT_EQ(err, "[GB] Interpreter (0x8101): Executed unused opcode 0xDD\n");
    EXPECT_EQ(m.ctx->cycles - before, 4u + 4 + 12);
    EXPECT_EQ(m.ctx->pc, kCode + 4);
}

TEST(InterpreterMessages, TraceLineBeforeEachInstruction) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    m.registers();
    m.poke(kCode, {0x18, 0x00});
    uint8_t saved = tsrt_trace_enabled;
    tsrt_trace_enabled = 1;
    testing::internal::CaptureStderr();
    m.step(kCode);
    std::string err = testing::internal::GetCapturedStderr();
    tsrt_trace_enabled = saved;
    // The values are the defaults that registers() sets up, so changing those defaults breaks this
    // line. A search is used instead of equality, so other output around it does not matter.
    EXPECT_NE(err.find("[GB] Interpreter (0x8100): Regs A=12 B=C1 C=80 D=C1 E=90 H=C2 L=00 SP=DFF0 HL=C200\n"),
              std::string::npos)
        << err;
}

// Entry trace lines: the session's start with its resolved bank, then each
// taken jump's target with the mapped ROM bank from 0x4000 up and 0 below.
TEST(InterpreterMessages, EntryTraceOfStartsAndJumpTargets) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        std::function<void(GBContext*)> setup;
        const char* lines;
    };
    // The bank is chosen by address alone: 0x3FFF gives 0 and 0x4123 gives 5, and the video RAM
    // target 0x8112 also gets 5. The session start at 0x8100 is listed with bank 0 even though
    // bank 5 is mapped, so the two kinds of line obtain their bank differently.
    const Case cases[] = {
        {"JP nn into the switchable bank", {0xC3, 0x23, 0x41}, [](GBContext*) {}, "0:8100\n5:4123\n"},
        {"JP nn below 0x4000", {0xC3, 0xFF, 0x3F}, [](GBContext*) {}, "0:8100\n0:3fff\n"},
        {"CALL nn", {0xCD, 0x00, 0x20}, [](GBContext*) {}, "0:8100\n0:2000\n"},
        {"JR e", {0x18, 0x10}, [](GBContext*) {}, "0:8100\n5:8112\n"},
        {"JR Z taken", {0x28, 0x00}, [](GBContext* c) { c->f_z = 1; }, "0:8100\n5:8102\n"},
        {"JP (HL)", {0xE9}, [](GBContext* c) { c->h = 0x12; c->l = 0x34; }, "0:8100\n0:1234\n"},
        {"RET is not traced", {0xC9}, [](GBContext*) {}, "0:8100\n"},
        {"RST is not traced", {0xFF}, [](GBContext*) {}, "0:8100\n"},
        {"JR not taken is not traced", {0x20, 0x00}, [](GBContext* c) { c->f_z = 1; }, "0:8100\n"},
    };
    for (const Case& k : cases) {
        m.registers();
        k.setup(ctx);
        ctx->rom_bank = 5;
        m.poke(kCode, k.code);
        // A temporary file per case keeps the lines of one case out of the next; the file
        // disappears when it is closed.
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        ctx->trace_entries_file = f;
        ctx->trace_entries_enabled = 1;
        m.step(kCode);
        // Tracing is switched off and the pointer cleared before the file is closed, so the
        // context never holds a closed file.
        ctx->trace_entries_enabled = 0;
        ctx->trace_entries_file = nullptr;
        // A stream that was just written must be flushed or repositioned before it can be read.
        std::fflush(f);
        std::rewind(f);
        char buf[256] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, n), k.lines) << k.name;
    }
}

TEST(InterpreterLimit, StopsTheSessionAtTheLimit) {
    Machine m;
    // A context that enters stopped runs nothing anyway, so the flag is cleared to make sure the
    // limit is what ends this session.
    m.ctx->stopped = 0;
    uint64_t saved_limit = tsrt_instruction_limit, saved_count = tsrt_instruction_count;
    tsrt_instruction_limit = 5;
    // Count and limit are equal on entry, which shows that the limit is tested before an
    // instruction runs and not after.
    tsrt_instruction_count = 5;
    uint32_t cycles = m.ctx->cycles;
    testing::internal::CaptureStderr();
    gb_interpret(m.ctx, 0x8100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LIMIT] Reached instruction limit 5\n");
    EXPECT_EQ(m.ctx->cycles, cycles) << "nothing ran";
    EXPECT_EQ(m.ctx->pc, 0x8100);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(tsrt_instruction_limit_reached, 1);
    // The reached flag, the limit and the count are all globals and would affect later tests if
    // they were left changed.
    tsrt_instruction_limit_reached = 0;
    tsrt_instruction_limit = saved_limit;
    tsrt_instruction_count = saved_count;
}

TEST(InterpreterLimit, ZeroLimitNeverEnds) {
    Machine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    uint64_t saved_limit = tsrt_instruction_limit, saved_count = tsrt_instruction_count;
    tsrt_instruction_limit = 0;
    // The count is already far above 0, so treating 0 as a real limit would stop the session at
    // once. Instead both NOPs and the JR run, and pc ends at 0x8104.
    tsrt_instruction_count = 1000;
    m.registers();
    m.poke(kCode, {0x00, 0x00, 0x18, 0x00});
    gb_interpret(m.ctx, kCode);
    EXPECT_EQ(m.ctx->pc, kCode + 4);
    tsrt_instruction_limit = saved_limit;
    tsrt_instruction_count = saved_count;
}

}  // namespace
