// Flag arithmetic and DAA against independent integer references, and the
// timed operations' T-cycle splits.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_ops.h"
#include "cpu_test_machine.h"
#include "interrupts.h"
#include "tick.h"

namespace {

// Each member is 0 or 1. The order Z, N, H, C is the one used by all the brace lists below.
struct Flags {
    int z, n, h, c;
};

// Reads the four separate flag bytes and not the packed F, which is only built from them by
// gb_pack_flags.
Flags flags_of(const GBContext* ctx) { return {ctx->f_z, ctx->f_n, ctx->f_h, ctx->f_c}; }

void set_flags(GBContext* ctx, Flags f) {
    ctx->f_z = (uint8_t)f.z;
    ctx->f_n = (uint8_t)f.n;
    ctx->f_h = (uint8_t)f.h;
    ctx->f_c = (uint8_t)f.c;
}

// Reference: half carry from the XOR of operands and result, carry from the
// full-width result.
struct AluRef {
    const char* name;
    void (*op)(GBContext*, uint8_t);
    bool stores;
    // Returns the full-width result; fills the expected flags.
    int (*ref)(int a, int v, int cin, Flags* f);
};

// Bit 4 of a ^ v ^ r is the carry that entered bit 4, because a sum bit is the XOR of both operand
// bits and the incoming carry. For 0x0F + 0x01, r is 0x10 and the XOR 0x1E, so H is set; for 0xFF
// + 0x00 with carry, r is 0x100, so Z, H and C are all set.
int ref_add(int a, int v, int cin, Flags* f) {
    int r = a + v + cin;
    *f = {(r & 0xFF) == 0, 0, ((a ^ v ^ r) & 0x10) != 0, r > 0xFF};
    return r;
}
// The difference stays a signed int, so a borrow shows as a negative value. 0 - 1 gives -1: the
// low byte is 0xFF, so Z is clear, bit 4 of the XOR is set, so H is set, and r < 0 sets C.
int ref_sub(int a, int v, int cin, Flags* f) {
    int r = a - v - cin;
    *f = {(r & 0xFF) == 0, 1, ((a ^ v ^ r) & 0x10) != 0, r < 0};
    return r;
}
// Takes an unnamed carry argument only to share the signature of the others. AND is the one
// logical operation that sets H.
int ref_and(int a, int v, int, Flags* f) {
    int r = a & v;
    *f = {r == 0, 0, 1, 0};
    return r;
}
int ref_or(int a, int v, int, Flags* f) {
    int r = a | v;
    *f = {r == 0, 0, 0, 0};
    return r;
}
int ref_xor(int a, int v, int, Flags* f) {
    int r = a ^ v;
    *f = {r == 0, 0, 0, 0};
    return r;
}

// Runs each operation on all 256 x 256 operand pairs with both carry values, 131072 combinations
// apiece, and compares A and the four flags with integer arithmetic.
TEST(FlagArithmetic, EightAccumulatorOperationsMatchReferenceExhaustively) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        void (*op)(GBContext*, uint8_t);
        // uses_carry decides whether the reference sees the incoming carry. stores is false only
        // for cp, which sets flags like sub but must leave A as it was.
        bool uses_carry, stores;
        int (*ref)(int, int, int, Flags*);
    };
    const Case cases[] = {
        {"add", gb_add8, false, true, ref_add}, {"adc", gb_adc8, true, true, ref_add},
        {"sub", gb_sub8, false, true, ref_sub}, {"sbc", gb_sbc8, true, true, ref_sub},
        {"and", gb_and8, false, true, ref_and}, {"or", gb_or8, false, true, ref_or},
        {"xor", gb_xor8, false, true, ref_xor}, {"cp", gb_cp8, false, false, ref_sub},
    };
    for (const Case& k : cases) {
        int failures = 0;
        for (int a = 0; a < 256; a++)
            for (int v = 0; v < 256; v++)
                for (int c = 0; c < 2; c++) {
                    ctx->a = (uint8_t)a;
                    // Z and N start opposite to H and C, and both patterns are run, so each flag
                    // is entered with 0 and with 1. An operation that forgets to write a flag
                    // fails in one of them.
                    set_flags(ctx, {1 - c, 1 - c, c, c});
                    k.op(ctx, (uint8_t)v);
                    Flags want;
                    // The carry flag is set for half the runs even for add, sub and cp, while
                    // their reference gets 0, so an operation that wrongly takes the carry in is
                    // caught.
                    int r = k.ref(a, v, k.uses_carry ? c : 0, &want);
                    // The cast reduces the full-width result as the register would: -1 becomes
                    // 0xFF.
                    uint8_t want_a = k.stores ? (uint8_t)r : (uint8_t)a;
                    Flags got = flags_of(ctx);
                    if (ctx->a != want_a || got.z != want.z || got.n != want.n || got.h != want.h ||
                        got.c != want.c) {
                        // Only the first four mismatches are printed, but all are counted, so one
                        // broken operation does not flood the log with thousands of lines.
                        if (++failures < 5)
                            ADD_FAILURE() << k.name << " a=" << a << " v=" << v << " c=" << c << " got A=" << int(ctx->a)
                                          << " ZNHC=" << got.z << got.n << got.h << got.c;
                    }
                }
        EXPECT_EQ(failures, 0) << k.name;
    }
}

