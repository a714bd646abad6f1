// Flag-setting arithmetic and the timed processor operations.
#include "cpu_ops.h"

#include <cstring>

#include "cpu_alu.h"
#include "memory_bus.h"
#include "oam_bug.h"
#include "tick.h"

namespace {

// SP-relative addition flags: e unsigned for H and C, signed for the sum.
inline uint16_t sp_plus_e(GBContext* ctx, uint8_t e) {
    // H and C come from unsigned sums of the low nibble and the low byte even when e is negative;
    // Z and N are cleared. With SP = 0x0005 and e = 0xFE (-2), 0x5 + 0xE = 0x13 sets H and 0x05 +
    // 0xFE = 0x103 sets C, while the sign-extended sum is 0x0003. SP itself is not written; the
    // caller decides where the sum goes.
    unsigned sp = ctx->sp;
    tsrt_alu_set_znhc(ctx, 0, 0, ((sp & 0xF) + (e & 0xF)) >= 0x10, ((sp & 0xFF) + e) >= 0x100);
    return (uint16_t)(sp + (uint16_t)(int16_t)(int8_t)e);
}

// The operations tick by tick with their bus accesses, out of line so that
// the shortcuts in front of them stay leaf functions.
__attribute__((noinline)) void stack_write16_ticked(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc,
                                                    uint16_t new_pc) {
    // The last four T-cycles of `lead` are the ones ticked after the first OAM check. The high
    // byte therefore lands at T = lead + 3, the low byte at lead + 7, and the end is at lead + 8:
    // for a push with lead 8 that is 11, 15 and 16. The guard keeps a lead below 4 from wrapping
    // the unsigned subtraction.
    tsrt_tick(ctx, lead >= 4 ? lead - 4u : 0u);
    tsrt_oam_bug_write_at(ctx, ctx->sp);
    tsrt_tick(ctx, 4);
    ctx->sp--;
    tsrt_oam_bug_write_at(ctx, ctx->sp);
    tsrt_tick(ctx, 3);
    tsrt_write8_plain(ctx, ctx->sp, (uint8_t)(value >> 8));
    tsrt_tick(ctx, 1);
    ctx->sp--;
    tsrt_oam_bug_write_at(ctx, ctx->sp);
    tsrt_tick(ctx, 3);
    tsrt_write8_plain(ctx, ctx->sp, (uint8_t)value);
    // PC changes before the last tick, so whatever that tick runs already sees the new address.
    if (set_pc) ctx->pc = new_pc;
    tsrt_tick(ctx, 1);
}

__attribute__((noinline)) uint16_t stack_read16_ticked(GBContext* ctx, uint8_t lead, bool set_pc) {
    // Low byte first, at T = lead + 3, then the high byte at lead + 7, ending at lead + 8. A pop
    // with lead 4 reads at 7 and 11 and ends at 12. Each OAM check uses the address about to be
    // read.
    tsrt_tick(ctx, lead);
    tsrt_oam_bug_read_at(ctx, ctx->sp);
    tsrt_tick(ctx, 3);
    uint8_t lo = tsrt_read8_plain(ctx, ctx->sp);
    ctx->sp++;
    tsrt_tick(ctx, 1);
    tsrt_oam_bug_read_at(ctx, ctx->sp);
    tsrt_tick(ctx, 3);
    uint8_t hi = tsrt_read8_plain(ctx, ctx->sp);
    ctx->sp++;
    uint16_t value = (uint16_t)((hi << 8) | lo);
    if (set_pc) ctx->pc = value;
    tsrt_tick(ctx, 1);
    return value;
}

// INC rr and DEC rr: a register pair that points into OAM corrupts it
// between the two M-cycles; `reg` may point into the register bytes.
inline void timed_step16(GBContext* ctx, uint16_t* reg, uint16_t delta) {
    uint16_t old;
    // memcpy keeps the access valid when `reg` is really the address of two byte registers, where
    // a direct 16-bit load could break the alignment and aliasing rules.
    std::memcpy(&old, reg, sizeof old);
    const uint16_t v = static_cast<uint16_t>(old + delta);
    if ((old & 0xFF00) != 0xFE00 && tsrt_ticks_only_count(ctx, 8)) {
        std::memcpy(reg, &v, sizeof v);
        tsrt_count_ticks(ctx, 8);
        return;
    }
    tsrt_tick(ctx, 4);
    // The check needs the value from before the step, so the register is written only afterwards.
    tsrt_oam_bug_write_at(ctx, old);
    std::memcpy(reg, &v, sizeof v);
    tsrt_tick(ctx, 4);
}

}  // namespace

