// Stub: replaced by the persistence implementation.
#include "persistence.h"
#include <cstring>
extern "C" {
void gb_context_get_save_id(const GBContext* ctx, char out[64]) {
    memset(out, 0, 64);
    if (ctx) strncpy(out, ctx->save_id, 63);
}
void gb_context_try_load_battery_ram(GBContext*) {}
void gb_context_try_load_rtc(GBContext*) {}
void gb_rtc_advance_seconds(GBContext*, uint64_t) {}
bool gb_context_save_ram(GBContext*) { return true; }
bool gb_context_save_battery_snapshot(GBContext*, const uint8_t*, uint64_t) { return false; }
}
