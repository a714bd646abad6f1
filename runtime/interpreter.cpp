// The interpreter: one switch over the opcode, timing by the opcode tables
// or by the timed operations that translated code uses too.
#include "interpreter.h"

#include <cstdio>
#include <cstdlib>

#include "cartridge.h"
#include "cpu_ops.h"
#include "fallback.h"
#include "fast_paths.h"
#include "interrupts.h"
#include "memory_bus.h"
#include "serial_output.h"
#include "tick.h"
#include "trace.h"

extern "C" {

// Indexed by opcode, sixteen per row. execute_one starts `remaining` from here; cases that spend
// their time through timed operations zero it or return, so their entry is not spent, as with 24
// for 0xCD.
const uint8_t OPCODE_CYCLES[256] = {
    4,  12, 8,  8,  4,  4,  8,  4,  20, 8,  8,  8,  4,  4,  8,  4,   // 0_
    4,  12, 8,  8,  4,  4,  8,  4,  12, 8,  8,  8,  4,  4,  8,  4,   // 1_
    8,  12, 8,  8,  4,  4,  8,  4,  8,  8,  8,  8,  4,  4,  8,  4,   // 2_
    8,  12, 8,  8,  12, 12, 12, 4,  8,  8,  8,  8,  4,  4,  8,  4,   // 3_
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 4_
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 5_
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 6_
    8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4,  4,  4,  8,  4,   // 7_
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 8_
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 9_
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // A_
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // B_
    8,  12, 12, 16, 12, 16, 8,  16, 8,  16, 12, 4,  12, 24, 8,  16,  // C_
    8,  12, 12, 4,  12, 16, 8,  16, 8,  16, 12, 4,  12, 4,  8,  16,  // D_
    12, 12, 8,  4,  4,  16, 8,  16, 16, 4,  16, 4,  4,  4,  8,  16,  // E_
    12, 12, 8,  4,  4,  16, 8,  16, 12, 8,  16, 4,  4,  4,  8,  16,  // F_
};

// Columns 6 and E work on the byte at HL: 16 T-cycles where it is read and written back, 12 for
// BIT, which only reads it. execute_cb spends the same sums itself as 11 + 1 + 4 and 11 + 1, so
// the table and those ticks must change together.
#define GB_CB_ROW_REG 8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8
#define GB_CB_ROW_BIT 8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8
const uint8_t CB_OPCODE_CYCLES[256] = {
    GB_CB_ROW_REG, GB_CB_ROW_REG, GB_CB_ROW_REG, GB_CB_ROW_REG,  // 00-3F rotates and shifts
    GB_CB_ROW_BIT, GB_CB_ROW_BIT, GB_CB_ROW_BIT, GB_CB_ROW_BIT,  // 40-7F BIT
    GB_CB_ROW_REG, GB_CB_ROW_REG, GB_CB_ROW_REG, GB_CB_ROW_REG,  // 80-BF RES
    GB_CB_ROW_REG, GB_CB_ROW_REG, GB_CB_ROW_REG, GB_CB_ROW_REG,  // C0-FF SET
};
#undef GB_CB_ROW_REG
#undef GB_CB_ROW_BIT

}  // extern "C"

