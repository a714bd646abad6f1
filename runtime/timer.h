// DIV, TIMA, TMA and TAC.
#pragma once
#include "gb_context.h"

extern "C" {
void gb_timer_tick(GBContext* ctx, uint32_t cycles);
void gb_timer_tick_scalar(GBContext* ctx, uint32_t cycles);
void gb_timer_write_div(GBContext* ctx);
// Works from div_counter as it stands, so lagging cycles must be settled beforehand.
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
}
