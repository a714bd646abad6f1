// DMG OAM corruption by processor accesses during OAM scan.
#pragma once
#include "gb_context.h"

extern "C" {
bool tsrt_dmg_accessed_oam_row(const GBContext* ctx, uint64_t* row);
void tsrt_trigger_oam_bug_write(GBContext* ctx, uint16_t address);
void tsrt_trigger_oam_bug_read(GBContext* ctx, uint16_t address);
}
