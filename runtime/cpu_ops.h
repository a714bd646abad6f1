// Flag-setting arithmetic (untimed) and the timed processor operations.
#pragma once
#include "gb_context.h"

extern "C" {
uint8_t gb_add8(GBContext* ctx, uint8_t a, uint8_t b);
uint8_t gb_adc8(GBContext* ctx, uint8_t a, uint8_t b);
uint8_t gb_sub8(GBContext* ctx, uint8_t a, uint8_t b);
uint8_t gb_sbc8(GBContext* ctx, uint8_t a, uint8_t b);
uint8_t gb_and8(GBContext* ctx, uint8_t a, uint8_t b);
uint8_t gb_xor8(GBContext* ctx, uint8_t a, uint8_t b);
uint8_t gb_or8(GBContext* ctx, uint8_t a, uint8_t b);
void gb_cp8(GBContext* ctx, uint8_t a, uint8_t b);
uint8_t gb_inc8(GBContext* ctx, uint8_t v);
uint8_t gb_dec8(GBContext* ctx, uint8_t v);
uint16_t gb_add16(GBContext* ctx, uint16_t a, uint16_t b);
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
void gb_bit(GBContext* ctx, uint8_t bit, uint8_t v);
uint8_t gb_pack_flags(GBContext* ctx);
// The owner of this module completes the timed operations (tsrt_timed_*)
// with their exact signatures.
}
