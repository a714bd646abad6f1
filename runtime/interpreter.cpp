// Stub: replaced by the interpreter implementation.
#include "interpreter.h"
extern "C" {
const uint8_t OPCODE_CYCLES[256] = {};
const uint8_t CB_OPCODE_CYCLES[256] = {};
void gb_interpret(GBContext* ctx, uint16_t pc) { ctx->pc = pc; }
}
