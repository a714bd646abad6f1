// The interpreter for code the translation did not reach.
//
// One call of gb_interpret is a session: it runs from the given address until
// a taken control transfer, HALT, the context's `stopped` byte, or one
// instruction when `single_step` is set, then reports the session to the
// fallback accounting. It uses the same flag operations, timed operations and
// bus as translated code, so both leave the machine in the same state after
// the same T-cycles.
#pragma once
#include "gb_context.h"

extern "C" {
void gb_interpret(GBContext* ctx, uint16_t pc);

// T-cycles per opcode; conditional branches carry their not-taken cost, the
// CB prefix and the undefined opcodes 4.
extern const uint8_t OPCODE_CYCLES[256];
// T-cycles per CB-prefixed opcode, the prefix included.
extern const uint8_t CB_OPCODE_CYCLES[256];

// The last memory access of an instruction: tick *remaining - 1, access,
// tick 1, then *remaining = 0.
uint8_t interpreter_final_read8(GBContext* ctx, uint16_t address, uint8_t* remaining);
void interpreter_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining);
// The 16-bit operand at PC with time passing (JP and CALL): low byte read at
// T = 7, high byte at T = 11, 12 T-cycles in all; PC moves past it.
uint16_t interpreter_read_imm16_timed(GBContext* ctx);
// Stores into the register of operand index 0-7 (B C D E H L (HL) A); index 6
// writes the byte at HL with no time passing.
void set_reg8(GBContext* ctx, uint8_t index, uint8_t value);
}