extern "C" {

// C-linkage entry points over the tsrt_alu_ functions. They pass their operands straight on, so a
// change to a flag rule belongs there and not here.
void gb_add8(GBContext* ctx, uint8_t v) { tsrt_alu_add8(ctx, v); }
void gb_adc8(GBContext* ctx, uint8_t v) { tsrt_alu_adc8(ctx, v); }
void gb_sub8(GBContext* ctx, uint8_t v) { tsrt_alu_sub8(ctx, v); }
void gb_sbc8(GBContext* ctx, uint8_t v) { tsrt_alu_sbc8(ctx, v); }
void gb_and8(GBContext* ctx, uint8_t v) { tsrt_alu_and8(ctx, v); }
void gb_xor8(GBContext* ctx, uint8_t v) { tsrt_alu_xor8(ctx, v); }
void gb_or8(GBContext* ctx, uint8_t v) { tsrt_alu_or8(ctx, v); }
void gb_cp8(GBContext* ctx, uint8_t v) { tsrt_alu_cp8(ctx, v); }
uint8_t gb_inc8(GBContext* ctx, uint8_t v) { return tsrt_alu_inc8(ctx, v); }
uint8_t gb_dec8(GBContext* ctx, uint8_t v) { return tsrt_alu_dec8(ctx, v); }
void gb_add16(GBContext* ctx, uint16_t v) { tsrt_alu_add16(ctx, v); }
void gb_daa(GBContext* ctx) { tsrt_alu_daa(ctx); }
void gb_rlca(GBContext* ctx) { tsrt_alu_rlca(ctx); }
void gb_rrca(GBContext* ctx) { tsrt_alu_rrca(ctx); }
void gb_rla(GBContext* ctx) { tsrt_alu_rla(ctx); }
void gb_rra(GBContext* ctx) { tsrt_alu_rra(ctx); }
uint8_t gb_rlc(GBContext* ctx, uint8_t v) { return tsrt_alu_rlc(ctx, v); }
uint8_t gb_rrc(GBContext* ctx, uint8_t v) { return tsrt_alu_rrc(ctx, v); }
uint8_t gb_rl(GBContext* ctx, uint8_t v) { return tsrt_alu_rl(ctx, v); }
uint8_t gb_rr(GBContext* ctx, uint8_t v) { return tsrt_alu_rr(ctx, v); }
uint8_t gb_sla(GBContext* ctx, uint8_t v) { return tsrt_alu_sla(ctx, v); }
uint8_t gb_sra(GBContext* ctx, uint8_t v) { return tsrt_alu_sra(ctx, v); }
uint8_t gb_swap(GBContext* ctx, uint8_t v) { return tsrt_alu_swap(ctx, v); }
uint8_t gb_srl(GBContext* ctx, uint8_t v) { return tsrt_alu_srl(ctx, v); }
void gb_bit(GBContext* ctx, uint8_t n, uint8_t v) { tsrt_alu_bit(ctx, n, v); }
void gb_pack_flags(GBContext* ctx) { tsrt_alu_pack_flags(ctx); }

// ---- Timed operations ----

void tsrt_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc) {
    // Both bytes in plain RAM (so no OAM corruption either) and no tick due:
    // the writes and the ticks at once.
    const uint32_t total = (lead >= 4 ? lead - 4u : 0u) + 12u;
    // The two addresses are looked up separately because a push can straddle two memory regions.
    // The casts wrap them: SP = 0x0000 gives 0xFFFF and 0xFFFE. SP is not changed until both
    // lookups and the tick test succeed, so the ticked version can start from the same state.
    uint8_t* hi = tsrt_plain_ram_at(ctx, static_cast<uint16_t>(ctx->sp - 1));
    uint8_t* lo = tsrt_plain_ram_at(ctx, static_cast<uint16_t>(ctx->sp - 2));
    if (hi && lo && tsrt_ticks_only_count(ctx, total)) {
        *hi = static_cast<uint8_t>(value >> 8);
        *lo = static_cast<uint8_t>(value);
        ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
        if (set_pc) ctx->pc = new_pc;
        // `total` must equal the sum of the ticks in stack_write16_ticked, or an instruction's
        // length would depend on the path it took.
        tsrt_count_ticks(ctx, total);
        return;
    }
    stack_write16_ticked(ctx, value, lead, set_pc, new_pc);
}