// Valid for 0 to 99 only: 47 becomes 0x47, but 100 would give 0xA0, which is no decimal pair.
int to_bcd(int x) { return ((x / 10) << 4) | (x % 10); }

// Uses DAA as a program would, straight after an addition or subtraction of two decimal bytes, so
// N, H and C come from the real operations. 45 + 38 gives 0x7D with no half carry; the low digit
// is above 9, so 6 is added and A becomes 0x83.
TEST(FlagArithmetic, DaaGivesDecimalSumsAndDifferences) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    int failures = 0;
    for (int x = 0; x < 100; x++)
        for (int y = 0; y < 100; y++)
            for (int cin = 0; cin < 2; cin++)
                for (int sub = 0; sub < 2; sub++) {
                    ctx->a = (uint8_t)to_bcd(x);
                    ctx->f_c = (uint8_t)cin;
                    if (sub)
                        gb_sbc8(ctx, (uint8_t)to_bcd(y));
                    else
                        gb_adc8(ctx, (uint8_t)to_bcd(y));
                    gb_daa(ctx);
                    int exact = sub ? x - y - cin : x + y + cin;
                    // The remainder of a negative int is negative in C++, hence the second step. 5
                    // - 9 is exactly -4, which becomes 96 with a borrow, as a two-digit decimal
                    // subtraction gives.
                    int want = ((exact % 100) + 100) % 100;
                    bool want_c = sub ? exact < 0 : exact >= 100;
                    if (ctx->a != to_bcd(want) || ctx->f_c != want_c || ctx->f_z != (want == 0) || ctx->f_h != 0 ||
                        ctx->f_n != sub) {
                        if (++failures < 5)
                            ADD_FAILURE() << x << (sub ? "-" : "+") << y << "+c" << cin << " got " << std::hex
                                          << int(ctx->a);
                    }
                }
    EXPECT_EQ(failures, 0);
}

// Also covers the inputs that no decimal sum can produce, such as A = 0xFF with H set: all 256
// values of A with the eight combinations of N, H and C.
TEST(FlagArithmetic, DaaMatchesCorrectionReferenceForEveryInput) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    for (int a = 0; a < 256; a++)
        for (int fl = 0; fl < 8; fl++) {
            int n = fl & 1, h = (fl >> 1) & 1, c = (fl >> 2) & 1;
            int corr = 0, setc = c;
            // The digit itself is examined only after an addition. After a subtraction the flags
            // alone decide on the correction.
            if (h || (!n && (a & 0xF) > 9)) corr |= 0x06;
            // Compares the original A, before the low correction. With A = 0x9A and no flags both
            // corrections apply: 0x9A + 0x66 is 0x100, so A becomes 0, with Z and C set.
            if (c || (!n && a > 0x99)) {
                corr |= 0x60;
                setc = 1;
            }
            uint8_t want = (uint8_t)(n ? a - corr : a + corr);
            ctx->a = (uint8_t)a;
            set_flags(ctx, {0, n, h, c});
            gb_daa(ctx);
            ASSERT_EQ(ctx->a, want) << "a=" << a << " nhc=" << n << h << c;
            ASSERT_EQ(ctx->f_c, setc) << "a=" << a << " nhc=" << n << h << c;
            ASSERT_EQ(ctx->f_z, want == 0);
            ASSERT_EQ(ctx->f_h, 0);
            ASSERT_EQ(ctx->f_n, n);
        }
}

// Each reference returns the result and hands back the outgoing carry through its pointer. Only rl
// and rr use the incoming one.
TEST(FlagArithmetic, ShiftsRotatesAndSwapMatchReferenceExhaustively) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        uint8_t (*op)(GBContext*, uint8_t);
        int (*ref)(int v, int c, int* cout);
    };
    // Two entries traced: sra keeps the sign, so 0x81 is -127, halves to -64 and gives 0xC0 with
    // carry 1; rr takes the old carry into bit 7, so 0x01 with carry set gives 0x80 with carry 1.
    const Case cases[] = {
        {"rlc", gb_rlc, [](int v, int, int* co) { *co = v >> 7; return ((v << 1) | (v >> 7)) & 0xFF; }},
        {"rrc", gb_rrc, [](int v, int, int* co) { *co = v & 1; return ((v >> 1) | (v << 7)) & 0xFF; }},
        {"rl", gb_rl, [](int v, int c, int* co) { *co = v >> 7; return ((v << 1) | c) & 0xFF; }},
        {"rr", gb_rr, [](int v, int c, int* co) { *co = v & 1; return (v >> 1) | (c << 7); }},
        {"sla", gb_sla, [](int v, int, int* co) { *co = v >> 7; return (v * 2) & 0xFF; }},
        {"sra", gb_sra, [](int v, int, int* co) { *co = v & 1; return (int)(uint8_t)((int8_t)v >> 1); }},
        {"swap", gb_swap, [](int v, int, int* co) { *co = 0; return ((v & 0xF) << 4) | (v >> 4); }},
        {"srl", gb_srl, [](int v, int, int* co) { *co = v & 1; return v / 2; }},
    };
    for (const Case& k : cases)
        for (int v = 0; v < 256; v++)
            for (int c = 0; c < 2; c++) {
                // N and H start at 1 because all eight operations must clear them. Z starts at
                // both values through c.
                set_flags(ctx, {1 - c, 1, 1, c});
                int co;
                int want = k.ref(v, c, &co);
                uint8_t r = k.op(ctx, (uint8_t)v);
                ASSERT_EQ(r, want) << k.name << " v=" << v << " c=" << c;
                ASSERT_EQ(ctx->f_z, want == 0) << k.name;
                ASSERT_EQ(ctx->f_n, 0) << k.name;
                ASSERT_EQ(ctx->f_h, 0) << k.name;
                ASSERT_EQ(ctx->f_c, co) << k.name << " v=" << v;
            }
}

