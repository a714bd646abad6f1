// Flag-setting arithmetic and the timed processor operations.
#include "cpu_ops.h"

#include <cstring>

#include "memory_bus.h"
#include "oam_bug.h"
#include "tick.h"

namespace {

inline uint16_t get_hl(const GBContext* ctx) { return (uint16_t)((ctx->h << 8) | ctx->l); }
inline void set_hl(GBContext* ctx, uint16_t v) {
    ctx->h = (uint8_t)(v >> 8);
    ctx->l = (uint8_t)v;
}
inline void set_znhc(GBContext* ctx, unsigned z, unsigned n, unsigned h, unsigned c) {
    ctx->f_z = (uint8_t)(z ? 1 : 0);
    ctx->f_n = (uint8_t)(n ? 1 : 0);
    ctx->f_h = (uint8_t)(h ? 1 : 0);
    ctx->f_c = (uint8_t)(c ? 1 : 0);
}
inline unsigned carry(const GBContext* ctx) { return ctx->f_c ? 1u : 0u; }

// Shared by the CB-prefixed shifts: Z from the result, N and H clear.
inline uint8_t shift_result(GBContext* ctx, unsigned r, unsigned c) {
    uint8_t out = (uint8_t)r;
    set_znhc(ctx, out == 0, 0, 0, c);
    return out;
}

// SP-relative addition flags: e unsigned for H and C, signed for the sum.
inline uint16_t sp_plus_e(GBContext* ctx, uint8_t e) {
    unsigned sp = ctx->sp;
    set_znhc(ctx, 0, 0, ((sp & 0xF) + (e & 0xF)) >= 0x10, ((sp & 0xFF) + e) >= 0x100);
    return (uint16_t)(sp + (uint16_t)(int16_t)(int8_t)e);
}

}  // namespace

extern "C" {

void gb_add8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a, r = a + v;
    set_znhc(ctx, (r & 0xFF) == 0, 0, ((a & 0xF) + (v & 0xF)) >= 0x10, r >= 0x100);
    ctx->a = (uint8_t)r;
}

void gb_adc8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a, c = carry(ctx), r = a + v + c;
    set_znhc(ctx, (r & 0xFF) == 0, 0, ((a & 0xF) + (v & 0xF) + c) >= 0x10, r >= 0x100);
    ctx->a = (uint8_t)r;
}

void gb_sub8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a;
    uint8_t r = (uint8_t)(a - v);
    set_znhc(ctx, r == 0, 1, (v & 0xFu) > (a & 0xFu), v > a);
    ctx->a = r;
}

void gb_sbc8(GBContext* ctx, uint8_t v) {
    int a = ctx->a, c = (int)carry(ctx), r = a - v - c;
    set_znhc(ctx, (r & 0xFF) == 0, 1, (v & 0xF) + c > (a & 0xF), r < 0);
    ctx->a = (uint8_t)r;
}

void gb_and8(GBContext* ctx, uint8_t v) {
    ctx->a &= v;
    set_znhc(ctx, ctx->a == 0, 0, 1, 0);
}

void gb_xor8(GBContext* ctx, uint8_t v) {
    ctx->a ^= v;
    set_znhc(ctx, ctx->a == 0, 0, 0, 0);
}

void gb_or8(GBContext* ctx, uint8_t v) {
    ctx->a |= v;
    set_znhc(ctx, ctx->a == 0, 0, 0, 0);
}

void gb_cp8(GBContext* ctx, uint8_t v) {
    unsigned a = ctx->a;
    set_znhc(ctx, (uint8_t)(a - v) == 0, 1, (v & 0xFu) > (a & 0xFu), v > a);
}

uint8_t gb_inc8(GBContext* ctx, uint8_t v) {
    uint8_t r = (uint8_t)(v + 1);
    ctx->f_z = r == 0;
    ctx->f_n = 0;
    ctx->f_h = (v & 0xF) == 0xF;
    return r;
}

uint8_t gb_dec8(GBContext* ctx, uint8_t v) {
    uint8_t r = (uint8_t)(v - 1);
    ctx->f_z = r == 0;
    ctx->f_n = 1;
    ctx->f_h = (v & 0xF) == 0;
    return r;
}

