// Native fast paths: single common instructions in work RAM, HRAM and the I/O
// page, and the standard OAM-DMA wait routine in HRAM as one lump.
#include "fast_paths.h"

#include "cpu_ops.h"
#include "memory_bus.h"
#include "serial_output.h"
#include "tick.h"

namespace {

// Runs guest instructions natively by switching on the opcode at PC, applying its effect to the
// context and ticking the clock by its cost. The RAM and I/O-page paths hand opcodes outside their
// own switch to control_flow, whose false result goes back to the caller as "not handled". The
// HRAM path instead compares bytes with the patterns below and runs a whole delay routine in one
// step. Address and DMA guards come before any change, and many instructions split their ticks so
// that the bus access or the PC change lands before the last T-cycle.
constexpr uint8_t kFullRoutine[8] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// Equal to kFullRoutine from index 2, for a PC that enters after the FF46 write.
constexpr uint8_t kDelayEntry[6] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// Equal to kFullRoutine from index 4, for a PC already at the loop, where the count is whatever A
// holds.
constexpr uint8_t kLoopEntry[4] = {0x3D, 0x20, 0xFD, 0xC9};

// Bits 3-4 of the conditional opcodes select NZ, Z, NC, C.
constexpr uint8_t kConditionIndex[4] = {0, 1, 2, 3};

inline uint8_t peek(GBContext* ctx, uint16_t address) { return tsrt_read8_impl(ctx, address, true); }
inline uint16_t hl(const GBContext* ctx) { return (uint16_t)((ctx->h << 8) | ctx->l); }
// The mask drops the higher opcode bits, so each conditional family shares one mapping: 0x28 >> 3
// is 5, and 5 & 3 is 1, which is Z; 0xDA gives 27 & 3, which is 3, C.
inline bool cond_of(GBContext* ctx, uint8_t op) { return tsrt_condition_true(ctx, kConditionIndex[(op >> 3) & 3]); }

// Control flow shared by the high-memory and RAM paths. Returns false for an
// opcode outside this set.
bool control_flow(GBContext* ctx, uint16_t pc, uint8_t op) {
    switch (op) {
    case 0x18: {
        // The displacement is signed and counts from the byte after this two-byte instruction: at
        // C010 with operand 0xFD, e is -3 and PC becomes C00F.
        int8_t e = (int8_t)peek(ctx, (uint16_t)(pc + 1));
        ctx->pc = (uint16_t)(pc + 2 + e);
        tsrt_tick(ctx, 12);
        return true;
    }
    case 0x20: case 0x28: case 0x30: case 0x38: {
        int8_t e = (int8_t)peek(ctx, (uint16_t)(pc + 1));
        if (cond_of(ctx, op)) {
            ctx->pc = (uint16_t)(pc + 2 + e);
            tsrt_tick(ctx, 12);
        } else {
            ctx->pc = (uint16_t)(pc + 2);
            tsrt_tick(ctx, 8);
        }
        return true;
    }
    case 0xC3: {
        uint16_t nn = gb_read16(ctx, (uint16_t)(pc + 1));
        // The jump costs 16 T-cycles, and PC changes before the last one, so anything in that
        // final tick that reads PC sees the target.
        tsrt_tick(ctx, 15);
        ctx->pc = nn;
        tsrt_tick(ctx, 1);
        return true;
    }
    case 0xCD: {
        uint16_t nn = gb_read16(ctx, (uint16_t)(pc + 1));
        // The pushed value is pc + 3, the address after the three-byte call. PC is not set here;
        // the target goes to the helper, which also does the timing.
        tsrt_timed_stack_write16(ctx, (uint16_t)(pc + 3), 16, true, nn);
        return true;
    }
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
        uint16_t nn = gb_read16(ctx, (uint16_t)(pc + 1));
        if (cond_of(ctx, op)) {
            tsrt_timed_stack_write16(ctx, (uint16_t)(pc + 3), 16, true, nn);
        } else {
            // An untaken call still reads its operand and costs 11 + 1 = 12 T-cycles, with PC
            // moved on before the last.
            tsrt_tick(ctx, 11);
            ctx->pc = (uint16_t)(pc + 3);
            tsrt_tick(ctx, 1);
        }
        return true;
    }
    case 0xC9: tsrt_timed_ret(ctx); return true;
    case 0xD9: tsrt_timed_reti(ctx); return true;
    case 0xC0: case 0xC8: case 0xD0: case 0xD8:
        if (cond_of(ctx, op)) {
            tsrt_timed_ret_cc(ctx);
        } else {
            // An untaken return costs 7 + 1 = 8 T-cycles.
            tsrt_tick(ctx, 7);
            ctx->pc = (uint16_t)(pc + 1);
            tsrt_tick(ctx, 1);
        }
        return true;
    case 0xE9:
        tsrt_tick(ctx, 3);
        // The target is the value of HL itself; memory at HL is not read.
        ctx->pc = hl(ctx);
        tsrt_tick(ctx, 1);
        return true;
    default: return false;
    }
}

