// Interrupt service, HALT and STOP.
#pragma once
#include "gb_context.h"

extern "C" {
// Returns at once unless ime is set and an enabled request is pending.
void gb_handle_interrupts(GBContext* ctx);
void tsrt_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(const GBContext* ctx);
}