// Lead 8 makes 16 T-cycles in all. PC is left alone, so the 0 is not used.
void tsrt_timed_push16(GBContext* ctx, uint16_t value) { tsrt_timed_stack_write16(ctx, value, 8, false, 0); }

void tsrt_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    // Lead 16 covers the fetches as well: 12 T-cycles pass before the first OAM check and 24 in
    // all.
    tsrt_timed_stack_write16(ctx, return_address, 16, true, target);
}

void tsrt_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address) {
    // Lead 4 puts nothing in front of the first OAM check, so 12 T-cycles pass here against 24 in
    // tsrt_timed_call. The caller must already have spent the other 12.
    tsrt_timed_stack_write16(ctx, return_address, 4, true, target);
}

void tsrt_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    // The vector is widened with a zero high byte, so the target lies in 0x0000 to 0x00FF. 16
    // T-cycles in all.
    tsrt_timed_stack_write16(ctx, return_address, 8, true, vector);
}

uint16_t tsrt_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc) {
    // The same sum as in stack_read16_ticked: `lead` plus two M-cycles of reading.
    const uint32_t total = lead + 8u;
    const uint8_t* low = tsrt_plain_ram_at(ctx, ctx->sp);
    const uint8_t* high = tsrt_plain_ram_at(ctx, static_cast<uint16_t>(ctx->sp + 1));
    if (low && high && tsrt_ticks_only_count(ctx, total)) {
        const uint16_t value = static_cast<uint16_t>((*high << 8) | *low);
        ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
        if (set_pc) ctx->pc = value;
        tsrt_count_ticks(ctx, total);
        return value;
    }
    return stack_read16_ticked(ctx, lead, set_pc);
}

uint16_t tsrt_timed_pop16(GBContext* ctx) { return tsrt_timed_stack_read16(ctx, 4, false); }

void tsrt_timed_ret(GBContext* ctx) {
    tsrt_timed_stack_read16(ctx, 4, true);
    // One more M-cycle after PC is loaded: 12 + 4 = 16 T-cycles.
    tsrt_tick(ctx, 4);
}

void tsrt_timed_ret_cc(GBContext* ctx) {
    // For a return that is taken, since no condition is tested here. Lead 8 pays for one M-cycle
    // more than tsrt_timed_ret, 20 T-cycles in all.
    tsrt_timed_stack_read16(ctx, 8, true);
    tsrt_tick(ctx, 4);
}

void tsrt_timed_reti(GBContext* ctx) {
    tsrt_timed_ret(ctx);
    // IME goes on at once, without the pending step, but only after the return has spent its 16
    // T-cycles; those still run with the old IME.
    ctx->ime = 1;
    ctx->ime_pending = 0;
    tsrt_reschedule(ctx);
    // Return to the run loop so a pending interrupt is served before the
    // next instruction.
    if (ctx->io[0x0F] & ctx->io[0x80] & 0x1F) ctx->stopped = 1;
}

