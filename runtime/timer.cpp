// Stub: replaced by the processor-timing implementation.
#include "timer.h"
extern "C" {
void gb_timer_tick(GBContext*, uint32_t) {}
void gb_timer_tick_scalar(GBContext*, uint32_t) {}
void gb_timer_write_div(GBContext*) {}
void gb_timer_write_tac(GBContext*, uint8_t) {}
}
