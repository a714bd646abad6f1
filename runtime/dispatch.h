// Turning a guest program counter into translated code or a fallback.
// gb_dispatch and the page dispatchers are members of the generated program.
#pragma once
#include "gb_context.h"

extern "C" {
void gb_dispatch(GBContext* ctx, uint16_t pc);
void Quorlin_init(GBContext* ctx, const uint8_t* rom, size_t size);
// Start-up check: a translated program holds its image's code as constants,
// so it accepts only the image it was made from (same size and SHA-256) and
// otherwise prints one line naming both and returns false. The
// interpreter-only program accepts any image.
bool Quorlin_check_image(const uint8_t* rom, size_t size);
}