// The value and carry are taken from the operand forms, which the test above checks against
// integers. The difference is Z: for 0, gb_rlc sets it but gb_rlca must clear it.
TEST(FlagArithmetic, AccumulatorRotatesAlwaysClearZero) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    struct Case {
        void (*op)(GBContext*);
        uint8_t (*cb)(GBContext*, uint8_t);
    };
    const Case cases[] = {{gb_rlca, gb_rlc}, {gb_rrca, gb_rrc}, {gb_rla, gb_rl}, {gb_rra, gb_rr}};
    for (const Case& k : cases)
        for (int v = 0; v < 256; v++)
            for (int c = 0; c < 2; c++) {
                set_flags(ctx, {0, 0, 0, c});
                uint8_t want = k.cb(ctx, (uint8_t)v);
                // Saved at once, since the flags are about to be overwritten for the second run.
                int want_c = ctx->f_c;
                // Puts back the same incoming carry, which the first call replaced, and raises the
                // other flags so that clearing them can be seen.
                set_flags(ctx, {1, 1, 1, c});
                ctx->a = (uint8_t)v;
                k.op(ctx);
                ASSERT_EQ(ctx->a, want);
                ASSERT_EQ(ctx->f_c, want_c);
                ASSERT_EQ(ctx->f_z, 0);
                ASSERT_EQ(ctx->f_n, 0);
                ASSERT_EQ(ctx->f_h, 0);
            }
}

TEST(FlagArithmetic, IncDecAdd16BitAndPackFlags) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    for (int v = 0; v < 256; v++)
        for (int c = 0; c < 2; c++) {
            // Carry is given both values because INC, DEC and BIT must all pass it through
            // unchanged.
            ctx->f_c = (uint8_t)c;
            uint8_t r = gb_inc8(ctx, (uint8_t)v);
            ASSERT_EQ(r, (uint8_t)(v + 1));
            ASSERT_EQ(ctx->f_z, r == 0);
            ASSERT_EQ(ctx->f_n, 0);
            // INC carries out of the low nibble only from F, as in 0x0F to 0x10.
            ASSERT_EQ(ctx->f_h, (v & 0xF) == 0xF);
            ASSERT_EQ(ctx->f_c, c);
            r = gb_dec8(ctx, (uint8_t)v);
            ASSERT_EQ(r, (uint8_t)(v - 1));
            ASSERT_EQ(ctx->f_z, r == 0);
            ASSERT_EQ(ctx->f_n, 1);
            // DEC borrows from the high nibble only when the low nibble is 0, as in 0x10 to 0x0F.
            ASSERT_EQ(ctx->f_h, (v & 0xF) == 0);
            ASSERT_EQ(ctx->f_c, c);
            for (int b = 0; b < 8; b++) {
                // gb_dec8 or the previous bit may have left Z at 1, so it is cleared to show that
                // gb_bit sets it itself.
                ctx->f_z = 0;
                gb_bit(ctx, (uint8_t)b, (uint8_t)v);
                ASSERT_EQ(ctx->f_z, ((v >> b) & 1) == 0);
                ASSERT_EQ(ctx->f_h, 1);
                ASSERT_EQ(ctx->f_n, 0);
                ASSERT_EQ(ctx->f_c, c);
            }
        }
    struct Add16 {
        uint16_t hl, v, want;
        int h, c;
    };
    // H is the carry out of bit 11 and C the one out of bit 15. 0x8000 + 0x8000 wraps to 0 with C
    // but no H; 0x00FF + 1 carries only out of bit 7, so neither is set; in 0x1234 + 0x0DCC the
    // low 12 bits add up to exactly 0x1000, so H is set.
    const Add16 adds[] = {{0x0FFF, 1, 0x1000, 1, 0}, {0xFFFF, 1, 0, 1, 1}, {0x8000, 0x8000, 0, 0, 1},
                          {0x00FF, 0x0001, 0x0100, 0, 0}, {0x1234, 0x0DCC, 0x2000, 1, 0}};
    for (const Add16& k : adds) {
        m.set_hl(k.hl);
        ctx->f_z = 1;
        ctx->f_n = 1;
        gb_add16(ctx, k.v);
        EXPECT_EQ(m.hl(), k.want);
        EXPECT_EQ(ctx->f_z, 1) << "ADD HL never changes Z";
        EXPECT_EQ(ctx->f_n, 0);
        EXPECT_EQ(ctx->f_h, k.h) << std::hex << k.hl << "+" << k.v;
        EXPECT_EQ(ctx->f_c, k.c) << std::hex << k.hl << "+" << k.v;
    }
    // The low nibble is filled with ones to show that packing drops it, since those bits of F
    // always read 0. Z and C give 0x80 | 0x10 = 0x90.
    ctx->f = 0x0F;
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 2;  // any non-zero byte counts as set
    gb_pack_flags(ctx);
    EXPECT_EQ(ctx->f, 0x90);
}

