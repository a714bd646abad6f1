// Stub: replaced by the processor-timing implementation.
#include "interrupts.h"
extern "C" {
void gb_handle_interrupts(GBContext*) {}
void tsrt_execute_halt(GBContext*, uint16_t, uint32_t) {}
void gb_stop(GBContext*) {}
bool gb_stop_should_resume(const GBContext*) { return true; }
}