// Work RAM and its echo while no OAM DMA runs; HRAM always.
inline bool ram_stub_applies(const GBContext* ctx, uint16_t pc) {
    // An OAM DMA can occupy the bus that work RAM code is fetched from, while HRAM stays
    // reachable. FFFF, the IE register, lies in neither range.
    return (pc >= 0xFF80 && pc <= 0xFFFE) || (pc >= 0xC000 && pc <= 0xFDFF && !ctx->dma.active);
}

}  // namespace

extern "C" {

// Tests the separate flag bytes f_z and f_c rather than the packed f. A code above 3 counts as a
// condition not met.
bool tsrt_condition_true(GBContext* ctx, uint8_t cc) {
    switch (cc) {
    case 0: return !ctx->f_z;
    case 1: return ctx->f_z != 0;
    case 2: return !ctx->f_c;
    case 3: return ctx->f_c != 0;
    default: return false;
    }
}

// Advances the machine to one T-cycle before the end, then reads, so a register that changes with
// time is seen at the right moment: with 12 cycles the read comes after 11. cycles must be at
// least 1, since 0 - 1 would wrap to a huge tick.
uint8_t tsrt_stub_final_read8(GBContext* ctx, uint16_t address, uint32_t cycles) {
    tsrt_tick(ctx, cycles - 1);
    uint8_t v = tsrt_read8_impl(ctx, address, true);
    tsrt_tick(ctx, 1);
    return v;
}

// Splits the time as the read helper does and likewise needs cycles of at least 1. Address and
// value are passed by value, so the leading tick cannot alter them.
void tsrt_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint32_t cycles) {
    tsrt_tick(ctx, cycles - 1);
    tsrt_write8_impl(ctx, address, value, true);
    tsrt_tick(ctx, 1);
}

bool tsrt_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, size_t length) {
    if (!ctx || !pattern || address < 0xFF80 || address > 0xFFFE) return false;
    // An 8-byte pattern may start at FFF7, where the sum is FFFF and the last byte is at FFFE, but
    // not at FFF8.
    if ((uint64_t)address + length > 0xFFFFu) return false;  // last compared address must be <= FFFE
    for (size_t i = 0; i < length; i++)
        if (peek(ctx, (uint16_t)(address + i)) != pattern[i]) return false;
    return true;
}

// Relies on the caller having matched the routine's bytes at pc; it does not check them itself.
// The two flags say which leading instructions are still to be run from this entry point.
void tsrt_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool with_ff46_write, bool with_delay_load) {
    ctx->pc = pc;
    uint16_t at = pc;
    uint32_t lead = 0, loop;
    if (with_ff46_write) {
        // The DMA starts before any of the routine's T-cycles pass.
        tsrt_write8_impl(ctx, 0xFF46, ctx->a, true);
        lead = 12;
        at = (uint16_t)(at + 2);
    }
    if (with_delay_load) {
        lead += 8;
        loop = 624;  // 39 turns of DEC A and a taken JR NZ after A = 0x28
        at = (uint16_t)(at + 2);
    } else {
        // Each taken turn costs 16 T-cycles and the last pass is added below. A = 3 gives 2 turns,
        // 32 T-cycles; A = 0 wraps to 255 turns, 4080 T-cycles, because DEC A goes from 0 to FF
        // first.
        loop = 16u * (uint8_t)(ctx->a - 1);
    }
    // A and the flags are left as by the final DEC A from 1 to 0: zero and subtract set, no half
    // borrow. Carry is untouched, as DEC does not affect it.
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    // Skips DEC A and the two-byte JR NZ. It must precede the tick, because the early return below
    // leaves PC here.
    ctx->pc = (uint16_t)(at + 3);  // the RET
    // The extra 12 are the last DEC A (4) and the untaken JR NZ (8). From the full entry the sum
    // is 20 + 624 + 12 = 656 T-cycles.
    tsrt_tick(ctx, lead + loop + 12);
    if (ctx->stopped) return;  // the next dispatch runs the RET
    tsrt_timed_stack_read16(ctx, 4, true);
    tsrt_tick(ctx, 4);
}