// ---- Timed operations: where each access falls ----

struct Access {
    char kind;  // 'r' or 'w'
    uint16_t address;
    uint32_t t;
};

// Checks only counts and registers, so unlike the tests that follow it needs no working memory bus
// and has no skip.
TEST(TimedOperations, TotalsAndRegisterEffectsWithoutMemory) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    struct Case {
        const char* name;
        std::function<void(GBContext*)> run;
        uint32_t total;
    };
    // The totals are T-cycles. call_after_imm16 costs 12 less than call because the opcode and
    // operand fetches are already counted. jump takes its cost as an argument, so 0 costs nothing,
    // and the stack helpers add 8 to the lead they are given: 12 + 8 = 20.
    const std::vector<Case> cases = {
        {"push16", [](GBContext* c) { tsrt_timed_push16(c, 0x1234); }, 16},
        {"call", [](GBContext* c) { tsrt_timed_call(c, 0x4000, 0x0203); }, 24},
        {"call_after_imm16", [](GBContext* c) { tsrt_timed_call_after_imm16(c, 0x4000, 0x0203); }, 12},
        {"rst", [](GBContext* c) { tsrt_timed_rst(c, 0x38, 0x0203); }, 16},
        {"pop16", [](GBContext* c) { tsrt_timed_pop16(c); }, 12},
        {"ret", [](GBContext* c) { tsrt_timed_ret(c); }, 16},
        {"ret_cc", [](GBContext* c) { tsrt_timed_ret_cc(c); }, 20},
        {"reti", [](GBContext* c) { tsrt_timed_reti(c); }, 16},
        {"jump16", [](GBContext* c) { tsrt_timed_jump(c, 0x1234, 16); }, 16},
        {"jump0", [](GBContext* c) { tsrt_timed_jump(c, 0x1234, 0); }, 0},
        {"inc16", [](GBContext* c) { tsrt_timed_inc16(c, &c->sp); }, 8},
        {"hl_read", [](GBContext* c) { tsrt_timed_hl_read_auto(c, 1); }, 8},
        {"hl_write", [](GBContext* c) { tsrt_timed_hl_write_auto(c, 0, -1); }, 8},
        {"add_sp", [](GBContext* c) { tsrt_timed_add_sp(c, 0xC000); }, 16},
        {"ld_hl_sp", [](GBContext* c) { tsrt_timed_ld_hl_sp_n(c, 0xC000); }, 12},
        {"stack_write16 lead 12", [](GBContext* c) { tsrt_timed_stack_write16(c, 0, 12, false, 0); }, 20},
        {"stack_read16 lead 0", [](GBContext* c) { tsrt_timed_stack_read16(c, 0, false); }, 8},
    };
    for (const Case& k : cases) {
        // The cases share one machine, and each starts with the SP and HL that the one before
        // left. Only the difference in cycles counts, so that does not matter here.
        uint32_t before = ctx->cycles;
        k.run(ctx);
        EXPECT_EQ(ctx->cycles - before, k.total) << k.name;
    }

    ctx->sp = 0xD000;
    tsrt_timed_call(ctx, 0x4567, 0x0123);
    EXPECT_EQ(ctx->pc, 0x4567);
    EXPECT_EQ(ctx->sp, 0xCFFE);
    tsrt_timed_rst(ctx, 0x28, 0x0123);
    EXPECT_EQ(ctx->pc, 0x0028);
    tsrt_timed_jump(ctx, 0x7777, 0);
    EXPECT_EQ(ctx->pc, 0x7777);
    // SP must wrap within 16 bits, and so must the pair that is decremented below.
    ctx->sp = 0xFFFF;
    tsrt_timed_inc16(ctx, &ctx->sp);
    EXPECT_EQ(ctx->sp, 0x0000);
    // The operation works through a pointer, so a plain local variable can stand in for a register
    // pair.
    uint16_t bc = 0;
    tsrt_timed_dec16(ctx, &bc);
    EXPECT_EQ(bc, 0xFFFF);
    m.set_hl(0xC000);
    tsrt_timed_hl_read_auto(ctx, -1);
    EXPECT_EQ(m.hl(), 0xBFFF);
    tsrt_timed_hl_write_auto(ctx, 0, 1);
    EXPECT_EQ(m.hl(), 0xC000);
}