void tsrt_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    // Zero cycles must take this branch: further down, cycles - 1u would wrap to 0xFFFFFFFF ticks.
    if (cycles == 0 || tsrt_ticks_only_count(ctx, cycles)) {
        ctx->pc = target;
        tsrt_count_ticks(ctx, cycles);
        return;
    }
    // As in the stack operations, PC changes one tick before the end: a 16-cycle jump sets it at T
    // = 15.
    tsrt_tick(ctx, cycles - 1u);
    ctx->pc = target;
    tsrt_tick(ctx, 1);
}

void tsrt_timed_inc16(GBContext* ctx, uint16_t* reg) { timed_step16(ctx, reg, 1); }

// Adding 0xFFFF modulo 0x10000 subtracts one: 0xC000 becomes 0xBFFF and 0x0000 becomes 0xFFFF.
void tsrt_timed_dec16(GBContext* ctx, uint16_t* reg) { timed_step16(ctx, reg, 0xFFFF); }

uint8_t tsrt_timed_hl_read_auto(GBContext* ctx, int8_t delta) {
    // The access uses HL from before the step, so the address is saved first. HL then moves by
    // `delta` modulo 0x10000.
    uint16_t address = tsrt_alu_get_hl(ctx);
    if (const uint8_t* ram = tsrt_plain_ram_at(ctx, address); ram && tsrt_ticks_only_count(ctx, 8)) {
        tsrt_alu_set_hl(ctx, (uint16_t)(address + delta));
        tsrt_count_ticks(ctx, 8);
        return *ram;
    }
    tsrt_tick(ctx, 4);
    // HL has already moved when the read happens at T = 7; the OAM check and the read both use the
    // saved address.
    tsrt_alu_set_hl(ctx, (uint16_t)(address + delta));
    tsrt_oam_bug_read_at(ctx, address);
    tsrt_tick(ctx, 3);
    uint8_t v = tsrt_read8_plain(ctx, address);
    tsrt_tick(ctx, 1);
    return v;
}

void tsrt_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    uint16_t address = tsrt_alu_get_hl(ctx);
    if (uint8_t* ram = tsrt_plain_ram_at(ctx, address); ram && tsrt_ticks_only_count(ctx, 8)) {
        tsrt_alu_set_hl(ctx, (uint16_t)(address + delta));
        *ram = value;
        tsrt_count_ticks(ctx, 8);
        return;
    }
    // The same 4 + 3 + 1 split as the read, so the byte is stored at T = 7 and the total matches
    // the 8 counted in the shortcut.
    tsrt_tick(ctx, 4);
    tsrt_alu_set_hl(ctx, (uint16_t)(address + delta));
    tsrt_oam_bug_write_at(ctx, address);
    tsrt_tick(ctx, 3);
    tsrt_write8_plain(ctx, address, value);
    tsrt_tick(ctx, 1);
}

void tsrt_timed_add_sp(GBContext* ctx, uint16_t operand_address) {
    // The operand is read at T = 7 and nine more ticks make 16. SP and the flags change only after
    // the last of them, so the ticks still see the old values.
    tsrt_tick(ctx, 7);
    uint8_t e = tsrt_read8_impl(ctx, operand_address, true);
    tsrt_tick(ctx, 9);
    ctx->sp = sp_plus_e(ctx, e);
}

void tsrt_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address) {
    // Shares the sum and flags with tsrt_timed_add_sp but takes 12 T-cycles and stores into HL,
    // leaving SP as it was.
    tsrt_tick(ctx, 7);
    uint8_t e = tsrt_read8_impl(ctx, operand_address, true);
    tsrt_tick(ctx, 5);
    tsrt_alu_set_hl(ctx, sp_plus_e(ctx, e));
}

}  // extern "C"
