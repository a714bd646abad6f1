// DMG OAM corruption by processor accesses during OAM scan.
#pragma once
#include "gb_context.h"

extern "C" {
bool tsrt_dmg_accessed_oam_row(const GBContext* ctx, uint64_t* row);
void tsrt_trigger_oam_bug_write(GBContext* ctx, uint16_t address);
void tsrt_trigger_oam_bug_read(GBContext* ctx, uint16_t address);
}

// The triggers for the processor's hot paths: only FE00-FEFF can corrupt.
inline void tsrt_oam_bug_write_at(GBContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) tsrt_trigger_oam_bug_write(ctx, address);
}
inline void tsrt_oam_bug_read_at(GBContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) tsrt_trigger_oam_bug_read(ctx, address);
}