void gb_add16(GBContext* ctx, uint16_t v) {
    unsigned hl = get_hl(ctx), r = hl + v;
    ctx->f_n = 0;
    ctx->f_h = ((hl & 0xFFF) + (v & 0xFFFu)) >= 0x1000;
    ctx->f_c = r >= 0x10000;
    set_hl(ctx, (uint16_t)r);
}

void gb_daa(GBContext* ctx) {
    unsigned t = ctx->a;
    if (ctx->f_n) {
        if (ctx->f_h) t = (t - 6) & 0xFF;
        if (ctx->f_c) t -= 0x60;
    } else {
        if (ctx->f_h || (t & 0xF) > 9) t += 6;
        if (ctx->f_c || t >= 0xA0) t += 0x60;
    }
    ctx->f_h = 0;
    // The carry is only ever set here, so a subtraction keeps its own.
    if (t & 0x100) ctx->f_c = 1;
    ctx->a = (uint8_t)t;
    ctx->f_z = ctx->a == 0;
}

void gb_rlca(GBContext* ctx) {
    unsigned a = ctx->a;
    ctx->a = (uint8_t)((a << 1) | (a >> 7));
    set_znhc(ctx, 0, 0, 0, a >> 7);
}

void gb_rrca(GBContext* ctx) {
    unsigned a = ctx->a;
    ctx->a = (uint8_t)((a >> 1) | (a << 7));
    set_znhc(ctx, 0, 0, 0, a & 1);
}

void gb_rla(GBContext* ctx) {
    unsigned a = ctx->a;
    ctx->a = (uint8_t)((a << 1) | carry(ctx));
    set_znhc(ctx, 0, 0, 0, a >> 7);
}

void gb_rra(GBContext* ctx) {
    unsigned a = ctx->a;
    ctx->a = (uint8_t)((carry(ctx) << 7) | (a >> 1));
    set_znhc(ctx, 0, 0, 0, a & 1);
}

uint8_t gb_rlc(GBContext* ctx, uint8_t v) { return shift_result(ctx, (unsigned)(v << 1) | (v >> 7), v >> 7); }
uint8_t gb_rrc(GBContext* ctx, uint8_t v) { return shift_result(ctx, (unsigned)(v >> 1) | (v << 7), v & 1); }
uint8_t gb_rl(GBContext* ctx, uint8_t v) { return shift_result(ctx, (unsigned)(v << 1) | carry(ctx), v >> 7); }
uint8_t gb_rr(GBContext* ctx, uint8_t v) { return shift_result(ctx, (carry(ctx) << 7) | (v >> 1), v & 1); }
uint8_t gb_sla(GBContext* ctx, uint8_t v) { return shift_result(ctx, (unsigned)v << 1, v >> 7); }
uint8_t gb_sra(GBContext* ctx, uint8_t v) { return shift_result(ctx, (v & 0x80u) | (v >> 1), v & 1); }
uint8_t gb_swap(GBContext* ctx, uint8_t v) { return shift_result(ctx, (unsigned)(v << 4) | (v >> 4), 0); }
uint8_t gb_srl(GBContext* ctx, uint8_t v) { return shift_result(ctx, v >> 1, v & 1); }

void gb_bit(GBContext* ctx, uint8_t n, uint8_t v) {
    ctx->f_z = ((v >> (n & 7)) & 1) == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
}

void gb_pack_flags(GBContext* ctx) {
    ctx->f = (uint8_t)((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0));
}

// ---- Timed operations ----

void tsrt_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc) {
    gb_tick(ctx, lead >= 4 ? lead - 4u : 0u);
    tsrt_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 4);
    ctx->sp--;
    tsrt_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 3);
    tsrt_write8_impl(ctx, ctx->sp, (uint8_t)(value >> 8), false);
    gb_tick(ctx, 1);
    ctx->sp--;
    tsrt_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 3);
    tsrt_write8_impl(ctx, ctx->sp, (uint8_t)value, false);
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

