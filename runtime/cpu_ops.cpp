// Stub: replaced by the processor implementation.
#include "cpu_ops.h"
extern "C" {
uint8_t gb_add8(GBContext*, uint8_t a, uint8_t) { return a; }
uint8_t gb_adc8(GBContext*, uint8_t a, uint8_t) { return a; }
uint8_t gb_sub8(GBContext*, uint8_t a, uint8_t) { return a; }
uint8_t gb_sbc8(GBContext*, uint8_t a, uint8_t) { return a; }
uint8_t gb_and8(GBContext*, uint8_t a, uint8_t) { return a; }
uint8_t gb_xor8(GBContext*, uint8_t a, uint8_t) { return a; }
uint8_t gb_or8(GBContext*, uint8_t a, uint8_t) { return a; }
void gb_cp8(GBContext*, uint8_t, uint8_t) {}
uint8_t gb_inc8(GBContext*, uint8_t v) { return v; }
uint8_t gb_dec8(GBContext*, uint8_t v) { return v; }
uint16_t gb_add16(GBContext*, uint16_t a, uint16_t) { return a; }
void gb_daa(GBContext*) {}
void gb_rlca(GBContext*) {}
void gb_rrca(GBContext*) {}
void gb_rla(GBContext*) {}
void gb_rra(GBContext*) {}
uint8_t gb_rlc(GBContext*, uint8_t v) { return v; }
uint8_t gb_rrc(GBContext*, uint8_t v) { return v; }
uint8_t gb_rl(GBContext*, uint8_t v) { return v; }
uint8_t gb_rr(GBContext*, uint8_t v) { return v; }
uint8_t gb_sla(GBContext*, uint8_t v) { return v; }
uint8_t gb_sra(GBContext*, uint8_t v) { return v; }
uint8_t gb_swap(GBContext*, uint8_t v) { return v; }
uint8_t gb_srl(GBContext*, uint8_t v) { return v; }
void gb_bit(GBContext*, uint8_t, uint8_t) {}
uint8_t gb_pack_flags(GBContext*) { return 0; }
}
