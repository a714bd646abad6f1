// The cycle runner and frame bookkeeping.
#pragma once
#include "gb_context.h"

extern "C" {
uint32_t gb_run_cycles(GBContext* ctx, uint32_t max_cycles);
void gb_step(GBContext* ctx);
uint32_t gb_debug_step(GBContext* ctx, int mode);
void gb_reset_frame(GBContext* ctx);
const uint32_t* gb_get_framebuffer(const GBContext* ctx);
// The T-cycles a halted processor ticks in one pass of gb_run_cycles, for
// a call that began at cycles value start with the given max_cycles.
uint32_t tsrt_halt_skip_cycles(const GBContext* ctx, uint32_t max_cycles, uint32_t start);
}