TEST(TimedOperations, StackTrafficAndSpRelativeAdditions) {
    TestMachine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet: stack traffic needs work RAM";
    GBContext* ctx = m.ctx;
    ctx->sp = 0xD000;
    // The high byte goes to SP - 1 and the low byte to SP - 2, so that the pair lies in memory low
    // byte first.
    tsrt_timed_push16(ctx, 0xBEEF);
    EXPECT_EQ(gb_read8(ctx, 0xCFFF), 0xBE);
    EXPECT_EQ(gb_read8(ctx, 0xCFFE), 0xEF);
    EXPECT_EQ(tsrt_timed_pop16(ctx), 0xBEEF);
    EXPECT_EQ(ctx->sp, 0xD000);

    tsrt_timed_call(ctx, 0x4000, 0x0456);
    tsrt_timed_ret(ctx);
    EXPECT_EQ(ctx->pc, 0x0456);
    // ret_cc is the taken form of a conditional return. It tests no flag here and always pops an
    // address, so one is pushed for it first.
    tsrt_timed_push16(ctx, 0x0789);
    tsrt_timed_ret_cc(ctx);
    EXPECT_EQ(ctx->pc, 0x0789);

    // RETI with an enabled, requested interrupt returns to the run loop.
    tsrt_timed_push16(ctx, 0x0ABC);
    // Bit 2 is set in both IF, index 0x0F, and IE, index 0x80, so the timer interrupt is requested
    // and enabled at once.
    ctx->io[0x0F] = 0x04;
    ctx->io[0x80] = 0x04;
    // RETI must switch interrupts on immediately and also drop a delayed EI that was still
    // waiting. Both fields start from the opposite value.
    ctx->ime = 0;
    ctx->ime_pending = 1;
    // Cleared first, because this flag is how the operation makes the run loop take over.
    ctx->stopped = 0;
    tsrt_timed_reti(ctx);
    EXPECT_EQ(ctx->pc, 0x0ABC);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
    EXPECT_EQ(ctx->stopped, 1);

    struct SpCase {
        uint16_t sp;
        uint8_t e;
        uint16_t want;
        int h, c;
    };
    // The offset is signed, but H and C come from adding the low bytes as unsigned numbers. 0x0000
    // with 0xFF gives 0xFFFF and no carry, since 0x00 + 0xFF stays below 0x100; 0xFFF8 with 0x08
    // gives 0x0000 with both set; 0x1234 with 0x80 is 0x1234 - 128 = 0x11B4, and 0x34 + 0x80 =
    // 0xB4 carries nowhere.
    const SpCase sps[] = {{0x00FF, 0x01, 0x0100, 1, 1}, {0x0000, 0xFF, 0xFFFF, 0, 0}, {0xFFF8, 0x08, 0x0000, 1, 1},
                          {0x1234, 0x80, 0x11B4, 0, 0}};
    for (const SpCase& k : sps) {
        // The operations take the address of the offset byte, not its value, so the byte is placed
        // in work RAM first.
        gb_write8(ctx, 0xC100, k.e);
        ctx->sp = k.sp;
        // Z must end up clear even when the result is 0, as in the third case, so it starts set.
        ctx->f_z = 1;
        tsrt_timed_ld_hl_sp_n(ctx, 0xC100);
        EXPECT_EQ(m.hl(), k.want);
        EXPECT_EQ(ctx->sp, k.sp);
        EXPECT_EQ(ctx->f_z, 0);
        EXPECT_EQ(ctx->f_h, k.h);
        EXPECT_EQ(ctx->f_c, k.c);
        // Can start from the same SP because the LD form above leaves it alone, which is checked
        // first.
        tsrt_timed_add_sp(ctx, 0xC100);
        EXPECT_EQ(ctx->sp, k.want);
        EXPECT_EQ(ctx->f_h, k.h);
        EXPECT_EQ(ctx->f_c, k.c);
    }

    // The (HL+) forms access the old address.
    gb_write8(ctx, 0xC200, 0x42);
    // The read takes 0x42 from C200 and moves HL to C201. The write then stores there and moves HL
    // back, so each access must use HL before its change.
    m.set_hl(0xC200);
    EXPECT_EQ(tsrt_timed_hl_read_auto(ctx, 1), 0x42);
    tsrt_timed_hl_write_auto(ctx, 0x99, -1);
    EXPECT_EQ(gb_read8(ctx, 0xC201), 0x99);
    EXPECT_EQ(m.hl(), 0xC200);
}

// A push whose high byte lands on IE (SP 0x0000) continues into HRAM.
TEST(TimedOperations, PushOntoIeWritesIeFirst) {
    TestMachine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // SP - 1 wraps to FFFF, which is IE and kept at I/O index 0x80. SP - 2 is FFFE, the last HRAM
    // byte, at offset 0xFFFE - 0xFF80 = 0x7E.
    ctx->sp = 0x0000;
    tsrt_timed_push16(ctx, 0x1F42);
    EXPECT_EQ(ctx->io[0x80], 0x1F);
    EXPECT_EQ(ctx->hram[0x7E], 0x42);
    EXPECT_EQ(ctx->sp, 0xFFFE);
}


