// The flag-setting arithmetic as inline functions, shared by the runtime's
// exported operations and the generated files, which inline them.
#pragma once
#include "gb_context.h"

// Performs the processor's 8-bit and 16-bit arithmetic, rotates, shifts and bit tests directly on
// the context. Operations on the accumulator store their result there, while the others return it
// for the caller to store. Flags live in four separate fields holding 0 or 1, and the packed byte
// f is brought up to date only by the packing function at the end. Code that needs f after an
// operation must therefore pack first.
inline uint16_t tsrt_alu_get_hl(const GBContext* ctx) { return (uint16_t)((ctx->h << 8) | ctx->l); }
inline void tsrt_alu_set_hl(GBContext* ctx, uint16_t v) {
    ctx->h = (uint8_t)(v >> 8);
    ctx->l = (uint8_t)v;
}
// Turns any nonzero argument into exactly 1, so callers may pass comparisons or masked bits.
inline void tsrt_alu_set_znhc(GBContext* ctx, unsigned z, unsigned n, unsigned h, unsigned c) {
    ctx->f_z = (uint8_t)(z ? 1 : 0);
    ctx->f_n = (uint8_t)(n ? 1 : 0);
    ctx->f_h = (uint8_t)(h ? 1 : 0);
    ctx->f_c = (uint8_t)(c ? 1 : 0);
}
// Gives exactly 0 or 1, so the result can be added or shifted into a bit position.
inline unsigned tsrt_alu_carry(const GBContext* ctx) { return ctx->f_c ? 1u : 0u; }

// Shared by the CB-prefixed shifts: Z from the result, N and H clear.
inline uint8_t tsrt_alu_shift_result(GBContext* ctx, unsigned r, unsigned c) {
    // Drops whatever was shifted past bit 7; callers pass the outgoing bit separately as c.
    uint8_t out = (uint8_t)r;
    tsrt_alu_set_znhc(ctx, out == 0, 0, 0, c);
    return out;
}

inline void tsrt_alu_add8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a, r = a + v;
    // Half carry comes from adding the low nibbles alone. 0x3A plus 0xC6 gives 0x100: A becomes 0,
    // and Z, H and C are all set.
    tsrt_alu_set_znhc(ctx, (r & 0xFF) == 0, 0, ((a & 0xF) + (v & 0xF)) >= 0x10, r >= 0x100);
    ctx->a = (uint8_t)r;
}

inline void tsrt_alu_adc8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a, c = tsrt_alu_carry(ctx), r = a + v + c;
    // The incoming carry counts in the nibble sum too: 0x0F plus 0 plus carry sets H.
    tsrt_alu_set_znhc(ctx, (r & 0xFF) == 0, 0, ((a & 0xF) + (v & 0xF) + c) >= 0x10, r >= 0x100);
    ctx->a = (uint8_t)r;
}

inline void tsrt_alu_sub8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a;
    uint8_t r = (uint8_t)(a - v);
    // Both borrows are found by comparing operands: 0x10 minus 0x01 sets H, as 1 exceeds 0, but
    // not C.
    tsrt_alu_set_znhc(ctx, r == 0, 1, (v & 0xFu) > (a & 0xFu), v > a);
    ctx->a = r;
}

inline void tsrt_alu_sbc8(GBContext* ctx, uint8_t v) {
    // Signed arithmetic makes a borrow show as a negative result. 0x00 minus 0xFF minus 1 is -256,
    // so the low byte is 0 and both Z and C are set.
    int a = ctx->a, c = (int)tsrt_alu_carry(ctx), r = a - v - c;
    tsrt_alu_set_znhc(ctx, (r & 0xFF) == 0, 1, (v & 0xF) + c > (a & 0xF), r < 0);
    ctx->a = (uint8_t)r;
}

inline void tsrt_alu_and8(GBContext* ctx, uint8_t v) {
    ctx->a &= v;
    // AND sets H whatever the operands are; XOR and OR clear it.
    tsrt_alu_set_znhc(ctx, ctx->a == 0, 0, 1, 0);
}

inline void tsrt_alu_xor8(GBContext* ctx, uint8_t v) {
    ctx->a ^= v;
    tsrt_alu_set_znhc(ctx, ctx->a == 0, 0, 0, 0);
}

inline void tsrt_alu_or8(GBContext* ctx, uint8_t v) {
    ctx->a |= v;
    tsrt_alu_set_znhc(ctx, ctx->a == 0, 0, 0, 0);
}

// Sets the same flags as tsrt_alu_sub8 but leaves A unchanged.
inline void tsrt_alu_cp8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a;
    tsrt_alu_set_znhc(ctx, (uint8_t)(a - v) == 0, 1, (v & 0xFu) > (a & 0xFu), v > a);
}

// Leaves C alone, which lets a loop count without losing a carry between multi-byte steps.
inline uint8_t tsrt_alu_inc8(GBContext* ctx, uint8_t v) {
    uint8_t r = (uint8_t)(v + 1);
    ctx->f_z = r == 0;
    ctx->f_n = 0;
    ctx->f_h = (v & 0xF) == 0xF;
    return r;
}