// The three patterns begin with different bytes, so at most one can match at a given PC and the
// order of the tests does not affect the result. The matcher also rejects a PC outside HRAM.
bool tsrt_try_execute_hram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx) return false;
    if (tsrt_match_hram_bytes(ctx, pc, kFullRoutine, sizeof kFullRoutine))
        tsrt_execute_oam_dma_wait_loop(ctx, pc, true, true);
    else if (tsrt_match_hram_bytes(ctx, pc, kDelayEntry, sizeof kDelayEntry))
        tsrt_execute_oam_dma_wait_loop(ctx, pc, false, true);
    else if (tsrt_match_hram_bytes(ctx, pc, kLoopEntry, sizeof kLoopEntry))
        tsrt_execute_oam_dma_wait_loop(ctx, pc, false, false);
    else
        return false;
    return true;
}

bool tsrt_try_execute_highmem_stub(GBContext* ctx, uint16_t pc) {
    // The mask accepts FF00 to FF7F: FF7F & FF80 is FF00, while FF80 keeps its bit 7 and is
    // refused.
    if (!ctx || (pc & 0xFF80) != 0xFF00 || ctx->dma.active) return false;
    uint8_t op = peek(ctx, pc);
    switch (op) {
    case 0x00:
        ctx->pc = (uint16_t)(pc + 1);
        tsrt_tick(ctx, 4);
        return true;
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
        uint16_t nn = gb_read16(ctx, (uint16_t)(pc + 1));
        if (cond_of(ctx, op)) {
            tsrt_tick(ctx, 15);
            ctx->pc = nn;
        } else {
            tsrt_tick(ctx, 11);
            ctx->pc = (uint16_t)(pc + 3);
        }
        // Both outcomes share this last T-cycle, making 16 when taken and 12 when not, with PC
        // already updated.
        tsrt_tick(ctx, 1);
        return true;
    }
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
        // Bits 3-5 of the opcode are the target address itself: 0xEF & 0x38 is 0x28. The pushed
        // return address is pc + 1.
        tsrt_timed_stack_write16(ctx, (uint16_t)(pc + 1), 8, true, (uint16_t)(op & 0x38));
        return true;
    case 0xF3:
        ctx->ime = 0;
        // Clearing the pending flag as well cancels an earlier EI that has not been committed yet.
        ctx->ime_pending = 0;
        ctx->pc = (uint16_t)(pc + 1);
        tsrt_tick(ctx, 4);
        return true;
    case 0xFB:
        ctx->ime_pending = 1;  // committed by the tick at the end of its own 4 T-cycles
        ctx->pc = (uint16_t)(pc + 1);
        tsrt_tick(ctx, 4);
        return true;
    default: return control_flow(ctx, pc, op);
    }
}

bool tsrt_try_execute_ram_stub(GBContext* ctx, uint16_t pc) {
    // The range check comes before the fetch, so a PC this path does not serve causes no bus read
    // here.
    if (!ctx || !ram_stub_applies(ctx, pc)) return false;
    return tsrt_try_execute_ram_stub_opcode(ctx, pc, peek(ctx, pc));
}