// Where each access falls inside its operation, seen through DIV: a write to
// FF04 clears the divider at that T-cycle; a read of FF04 shows the
// divider's high byte at that T-cycle.
TEST(TimedOperations, AccessesFallAtTheirTCycles) {
    TestMachine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    // A sp_or_hl of 0 marks an operation that writes through HL. t is the number of T-cycles that
    // pass before the write.
    struct WriteCase {
        const char* name;
        uint16_t sp_or_hl;
        std::function<void(GBContext*)> run;
        uint32_t total, t;
    };
    // The high byte goes to SP - 1 and the low byte to SP - 2, so SP = FF05 aims the high byte at
    // FF04 and SP = FF06 the low byte. Each write is therefore measured in a run of its own.
    const std::vector<WriteCase> writes = {
        {"push16 high", 0xFF05, [](GBContext* c) { tsrt_timed_push16(c, 0x1234); }, 16, 11},
        {"push16 low", 0xFF06, [](GBContext* c) { tsrt_timed_push16(c, 0x1234); }, 16, 15},
        {"call high", 0xFF05, [](GBContext* c) { tsrt_timed_call(c, 0x0200, 0x0300); }, 24, 19},
        {"call low", 0xFF06, [](GBContext* c) { tsrt_timed_call(c, 0x0200, 0x0300); }, 24, 23},
        {"call_after_imm16 high", 0xFF05, [](GBContext* c) { tsrt_timed_call_after_imm16(c, 0x0200, 0x0300); }, 12, 7},
        {"call_after_imm16 low", 0xFF06, [](GBContext* c) { tsrt_timed_call_after_imm16(c, 0x0200, 0x0300); }, 12, 11},
        {"rst high", 0xFF05, [](GBContext* c) { tsrt_timed_rst(c, 0x08, 0x0300); }, 16, 11},
        {"rst low", 0xFF06, [](GBContext* c) { tsrt_timed_rst(c, 0x08, 0x0300); }, 16, 15},
        {"hl_write_auto", 0, [](GBContext* c) { tsrt_timed_hl_write_auto(c, 0, 1); }, 8, 7},
    };
    for (const WriteCase& k : writes) {
        ctx->sp = k.sp_or_hl ? k.sp_or_hl : 0xD000;
        m.set_hl(0xFF04);
        // Any non-zero start will do: if the write missed FF04, the divider would end near 0x1234
        // instead of in single digits.
        ctx->div_counter = 0x1234;
        uint32_t before = ctx->cycles;
        k.run(ctx);
        EXPECT_EQ(ctx->cycles - before, k.total) << k.name;
        // The divider restarts from 0 at the write and counts the T-cycles left. For the high byte
        // of push16 that is 16 - 11 = 5.
        EXPECT_EQ(ctx->div_counter, k.total - k.t) << k.name;
    }
    struct ReadCase {
        const char* name;
        uint16_t sp;
        std::function<uint8_t(GBContext*)> run;
        uint32_t t;
    };
    // A pop reads the low byte at SP and the high byte at SP + 1, hence FF04 or FF03. The
    // SP-relative forms start from SP = 0, so the low byte of their result is the offset they
    // read, which is the divider value.
    const std::vector<ReadCase> reads = {
        {"pop16 low", 0xFF04, [](GBContext* c) { return (uint8_t)tsrt_timed_pop16(c); }, 7},
        {"pop16 high", 0xFF03, [](GBContext* c) { return (uint8_t)(tsrt_timed_pop16(c) >> 8); }, 11},
        {"ret low", 0xFF04, [](GBContext* c) { tsrt_timed_ret(c); return (uint8_t)c->pc; }, 7},
        {"ret_cc low", 0xFF04, [](GBContext* c) { tsrt_timed_ret_cc(c); return (uint8_t)c->pc; }, 11},
        {"ret_cc high", 0xFF03, [](GBContext* c) { tsrt_timed_ret_cc(c); return (uint8_t)(c->pc >> 8); }, 15},
        {"hl_read_auto", 0, [](GBContext* c) { return tsrt_timed_hl_read_auto(c, 1); }, 7},
        {"add_sp", 0, [](GBContext* c) { c->sp = 0; tsrt_timed_add_sp(c, 0xFF04); return (uint8_t)c->sp; }, 7},
        {"ld_hl_sp_n", 0, [](GBContext* c) { c->sp = 0; tsrt_timed_ld_hl_sp_n(c, 0xFF04); return c->l; }, 7},
    };
    for (const ReadCase& k : reads)
        for (int late = 0; late < 2; late++) {
            // The divider's high byte turns 1 exactly at T (late 0) or one
            // T-cycle after it (late 1).
            ctx->sp = k.sp ? k.sp : 0xD000;
            m.set_hl(0xFF04);
            // For the low byte of pop16, t is 7. A start of 249 reaches 256 after 7 T-cycles, so
            // the read sees 1; a start of 248 has reached only 255 and it sees 0. A read one cycle
            // too late would fail the second run and one cycle too early the first.
            ctx->div_counter = (uint16_t)(256 - k.t - late);
            EXPECT_EQ(k.run(ctx), late ? 0 : 1) << k.name << (late ? " (one cycle early)" : "");
        }
}

// The OAM-corruption triggers of the timed operations: which address, read
// or write, and at which T-cycle of the operation, as the trigger's trace
// lines report them.
struct Trigger {
    std::string access;
    unsigned address, t;
    // The vector comparison in the test below needs this operator.
    bool operator==(const Trigger&) const = default;
};

