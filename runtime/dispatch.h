// Turning a guest program counter into translated code or a fallback.
// gb_dispatch and the page dispatchers are members of the generated program.
#pragma once
#include "gb_context.h"

extern "C" {
void gb_dispatch(GBContext* ctx, uint16_t pc);
void Quorlin_init(GBContext* ctx, const uint8_t* rom, size_t size);
}