inline uint8_t tsrt_alu_dec8(GBContext* ctx, uint8_t v) {
    uint8_t r = (uint8_t)(v - 1);
    ctx->f_z = r == 0;
    ctx->f_n = 1;
    // A borrow from the high nibble happens only when the low one is 0, as in 0x10 to 0x0F.
    ctx->f_h = (v & 0xF) == 0;
    return r;
}

// Z is left unchanged. H reports the carry out of bit 11, so 0x0FFF plus 1 sets it, and C the
// carry out of bit 15.
inline void tsrt_alu_add16(GBContext* ctx, uint16_t v) {
    unsigned hl = tsrt_alu_get_hl(ctx), r = hl + v;
    ctx->f_n = 0;
    ctx->f_h = ((hl & 0xFFF) + (v & 0xFFFu)) >= 0x1000;
    ctx->f_c = r >= 0x10000;
    tsrt_alu_set_hl(ctx, (uint16_t)r);
}

// Corrects A to two decimal digits after an addition or subtraction, using the flags that
// operation left. 0x45 plus 0x38 leaves 0x7D; the low digit exceeds 9, so adding 6 gives 0x83.
inline void tsrt_alu_daa(GBContext* ctx) {
    unsigned t = ctx->a;
    if (ctx->f_n) {
        if (ctx->f_h) t = (t - 6) & 0xFF;
        if (ctx->f_c) t -= 0x60;
    } else {
        if (ctx->f_h || (t & 0xF) > 9) t += 6;
        // Tested after the low digit is corrected, so its carry counts: 0x9A becomes 0xA0, then
        // 0x100, leaving A at 0 with C set.
        if (ctx->f_c || t >= 0xA0) t += 0x60;
    }
    ctx->f_h = 0;
    // The tsrt_alu_carry is only ever set here, so a subtraction keeps its own.
    if (t & 0x100) ctx->f_c = 1;
    ctx->a = (uint8_t)t;
    ctx->f_z = ctx->a == 0;
}

inline void tsrt_alu_rlca(GBContext* ctx) {
    unsigned a = ctx->a;
    ctx->a = (uint8_t)((a << 1) | (a >> 7));
    // The accumulator rotates always clear Z, even for a zero result, unlike the versions below
    // that go through tsrt_alu_shift_result.
    tsrt_alu_set_znhc(ctx, 0, 0, 0, a >> 7);
}

inline void tsrt_alu_rrca(GBContext* ctx) {
    unsigned a = ctx->a;
    ctx->a = (uint8_t)((a >> 1) | (a << 7));
    tsrt_alu_set_znhc(ctx, 0, 0, 0, a & 1);
}

inline void tsrt_alu_rla(GBContext* ctx) {
    unsigned a = ctx->a;
    // The old carry enters at bit 0, so it must be read before the next line replaces it with the
    // old bit 7.
    ctx->a = (uint8_t)((a << 1) | tsrt_alu_carry(ctx));
    tsrt_alu_set_znhc(ctx, 0, 0, 0, a >> 7);
}

inline void tsrt_alu_rra(GBContext* ctx) {
    unsigned a = ctx->a;
    ctx->a = (uint8_t)((tsrt_alu_carry(ctx) << 7) | (a >> 1));
    tsrt_alu_set_znhc(ctx, 0, 0, 0, a & 1);
}

inline uint8_t tsrt_alu_rlc(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, (unsigned)(v << 1) | (v >> 7), v >> 7); }
inline uint8_t tsrt_alu_rrc(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, (unsigned)(v >> 1) | (v << 7), v & 1); }
inline uint8_t tsrt_alu_rl(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, (unsigned)(v << 1) | tsrt_alu_carry(ctx), v >> 7); }
// The old carry is read while the arguments are evaluated, before the helper overwrites it.
inline uint8_t tsrt_alu_rr(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, (tsrt_alu_carry(ctx) << 7) | (v >> 1), v & 1); }
inline uint8_t tsrt_alu_sla(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, (unsigned)v << 1, v >> 7); }
// Bit 7 is copied back to keep the sign: 0x81 becomes 0xC0 with C set.
inline uint8_t tsrt_alu_sra(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, (v & 0x80u) | (v >> 1), v & 1); }
// 0xA5 gives 0xA5A before the helper cuts it to 0x5A; C is cleared.
inline uint8_t tsrt_alu_swap(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, (unsigned)(v << 4) | (v >> 4), 0); }
inline uint8_t tsrt_alu_srl(GBContext* ctx, uint8_t v) { return tsrt_alu_shift_result(ctx, v >> 1, v & 1); }

// Z is set when the tested bit is 0. C is untouched, and the bit number is reduced to 0 to 7.
inline void tsrt_alu_bit(GBContext* ctx, uint8_t n, uint8_t v) {
    ctx->f_z = ((v >> (n & 7)) & 1) == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
}

// Builds f from the separate flags, leaving its low four bits zero: Z and C alone give 0x90.
inline void tsrt_alu_pack_flags(GBContext* ctx) {
    ctx->f = (uint8_t)((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0));
}
