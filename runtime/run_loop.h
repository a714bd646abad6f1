// The cycle runner and frame bookkeeping.
#pragma once
#include "gb_context.h"

extern "C" {
uint32_t gb_run_cycles(GBContext* ctx, uint32_t max_cycles);
void gb_step(GBContext* ctx);
uint32_t gb_debug_step(GBContext* ctx, int mode);
void gb_reset_frame(GBContext* ctx);
const uint32_t* gb_get_framebuffer(const GBContext* ctx);
}
