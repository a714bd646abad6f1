// The interpreter for code the translation did not reach.
#pragma once
#include "gb_context.h"

extern "C" {
void gb_interpret(GBContext* ctx, uint16_t pc);
extern const uint8_t OPCODE_CYCLES[256];
extern const uint8_t CB_OPCODE_CYCLES[256];
}