namespace {

// Byte offsets of the operand-index registers in the context (index 6 is
// the byte at HL and never looked up here).
constexpr size_t kRegOffset[8] = {
    offsetof(GBContext, b), offsetof(GBContext, c), offsetof(GBContext, d), offsetof(GBContext, e),
    offsetof(GBContext, h), offsetof(GBContext, l), offsetof(GBContext, a), offsetof(GBContext, a),
};

// Index 6 would silently give A here, so callers must handle the byte at HL before they ask. The
// reference points into the context, so assigning to it changes the register.
inline uint8_t& reg8(GBContext* ctx, unsigned index) { return reinterpret_cast<uint8_t*>(ctx)[kRegOffset[index]]; }

inline uint16_t hl(const GBContext* ctx) { return (uint16_t)((ctx->h << 8) | ctx->l); }
inline uint16_t bc(const GBContext* ctx) { return (uint16_t)((ctx->b << 8) | ctx->c); }
inline uint16_t de(const GBContext* ctx) { return (uint16_t)((ctx->d << 8) | ctx->e); }

// The 16-bit register of bits 4-5 of the 01/03/09/0B/C1/C5 columns, SP as 3.
inline uint16_t* pair_ptr(GBContext* ctx, unsigned index) {
    // The pointer goes to the low register and relies on the high one being the next byte in the
    // context and on a little-endian host: B = 0x12 and C = 0x34 then read as 0x1234. The timed
    // 16-bit steps use it to update the register in place.
    switch (index) {
    case 0: return reinterpret_cast<uint16_t*>(&ctx->c);
    case 1: return reinterpret_cast<uint16_t*>(&ctx->e);
    case 2: return reinterpret_cast<uint16_t*>(&ctx->l);
    default: return &ctx->sp;
    }
}
inline void set_pair(GBContext* ctx, unsigned index, uint16_t v) {
    switch (index) {
    case 0: ctx->b = (uint8_t)(v >> 8); ctx->c = (uint8_t)v; break;
    case 1: ctx->d = (uint8_t)(v >> 8); ctx->e = (uint8_t)v; break;
    case 2: ctx->h = (uint8_t)(v >> 8); ctx->l = (uint8_t)v; break;
    default: ctx->sp = v; break;
    }
}
inline uint16_t get_pair(const GBContext* ctx, unsigned index) {
    switch (index) {
    case 0: return bc(ctx);
    case 1: return de(ctx);
    case 2: return hl(ctx);
    default: return ctx->sp;
    }
}

inline uint8_t imm8(GBContext* ctx) {
    uint8_t v = gb_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    return v;
}
// Both bytes are read before time passes, so this suits loads, whose cost comes from the table;
// jumps and calls use interpreter_read_imm16_timed instead.
inline uint16_t imm16(GBContext* ctx) {
    uint16_t v = gb_read16(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 2);
    return v;
}

// Condition of bits 3-4: NZ, Z, NC, C.
inline bool condition(const GBContext* ctx, uint8_t op) {
    // For 0xCA, shifting right by 3 gives 0x19 and the low two bits are 1, so the test is Z. The
    // same bits serve JR, JP, CALL and RET.
    switch ((op >> 3) & 3) {
    case 0: return !ctx->f_z;
    case 1: return ctx->f_z != 0;
    case 2: return !ctx->f_c;
    default: return ctx->f_c != 0;
    }
}

// Entry trace of a jump target: the switchable bank only from 0x4000 up.
inline void trace_target(GBContext* ctx, uint16_t target) {
    tsrt_log_trace(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
}

inline void alu(GBContext* ctx, unsigned op, uint8_t v) {
    // Callers pass op >> 3 unmasked: 0x96 gives 0x12, whose low three bits select 2, subtract, and
    // the immediate form 0xD6 gives 0x1A, again 2. One function therefore serves the register,
    // (HL) and immediate columns.
    switch (op & 7) {
    case 0: gb_add8(ctx, v); break;
    case 1: gb_adc8(ctx, v); break;
    case 2: gb_sub8(ctx, v); break;
    case 3: gb_sbc8(ctx, v); break;
    case 4: gb_and8(ctx, v); break;
    case 5: gb_xor8(ctx, v); break;
    case 6: gb_or8(ctx, v); break;
    default: gb_cp8(ctx, v); break;
    }
}

inline uint8_t cb_shift(GBContext* ctx, unsigned sub, uint8_t v) {
    switch (sub & 7) {
    case 0: return gb_rlc(ctx, v);
    case 1: return gb_rrc(ctx, v);
    case 2: return gb_rl(ctx, v);
    case 3: return gb_rr(ctx, v);
    case 4: return gb_sla(ctx, v);
    case 5: return gb_sra(ctx, v);
    case 6: return gb_swap(ctx, v);
    default: return gb_srl(ctx, v);
    }
}

// The CB-prefixed instruction whose opcode byte follows at PC.
void execute_cb(GBContext* ctx, uint8_t& remaining) {
    uint8_t c = imm8(ctx);
    remaining = CB_OPCODE_CYCLES[c];
    // 0x7E splits into index 6, sub 7 and group 1: test bit 7 of the byte at HL. In group 0, sub
    // names the shift instead of a bit.
    unsigned index = c & 7, sub = (c >> 3) & 7, group = c >> 6;
    if (index != 6) {
        uint8_t v = reg8(ctx, index);
        switch (group) {
        case 0: set_reg8(ctx, (uint8_t)index, cb_shift(ctx, sub, v)); break;
        case 1: gb_bit(ctx, (uint8_t)sub, v); break;
        case 2: set_reg8(ctx, (uint8_t)index, (uint8_t)(v & ~(1u << sub))); break;
        default: set_reg8(ctx, (uint8_t)index, (uint8_t)(v | (1u << sub))); break;
        }
        return;
    }
    uint16_t address = hl(ctx);
    // The read comes after 11 T-cycles, the write after 12, and four more make 16; BIT stops at 12
    // and writes nothing back.
    tsrt_tick(ctx, 11);
    uint8_t v = gb_read8(ctx, address);
    tsrt_tick(ctx, 1);
    remaining = 0;
    uint8_t r;
    switch (group) {
    case 0: r = cb_shift(ctx, sub, v); break;
    case 1: gb_bit(ctx, (uint8_t)sub, v); return;
    case 2: r = (uint8_t)(v & ~(1u << sub)); break;
    default: r = (uint8_t)(v | (1u << sub)); break;
    }
    gb_write8(ctx, address, r);
    tsrt_tick(ctx, 4);
}

// One instruction at PC (or one fast-path unit). Returns true when the
// instruction ended the session (a taken control transfer or HALT); its
// T-cycles have then all been spent.
bool execute_one(GBContext* ctx) {
    uint16_t at = ctx->pc;
    uint8_t op;
    if (ctx->halt_bug) {
        // The byte after HALT is fetched without PC moving, so it runs twice.
        op = gb_read8(ctx, at);
        // Cleared at once, so only this fetch is affected. PC still names the opcode, which an
        // operand read then takes as its operand: 0x3E, LD A,n, loads 0x3E into A and leaves PC
        // one past the opcode.
        ctx->halt_bug = 0;
    } else if (at < 0xC000) {
        op = gb_read8(ctx, at);
        ctx->pc = (uint16_t)(at + 1);
    } else {
        // Fast paths first; the RAM path (work RAM, its echo, HRAM) gets the
        // opcode the decoder reads anyway. It never takes FF00-FF7F.
        if ((at & 0xFF80) == 0xFF00) {
            // A fast path that answers true has run its whole unit, so nothing is decoded or
            // ticked here, and false keeps the session going. PC still holds `at` when it is
            // asked, so a refusal can fall through to the decoder.
            if (tsrt_try_execute_highmem_stub(ctx, at)) return false;
        } else if (at >= 0xFF80 && at != 0xFFFF) {
            if (tsrt_try_execute_hram_stub(ctx, at)) return false;
        }
        op = gb_read8(ctx, at);
        if (tsrt_try_execute_ram_stub_opcode(ctx, at, op)) return false;
        ctx->pc = (uint16_t)(at + 1);
    }
    // `remaining` is the time this instruction still owes; the tick after the switch pays it. A
    // case that ticks for itself must leave 0 or return, otherwise the time is counted twice.
    uint8_t remaining = OPCODE_CYCLES[op];

    switch (op) {
    case 0x00: break;  // NOP

    case 0x01: case 0x11: case 0x21: case 0x31: set_pair(ctx, op >> 4, imm16(ctx)); break;

    case 0x02: interpreter_final_write8(ctx, bc(ctx), ctx->a, &remaining); break;
    case 0x12: interpreter_final_write8(ctx, de(ctx), ctx->a, &remaining); break;
    case 0x22: tsrt_timed_hl_write_auto(ctx, ctx->a, +1); remaining = 0; break;
    case 0x32: tsrt_timed_hl_write_auto(ctx, ctx->a, -1); remaining = 0; break;
    case 0x0A: ctx->a = interpreter_final_read8(ctx, bc(ctx), &remaining); break;
    case 0x1A: ctx->a = interpreter_final_read8(ctx, de(ctx), &remaining); break;
    case 0x2A: ctx->a = tsrt_timed_hl_read_auto(ctx, +1); remaining = 0; break;
    case 0x3A: ctx->a = tsrt_timed_hl_read_auto(ctx, -1); remaining = 0; break;

    case 0x03: case 0x13: case 0x23: case 0x33:
        tsrt_timed_inc16(ctx, pair_ptr(ctx, op >> 4));
        remaining = 0;
        break;
    case 0x0B: case 0x1B: case 0x2B: case 0x3B:
        tsrt_timed_dec16(ctx, pair_ptr(ctx, op >> 4));
        remaining = 0;
        break;

    case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
        uint8_t& r = reg8(ctx, (op >> 3) & 7);
        r = gb_inc8(ctx, r);
        break;
    }
    case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
        uint8_t& r = reg8(ctx, (op >> 3) & 7);
        r = gb_dec8(ctx, r);
        break;
    }
    case 0x34: case 0x35: {  // INC (HL), DEC (HL): the write follows the read's last T-cycle
        uint16_t address = hl(ctx);
        tsrt_tick(ctx, remaining - 5u);
        uint8_t v = gb_read8(ctx, address);
        tsrt_tick(ctx, 1);
        gb_write8(ctx, address, op == 0x34 ? gb_inc8(ctx, v) : gb_dec8(ctx, v));
        tsrt_tick(ctx, 4);
        remaining = 0;
        break;
    }

    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
        reg8(ctx, (op >> 3) & 7) = imm8(ctx);
        break;
    case 0x36: {
        uint8_t n = imm8(ctx);
        interpreter_final_write8(ctx, hl(ctx), n, &remaining);
        break;
    }

    case 0x07: gb_rlca(ctx); break;
    case 0x0F: gb_rrca(ctx); break;
    case 0x17: gb_rla(ctx); break;
    case 0x1F: gb_rra(ctx); break;
    case 0x27: gb_daa(ctx); break;
    case 0x2F: ctx->a = (uint8_t)~ctx->a; ctx->f_n = 1; ctx->f_h = 1; break;
    case 0x37: ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1; break;
    case 0x3F: ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = ctx->f_c ? 0 : 1; break;

    case 0x08: {  // LD (nn),SP: both bytes land before its 20 T-cycles
        uint16_t nn = imm16(ctx);
        gb_write16(ctx, nn, ctx->sp);
        break;
    }
    case 0x09: case 0x19: case 0x29: case 0x39: gb_add16(ctx, get_pair(ctx, op >> 4)); break;

    case 0x10:  // STOP skips the byte after it; gb_stop raises `stopped`
        // The 4 T-cycles are ticked after gb_stop, so following a speed switch they already count
        // at the new speed. The loop in gb_interpret ends on `stopped`, so this case need not
        // return true.
        gb_stop(ctx);
        ctx->pc = (uint16_t)(ctx->pc + 1);
        break;

    case 0x18: {
        int8_t e = (int8_t)imm8(ctx);
        // The distance is signed and counts from the byte after the operand: at 0x0150 an operand
        // of 0xFE is -2, so 0x0152 - 2 jumps back to 0x0150.
        uint16_t target = (uint16_t)(ctx->pc + e);
        trace_target(ctx, target);
        ctx->pc = target;
        tsrt_tick(ctx, 12);
        return true;
    }
    case 0x20: case 0x28: case 0x30: case 0x38: {
        int8_t e = (int8_t)imm8(ctx);
        // The operand is read before the test so that PC is past it either way. Not taken costs
        // the table's 8 T-cycles, taken 12.
        if (!condition(ctx, op)) break;
        uint16_t target = (uint16_t)(ctx->pc + e);
        trace_target(ctx, target);
        ctx->pc = target;
        tsrt_tick(ctx, 12);
        return true;
    }

    case 0x76:
        // PC as it stands after the fetch is where execution resumes; the 4 T-cycles are ticked
        // inside the call.
        tsrt_execute_halt(ctx, ctx->pc, 4);
        return true;

    case 0x40:  // LD B,B: the test breakpoint
        if (tsrt_test_breakpoint_enabled == 1) ctx->stopped = 1;
        break;

    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x87:
    case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8F:
    case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x97:
    case 0x98: case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D: case 0x9F:
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA7:
    case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAF:
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB7:
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBF:
        alu(ctx, op >> 3, reg8(ctx, op & 7));
        break;
    case 0x86: case 0x8E: case 0x96: case 0x9E: case 0xA6: case 0xAE: case 0xB6: case 0xBE:
        alu(ctx, op >> 3, interpreter_final_read8(ctx, hl(ctx), &remaining));
        break;
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
        alu(ctx, op >> 3, imm8(ctx));
        break;

    case 0xC0: case 0xC8: case 0xD0: case 0xD8:
        if (!condition(ctx, op)) break;
        tsrt_timed_ret_cc(ctx);
        return true;
    case 0xC9: tsrt_timed_ret(ctx); return true;
    case 0xD9: tsrt_timed_reti(ctx); return true;

    case 0xC1: case 0xD1: case 0xE1:
        // 0xC1, 0xD1 and 0xE1 give 0, 1 and 2; index 3 would mean SP, so AF needs its own cases.
        set_pair(ctx, (op >> 4) & 3, tsrt_timed_pop16(ctx));
        remaining = 0;
        break;
    case 0xF1: {
        // The low four bits of F do not exist and read as 0. Popping 0x12BF gives A = 0x12 and F =
        // 0xB0: Z, H and C set, N clear. The byte and the separate fields are both written so that
        // they agree.
        uint16_t v = (uint16_t)(tsrt_timed_pop16(ctx) & 0xFFF0);
        ctx->a = (uint8_t)(v >> 8);
        ctx->f = (uint8_t)v;
        ctx->f_z = (v >> 7) & 1;
        ctx->f_n = (v >> 6) & 1;
        ctx->f_h = (v >> 5) & 1;
        ctx->f_c = (v >> 4) & 1;
        remaining = 0;
        break;
    }
    case 0xC5: case 0xD5: case 0xE5:
        tsrt_timed_push16(ctx, get_pair(ctx, (op >> 4) & 3));
        remaining = 0;
        break;
    case 0xF5:
        // The operations keep flags in separate fields, so `f` may be stale until they are packed
        // into it; the push must come after.
        gb_pack_flags(ctx);
        tsrt_timed_push16(ctx, (uint16_t)(((ctx->a << 8) | ctx->f) & 0xFFF0));
        remaining = 0;
        break;

    case 0xC3: {
        uint16_t target = interpreter_read_imm16_timed(ctx);
        trace_target(ctx, target);
        tsrt_timed_jump(ctx, target, 4);
        return true;
    }
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
        uint16_t target = interpreter_read_imm16_timed(ctx);
        // The 12 T-cycles of the operand read are the whole cost of a jump not taken, so nothing
        // remains. Leaving the table's 12 in place would charge them twice.
        remaining = 0;
        if (!condition(ctx, op)) break;
        trace_target(ctx, target);
        tsrt_timed_jump(ctx, target, 4);
        return true;
    }
    case 0xCD: {
        uint16_t target = interpreter_read_imm16_timed(ctx);
        trace_target(ctx, target);
        tsrt_timed_call_after_imm16(ctx, target, ctx->pc);
        return true;
    }
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
        uint16_t target = interpreter_read_imm16_timed(ctx);
        remaining = 0;
        if (!condition(ctx, op)) break;
        trace_target(ctx, target);
        tsrt_timed_call_after_imm16(ctx, target, ctx->pc);
        return true;
    }
    case 0xE9: {
        uint16_t target = hl(ctx);
        trace_target(ctx, target);
        tsrt_timed_jump(ctx, target, 4);
        return true;
    }
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
        // The target sits in bits 3 to 5: 0xEF & 0x38 is 0x28. PC, passed as the return address,
        // has already moved on.
        tsrt_timed_rst(ctx, (uint8_t)(op & 0x38), ctx->pc);
        return true;

    // `remaining` goes by reference: the prefix's 4 is replaced by the CB table's total, which
    // counts the prefix, or by 0.
    case 0xCB: execute_cb(ctx, remaining); break;

    case 0xE0: {
        uint8_t n = imm8(ctx);
        interpreter_final_write8(ctx, (uint16_t)(0xFF00 + n), ctx->a, &remaining);
        break;
    }
    case 0xF0: {
        uint8_t n = imm8(ctx);
        ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + n), &remaining);
        break;
    }
    case 0xE2: interpreter_final_write8(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, &remaining); break;
    case 0xF2: ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + ctx->c), &remaining); break;
    case 0xEA: {
        uint16_t nn = imm16(ctx);
        interpreter_final_write8(ctx, nn, ctx->a, &remaining);
        break;
    }
    case 0xFA: {
        uint16_t nn = imm16(ctx);
        ctx->a = interpreter_final_read8(ctx, nn, &remaining);
        break;
    }
    case 0xE8: {
        // The operand's address is passed, not its value, so that the timed operation can read the
        // byte at its own moment. PC is moved first.
        uint16_t operand = ctx->pc;
        ctx->pc = (uint16_t)(ctx->pc + 1);
        tsrt_timed_add_sp(ctx, operand);
        remaining = 0;
        break;
    }
    case 0xF8: {
        uint16_t operand = ctx->pc;
        ctx->pc = (uint16_t)(ctx->pc + 1);
        tsrt_timed_ld_hl_sp_n(ctx, operand);
        remaining = 0;
        break;
    }
    case 0xF9: ctx->sp = hl(ctx); break;
    // Clearing ime_pending as well drops an EI that has not taken effect yet.
    case 0xF3: ctx->ime = 0; ctx->ime_pending = 0; break;
    case 0xFB: ctx->ime_pending = 1; break;

    case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB:
    case 0xEC: case 0xED: case 0xF4: case 0xFC: case 0xFD:
        // They go on as a 4 T-cycle no-operation after the message, and the session continues.
        std::fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", at, op);
        break;

    default: {  // LD r,r' with (HL) on at most one side (0x76 is HALT)
        // 0x7E gives dst 7 and src 6, A from the byte at HL. The memory forms cost 8 and access it
        // after 7; the register forms pay 4 in the final tick.
        unsigned dst = (op >> 3) & 7, src = op & 7;
        if (src == 6)
            reg8(ctx, dst) = interpreter_final_read8(ctx, hl(ctx), &remaining);
        else if (dst == 6)
            interpreter_final_write8(ctx, hl(ctx), reg8(ctx, src), &remaining);
        else
            reg8(ctx, dst) = reg8(ctx, src);
        break;
    }
    }
    tsrt_tick(ctx, remaining);
    return false;
}

}  // namespace

