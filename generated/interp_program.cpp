// The interpreter-only program: no page dispatchers and no image identity,
// so every address that no fast path takes is interpreted, and any
// cartridge image is accepted.
#include "quorlin_program.h"

static const QuorlinProgram kProgram = {nullptr, {0}, 0, 0, 0, {0}};

extern "C" const QuorlinProgram* Quorlin_program(void) { return &kProgram; }
