// Flag-setting arithmetic (untimed) and the timed processor operations.
// Translated code and the interpreter both use these, so they set the flags
// and spend T-cycles around memory accesses identically.
#pragma once
#include "gb_context.h"

extern "C" {
// Accumulator operations: operand v, result in A.
void gb_add8(GBContext* ctx, uint8_t v);
void gb_adc8(GBContext* ctx, uint8_t v);
void gb_sub8(GBContext* ctx, uint8_t v);
void gb_sbc8(GBContext* ctx, uint8_t v);
void gb_and8(GBContext* ctx, uint8_t v);
void gb_xor8(GBContext* ctx, uint8_t v);
void gb_or8(GBContext* ctx, uint8_t v);
void gb_cp8(GBContext* ctx, uint8_t v);
// Return the result for the caller to store.
uint8_t gb_inc8(GBContext* ctx, uint8_t v);
uint8_t gb_dec8(GBContext* ctx, uint8_t v);
// HL = HL + v.
void gb_add16(GBContext* ctx, uint16_t v);
void gb_daa(GBContext* ctx);
void gb_rlca(GBContext* ctx);
void gb_rrca(GBContext* ctx);
void gb_rla(GBContext* ctx);
void gb_rra(GBContext* ctx);
uint8_t gb_rlc(GBContext* ctx, uint8_t v);
uint8_t gb_rrc(GBContext* ctx, uint8_t v);
uint8_t gb_rl(GBContext* ctx, uint8_t v);
uint8_t gb_rr(GBContext* ctx, uint8_t v);
uint8_t gb_sla(GBContext* ctx, uint8_t v);
uint8_t gb_sra(GBContext* ctx, uint8_t v);
uint8_t gb_swap(GBContext* ctx, uint8_t v);
uint8_t gb_srl(GBContext* ctx, uint8_t v);
void gb_bit(GBContext* ctx, uint8_t n, uint8_t v);
// Builds F from the four flag bytes (before PUSH AF).
void gb_pack_flags(GBContext* ctx);

// Timed operations. Cycle counts are processor T-cycles from the start of
// the instruction; an access at T = n happens after n T-cycles were ticked.
void tsrt_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc);
void tsrt_timed_push16(GBContext* ctx, uint16_t value);
void tsrt_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address);
void tsrt_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address);
void tsrt_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address);
uint16_t tsrt_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc);
uint16_t tsrt_timed_pop16(GBContext* ctx);
void tsrt_timed_ret(GBContext* ctx);
void tsrt_timed_ret_cc(GBContext* ctx);
void tsrt_timed_reti(GBContext* ctx);
void tsrt_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles);
void tsrt_timed_inc16(GBContext* ctx, uint16_t* reg);
void tsrt_timed_dec16(GBContext* ctx, uint16_t* reg);
uint8_t tsrt_timed_hl_read_auto(GBContext* ctx, int8_t delta);
void tsrt_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta);
void tsrt_timed_add_sp(GBContext* ctx, uint16_t operand_address);
void tsrt_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address);
}