extern "C" {

uint8_t interpreter_final_read8(GBContext* ctx, uint16_t address, uint8_t* remaining) {
    // *remaining must be at least 1: the subtraction is unsigned and 0 would wrap to a huge tick.
    // Since the call leaves 0, it fits once per instruction.
    tsrt_tick(ctx, *remaining - 1u);
    uint8_t v = gb_read8(ctx, address);
    tsrt_tick(ctx, 1);
    *remaining = 0;
    return v;
}

void interpreter_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining) {
    tsrt_tick(ctx, *remaining - 1u);
    gb_write8(ctx, address, value);
    tsrt_tick(ctx, 1);
    *remaining = 0;
}

uint16_t interpreter_read_imm16_timed(GBContext* ctx) {
    tsrt_tick(ctx, 7);
    uint8_t lo = gb_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    tsrt_tick(ctx, 1);
    tsrt_tick(ctx, 3);
    uint8_t hi = gb_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    tsrt_tick(ctx, 1);
    return (uint16_t)((hi << 8) | lo);
}

void set_reg8(GBContext* ctx, uint8_t index, uint8_t value) {
    if ((index & 7) == 6)
        gb_write8(ctx, hl(ctx), value);
    else
        reg8(ctx, index & 7) = value;
}

void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    // Taken before anything runs, because the code may switch banks and the report must name the
    // bank the session began in.
    uint16_t bank = tsrt_rom_bank_at(ctx, pc);
    // The unsigned difference taken at the end stays right even if the counter wraps in between.
    uint32_t start_cycles = ctx->cycles;
    tsrt_log_trace(ctx, bank, pc);
    uint32_t instructions = 0;
    // With `stopped` already set nothing runs, but the session is still reported, with 0
    // instructions.
    if (!ctx->stopped) {
        for (;;) {
            // Tested before counting, so a limit of 100 lets the count reach 100 and stops ahead
            // of the next instruction; 0 means no limit. The count is shared by sessions and is
            // not reset here.
            if (tsrt_instruction_limit != 0 && tsrt_instruction_count >= tsrt_instruction_limit) {
                if (!tsrt_instruction_limit_reached) {
                    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                                 (unsigned long long)tsrt_instruction_limit);
                    tsrt_instruction_limit_reached = 1;
                    if (tsrt_instruction_limit_callback) tsrt_instruction_limit_callback();
                }
                ctx->stopped = 1;
                break;
            }
            tsrt_instruction_count++;
            if (tsrt_trace_enabled == 1)
                std::fprintf(stderr,
                             "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X "
                             "SP=%04X HL=%04X\n",
                             ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, hl(ctx));
            bool ended = execute_one(ctx);
            instructions++;
            if (ended || ctx->single_step || ctx->stopped) break;
        }
    }
    tsrt_note_interpreter_session(ctx, bank, pc, instructions, ctx->cycles - start_cycles);
}

}  // extern "C"
