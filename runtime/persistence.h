// Battery RAM and cartridge-clock persistence through the platform callbacks.
#pragma once
#include "gb_context.h"

extern "C" {
void gb_context_get_save_id(const GBContext* ctx, char out[64]);
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds);
bool gb_context_save_ram(GBContext* ctx);
bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, uint64_t size);
}
