// Stub: replaced by the processor-timing implementation.
#include "run_loop.h"
extern "C" {
uint32_t gb_run_cycles(GBContext*, uint32_t) { return 0; }
void gb_step(GBContext*) {}
uint32_t gb_debug_step(GBContext*, int) { return 0; }
void gb_reset_frame(GBContext*) {}
const uint32_t* gb_get_framebuffer(const GBContext*) { return nullptr; }
}