bool tsrt_try_execute_ram_stub_opcode(GBContext* ctx, uint16_t pc, uint8_t op) {
    // Checked again because the interpreter can call this entry directly with an opcode it has
    // read.
    if (!ctx || !ram_stub_applies(ctx, pc)) return false;
    switch (op) {
    case 0x00:
        ctx->pc = (uint16_t)(pc + 1);
        tsrt_tick(ctx, 4);
        return true;
    case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
    case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
        uint8_t* r;
        // Bits 3-5 pick the register and bit 0 picks DEC: 0x15 gives index 2 and an odd opcode, so
        // DEC D. Index 6, the (HL) form, is not among the case labels, so the default is A alone.
        switch ((op >> 3) & 7) {
        case 0: r = &ctx->b; break;
        case 1: r = &ctx->c; break;
        case 2: r = &ctx->d; break;
        case 3: r = &ctx->e; break;
        case 4: r = &ctx->h; break;
        case 5: r = &ctx->l; break;
        default: r = &ctx->a; break;
        }
        *r = (op & 1) ? gb_dec8(ctx, *r) : gb_inc8(ctx, *r);
        ctx->pc = (uint16_t)(pc + 1);
        tsrt_tick(ctx, 4);
        return true;
    }
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E: {
        uint8_t n = peek(ctx, (uint16_t)(pc + 1));
        switch ((op >> 3) & 7) {
        case 0: ctx->b = n; break;
        case 1: ctx->c = n; break;
        case 2: ctx->d = n; break;
        case 3: ctx->e = n; break;
        case 4: ctx->h = n; break;
        case 5: ctx->l = n; break;
        default: ctx->a = n; break;
        }
        ctx->pc = (uint16_t)(pc + 2);
        tsrt_tick(ctx, 8);
        return true;
    }
    case 0x22: case 0x32:
        // The helper takes care of the timing as well as the HL step, so no tick follows, and PC
        // still points at this instruction while it runs.
        tsrt_timed_hl_write_auto(ctx, ctx->a, op == 0x22 ? +1 : -1);
        ctx->pc = (uint16_t)(pc + 1);
        return true;
    case 0x2A: case 0x3A:
        ctx->a = tsrt_timed_hl_read_auto(ctx, op == 0x2A ? +1 : -1);
        ctx->pc = (uint16_t)(pc + 1);
        return true;
    case 0x40:
        ctx->pc = (uint16_t)(pc + 1);
        tsrt_tick(ctx, 4);
        // LD B,B changes no register, so it can double as a breakpoint. The stop comes after its 4
        // T-cycles with PC past it, so resuming does not hit it again.
        if (tsrt_test_breakpoint_enabled == 1) ctx->stopped = 1;
        return true;
    case 0x77:
        tsrt_stub_final_write8(ctx, hl(ctx), ctx->a, 8);
        ctx->pc = (uint16_t)(pc + 1);
        return true;
    case 0x7E:
        ctx->a = tsrt_stub_final_read8(ctx, hl(ctx), 8);
        ctx->pc = (uint16_t)(pc + 1);
        return true;
    case 0xAF:
        gb_xor8(ctx, ctx->a);
        ctx->pc = (uint16_t)(pc + 1);
        tsrt_tick(ctx, 4);
        return true;
    case 0xE6: case 0xEE: case 0xF6: case 0xFE: {
        uint8_t n = peek(ctx, (uint16_t)(pc + 1));
        switch (op) {
        case 0xE6: gb_and8(ctx, n); break;
        case 0xEE: gb_xor8(ctx, n); break;
        case 0xF6: gb_or8(ctx, n); break;
        default: gb_cp8(ctx, n); break;
        }
        ctx->pc = (uint16_t)(pc + 2);
        tsrt_tick(ctx, 8);
        return true;
    }
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
        // At FFFE the operand bytes would lie at FFFF and, after wrapping, 0000, so the jump is
        // declined before anything changes.
        if (pc == 0xFFFE) return false;
        uint16_t nn = gb_read16(ctx, (uint16_t)(pc + 1));
        if (cond_of(ctx, op))
            tsrt_timed_jump(ctx, nn, 16);
        else
            tsrt_timed_jump(ctx, (uint16_t)(pc + 3), 12);
        return true;
    }
    case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC:
        // Declined from FFFD on, where the operand reaches FFFF and the return address pc + 3
        // wraps to 0000.
        if (pc >= 0xFFFD) return false;
        return control_flow(ctx, pc, op);
    case 0xE0: {
        uint8_t n = peek(ctx, (uint16_t)(pc + 1));
        // The write falls after 11 of the 12 T-cycles. The operand spans the whole page: 0x46
        // addresses FF46 and 0x80 the first HRAM byte, FF80.
        tsrt_stub_final_write8(ctx, (uint16_t)(0xFF00 + n), ctx->a, 12);
        ctx->pc = (uint16_t)(pc + 2);
        return true;
    }
    case 0xF0: {
        uint8_t n = peek(ctx, (uint16_t)(pc + 1));
        ctx->a = tsrt_stub_final_read8(ctx, (uint16_t)(0xFF00 + n), 12);
        ctx->pc = (uint16_t)(pc + 2);
        return true;
    }
    case 0xE2:
        tsrt_stub_final_write8(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, 8);
        ctx->pc = (uint16_t)(pc + 1);
        return true;
    case 0xF2:
        ctx->a = tsrt_stub_final_read8(ctx, (uint16_t)(0xFF00 + ctx->c), 8);
        ctx->pc = (uint16_t)(pc + 1);
        return true;
    case 0xEA: case 0xFA: {
        if (pc == 0xFFFE) return false;
        uint16_t nn = gb_read16(ctx, (uint16_t)(pc + 1));
        if (op == 0xEA)
            tsrt_stub_final_write8(ctx, nn, ctx->a, 16);
        else
            ctx->a = tsrt_stub_final_read8(ctx, nn, 16);
        ctx->pc = (uint16_t)(pc + 3);
        return true;
    }
    case 0xE8:
        // PC moves first here, and the helper gets the address of the offset byte rather than its
        // value.
        ctx->pc = (uint16_t)(pc + 2);
        tsrt_timed_add_sp(ctx, (uint16_t)(pc + 1));
        return true;
    case 0xF8:
        ctx->pc = (uint16_t)(pc + 2);
        tsrt_timed_ld_hl_sp_n(ctx, (uint16_t)(pc + 1));
        return true;
    // RST, DI and EI are in neither this switch nor control_flow, so in RAM they return false,
    // although the I/O-page path runs them.
    default: return control_flow(ctx, pc, op);
    }
}

}  // extern "C"