std::vector<Trigger> parse_triggers(const std::string& text) {
    std::vector<Trigger> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Other trace lines may share the stream, so anything that does not begin with this prefix
        // is passed over.
        if (line.rfind("[OAM-BUG] access=", 0) != 0) continue;
        Trigger t;
        // The prefix is 17 characters long, so the word starts at index 17 and ends at the next
        // space.
        t.access = line.substr(17, line.find(' ', 17) - 17);
        // Takes exactly four hex digits after "addr=". The number after "cycles=" is decimal and
        // ends at the first character that is not a digit. A change in the trace format has to be
        // followed here.
        t.address = (unsigned)std::stoul(line.substr(line.find("addr=") + 5, 4), nullptr, 16);
        t.t = (unsigned)std::stoul(line.substr(line.find("cycles=") + 7));
        out.push_back(t);
    }
    return out;
}

TEST(TimedOperations, OamCorruptionTriggersFallAtTheirTCycles) {
    struct Case {
        const char* name;
        uint16_t sp, hl;
        std::function<void(GBContext*)> run;
        std::vector<Trigger> want;
    };
    // A push triggers three times: for SP itself while it is decremented, then for each byte
    // written. call shows the same pattern 8 T-cycles later, after its operand fetches. A pop
    // triggers only for its two reads, and ret_cc has these 4 later. An empty list demands that an
    // address outside OAM triggers nothing.
    const std::vector<Case> cases = {
        {"push16 in OAM", 0xFE02, 0, [](GBContext* c) { tsrt_timed_push16(c, 0x1234); },
         {{"write", 0xFE02, 4}, {"write", 0xFE01, 8}, {"write", 0xFE00, 12}}},
        {"push16 outside OAM", 0xC000, 0, [](GBContext* c) { tsrt_timed_push16(c, 0x1234); }, {}},
        {"call", 0xFE10, 0, [](GBContext* c) { tsrt_timed_call(c, 0x0200, 0x0300); },
         {{"write", 0xFE10, 12}, {"write", 0xFE0F, 16}, {"write", 0xFE0E, 20}}},
        {"rst", 0xFE10, 0, [](GBContext* c) { tsrt_timed_rst(c, 0x08, 0x0300); },
         {{"write", 0xFE10, 4}, {"write", 0xFE0F, 8}, {"write", 0xFE0E, 12}}},
        {"pop16", 0xFE20, 0, [](GBContext* c) { tsrt_timed_pop16(c); }, {{"read", 0xFE20, 4}, {"read", 0xFE21, 8}}},
        {"ret_cc", 0xFE20, 0, [](GBContext* c) { tsrt_timed_ret_cc(c); }, {{"read", 0xFE20, 8}, {"read", 0xFE21, 12}}},
        {"inc16 SP", 0xFE10, 0, [](GBContext* c) { tsrt_timed_inc16(c, &c->sp); }, {{"write", 0xFE10, 4}}},
        {"dec16 SP", 0xFE10, 0, [](GBContext* c) { tsrt_timed_dec16(c, &c->sp); }, {{"write", 0xFE10, 4}}},
        {"hl_read_auto", 0xD000, 0xFE40, [](GBContext* c) { tsrt_timed_hl_read_auto(c, 1); }, {{"read", 0xFE40, 4}}},
        {"hl_write_auto", 0xD000, 0xFE40, [](GBContext* c) { tsrt_timed_hl_write_auto(c, 0, -1); },
         {{"write", 0xFE40, 4}}},
        // Interrupt service pushes through the bus with the switch on.
        {"interrupt service", 0xFE10, 0,
         [](GBContext* c) {
             // Bit 0 is requested and enabled with IME on, so the service really happens and
             // pushes PC. Only its two writes are expected, with no trigger for SP itself.
             c->ime = 1;
             c->io[0x0F] = 0x01;
             c->io[0x80] = 0x01;
             gb_handle_interrupts(c);
         },
         {{"write", 0xFE0F, 11}, {"write", 0xFE0E, 15}}},
    };
    // The switch is a global, so its value is kept and put back after every case; otherwise later
    // tests would trace as well.
    uint8_t saved = tsrt_trace_enabled;
    for (const Case& k : cases) {
        // A fresh machine for each case, so that the cycle numbers in the trace hold nothing from
        // the case before.
        TestMachine m;
        m.ctx->sp = k.sp;
        m.set_hl(k.hl);
        // Switched on only after SP and HL are set, so the captured text belongs to the operation
        // alone.
        tsrt_trace_enabled = 1;
        testing::internal::CaptureStderr();
        k.run(m.ctx);
        std::string err = testing::internal::GetCapturedStderr();
        tsrt_trace_enabled = saved;
        EXPECT_EQ(parse_triggers(err), k.want) << k.name << "\n" << err;
    }
}

}  // namespace