void tsrt_timed_push16(GBContext* ctx, uint16_t value) { tsrt_timed_stack_write16(ctx, value, 8, false, 0); }

void tsrt_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    tsrt_timed_stack_write16(ctx, return_address, 16, true, target);
}

void tsrt_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address) {
    tsrt_timed_stack_write16(ctx, return_address, 4, true, target);
}

void tsrt_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    tsrt_timed_stack_write16(ctx, return_address, 8, true, vector);
}

uint16_t tsrt_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc) {
    gb_tick(ctx, lead);
    tsrt_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, 3);
    uint8_t lo = tsrt_read8_impl(ctx, ctx->sp, false);
    ctx->sp++;
    gb_tick(ctx, 1);
    tsrt_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, 3);
    uint8_t hi = tsrt_read8_impl(ctx, ctx->sp, false);
    ctx->sp++;
    uint16_t value = (uint16_t)((hi << 8) | lo);
    if (set_pc) ctx->pc = value;
    gb_tick(ctx, 1);
    return value;
}

uint16_t tsrt_timed_pop16(GBContext* ctx) { return tsrt_timed_stack_read16(ctx, 4, false); }

void tsrt_timed_ret(GBContext* ctx) {
    tsrt_timed_stack_read16(ctx, 4, true);
    gb_tick(ctx, 4);
}

void tsrt_timed_ret_cc(GBContext* ctx) {
    tsrt_timed_stack_read16(ctx, 8, true);
    gb_tick(ctx, 4);
}

void tsrt_timed_reti(GBContext* ctx) {
    tsrt_timed_ret(ctx);
    ctx->ime = 1;
    ctx->ime_pending = 0;
    tsrt_reschedule(ctx);
    // Return to the run loop so a pending interrupt is served before the
    // next instruction.
    if (ctx->io[0x0F] & ctx->io[0x80] & 0x1F) ctx->stopped = 1;
}

void tsrt_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

void tsrt_timed_inc16(GBContext* ctx, uint16_t* reg) {
    uint16_t old;
    std::memcpy(&old, reg, sizeof old);  // reg may point into the register bytes
    gb_tick(ctx, 4);
    tsrt_trigger_oam_bug_write(ctx, old);
    uint16_t v = (uint16_t)(old + 1);
    std::memcpy(reg, &v, sizeof v);
    gb_tick(ctx, 4);
}

void tsrt_timed_dec16(GBContext* ctx, uint16_t* reg) {
    uint16_t old;
    std::memcpy(&old, reg, sizeof old);
    gb_tick(ctx, 4);
    tsrt_trigger_oam_bug_write(ctx, old);
    uint16_t v = (uint16_t)(old - 1);
    std::memcpy(reg, &v, sizeof v);
    gb_tick(ctx, 4);
}

uint8_t tsrt_timed_hl_read_auto(GBContext* ctx, int8_t delta) {
    uint16_t address = get_hl(ctx);
    gb_tick(ctx, 4);
    set_hl(ctx, (uint16_t)(address + delta));
    tsrt_trigger_oam_bug_read(ctx, address);
    gb_tick(ctx, 3);
    uint8_t v = tsrt_read8_impl(ctx, address, false);
    gb_tick(ctx, 1);
    return v;
}

void tsrt_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    uint16_t address = get_hl(ctx);
    gb_tick(ctx, 4);
    set_hl(ctx, (uint16_t)(address + delta));
    tsrt_trigger_oam_bug_write(ctx, address);
    gb_tick(ctx, 3);
    tsrt_write8_impl(ctx, address, value, false);
    gb_tick(ctx, 1);
}

void tsrt_timed_add_sp(GBContext* ctx, uint16_t operand_address) {
    gb_tick(ctx, 7);
    uint8_t e = tsrt_read8_impl(ctx, operand_address, true);
    gb_tick(ctx, 9);
    ctx->sp = sp_plus_e(ctx, e);
}

void tsrt_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address) {
    gb_tick(ctx, 7);
    uint8_t e = tsrt_read8_impl(ctx, operand_address, true);
    gb_tick(ctx, 5);
    set_hl(ctx, sp_plus_e(ctx, e));
}

}  // extern "C"