// Inside a run an operation whose accesses reach only work RAM or HRAM and
// whose ticks are all before the next event counts its ticks at once; at
// the edges of those regions (cartridge RAM below C000, echo RAM, I/O below
// FF80, IE at FFFF, OAM), with OAM DMA pending and with an EI waiting, it
// goes tick by tick. Either way it must end in the same machine as with no
// room at all.
TEST(TimedOperations, CountingTicksAtOnceEndsAsTickByTick) {
    struct Op {
        const char* name;
        std::function<void(GBContext*)> run;
    };
    // The read stores its value in A, which is part of the compared state; without that, a wrong
    // value read would go unnoticed.
    const std::vector<Op> ops = {
        {"call", [](GBContext* c) { tsrt_timed_call(c, 0x4000, 0x0203); }},
        {"push16", [](GBContext* c) { tsrt_timed_push16(c, 0xBEEF); }},
        {"ret", [](GBContext* c) { tsrt_timed_ret(c); }},
        {"pop16", [](GBContext* c) { tsrt_timed_pop16(c); }},
        {"inc16 sp", [](GBContext* c) { tsrt_timed_inc16(c, &c->sp); }},
        {"dec16 sp", [](GBContext* c) { tsrt_timed_dec16(c, &c->sp); }},
        {"hl read", [](GBContext* c) { c->a = tsrt_timed_hl_read_auto(c, 1); }},
        {"hl write", [](GBContext* c) { tsrt_timed_hl_write_auto(c, 0x77, -1); }},
        {"jump", [](GBContext* c) { tsrt_timed_jump(c, 0x1234, 12); }},
    };
    // One address serves as both SP and HL, so each place applies to the stack operations and to
    // the HL ones.
    struct Place {
        const char* name;
        uint16_t sp_hl;
        uint8_t wram_bank;
        bool dma_pending, ime_pending;
    };
    // The edge places put the two bytes of a stack access on different sides of a boundary. From
    // C001 a push writes C000 and BFFF; from D001 it writes D000 in bank 3 and CFFF in bank 0;
    // from DFFF a pop reads DFFF and E000; from FF81 a push writes FF80 and FF7F; from FFFE a pop
    // reads FFFE and FFFF.
    const Place places[] = {
        {"work RAM bank 0", 0xC800, 1, false, false},    {"across C000", 0xC001, 1, false, false},
        {"across D000, bank 3", 0xD001, 3, false, false}, {"bank 3 top", 0xDFFF, 3, false, false},
        {"echo RAM", 0xE001, 1, false, false},             {"HRAM", 0xFFF0, 1, false, false},
        {"HRAM into I/O", 0xFF81, 1, false, false},        {"HRAM into IE", 0xFFFE, 1, false, false},
        {"IE", 0x0000, 1, false, false},                   {"OAM", 0xFE10, 1, false, false},
        {"OAM DMA pending", 0xC800, 1, true, false},       {"EI waiting", 0xC800, 1, false, true},
    };
    for (const Op& op : ops) {
        for (const Place& at : places) {
            SCOPED_TRACE(std::string(op.name) + " at " + at.name);
            // Runs the operation on a new machine and returns what it left behind. room is how
            // many ticks may be counted at once before the next event; 0 gives the tick-by-tick
            // run used as the reference.
            auto outcome = [&](uint32_t room) {
                TestMachine m(1);  // CGB: eight work-RAM banks
                GBContext* ctx = m.ctx;
                // The factor is odd, so any 256 neighbouring bytes all differ and a read from a
                // slightly wrong address gives a wrong value.
                for (uint32_t a = 0xC000; a < 0xE000; ++a) m.poke(static_cast<uint16_t>(a), {uint8_t(a * 7 + 3)});
                for (uint32_t a = 0xFF80; a < 0xFFFF; ++a) m.poke(static_cast<uint16_t>(a), {uint8_t(a * 5 + 1)});
                ctx->wram_bank = at.wram_bank;
                ctx->sp = at.sp_hl;
                m.set_hl(at.sp_hl);
                ctx->ime_pending = at.ime_pending;
                if (at.dma_pending) {
                    ctx->dma.pending = 1;
                    ctx->dma.start_delay = 200;  // not started within the operation
                }
                // Scheduling is on only when there is room. The 1000 used below is far more than
                // the 24 T-cycles of the longest operation, so the room itself never forces the
                // slow path.
                ctx->scheduling = room != 0;
                ctx->lag_room = room;
                op.run(ctx);
                // Ticks that were counted but not yet carried out must be applied before the state
                // is read, or the two runs would differ merely in how far they have caught up.
                tsrt_settle(ctx);
                ctx->scheduling = 0;
                ctx->lag_room = 0;
                // lag_cycles is compared too, so a remainder that was not settled shows as a
                // difference. I/O index 0x80 is there for the pushes that reach IE.
                std::vector<uint64_t> seen = {ctx->sp, ctx->pc, ctx->a, m.hl(), ctx->cycles, ctx->total_cycles,
                                              ctx->div_counter, ctx->lag_cycles, ctx->io[0x80], ctx->ime_pending};
                // All eight banks are compared, not just the two mapped ones, so a byte that lands
                // in the wrong bank is found.
                seen.insert(seen.end(), ctx->wram, ctx->wram + 0x8000);
                seen.insert(seen.end(), ctx->hram, ctx->hram + 0x7F);
                return seen;
            };
            EXPECT_EQ(outcome(1000), outcome(0));
        }
    }
}
