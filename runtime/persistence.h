// Battery RAM and cartridge-clock persistence through the platform callbacks.
#pragma once
#include "gb_context.h"

// The 40-byte clock record exchanged with the load_rtc_data/save_rtc_data
// callbacks; a file format, little-endian.
struct GBRealTimeClockRecord {
    uint32_t magic;  // 0x47525443
    uint32_t version;
    uint64_t unix_time;
    uint64_t cycle_remainder;
    uint8_t live[5];     // s, m, h, dl, dh
    uint8_t latched[5];  // s, m, h, dl, dh
    uint8_t latch_state;
    uint8_t reserved[5];
};
static_assert(sizeof(GBRealTimeClockRecord) == 40, "clock record is a file format");
static_assert(offsetof(GBRealTimeClockRecord, version) == 4);
static_assert(offsetof(GBRealTimeClockRecord, unix_time) == 8);
static_assert(offsetof(GBRealTimeClockRecord, cycle_remainder) == 16);
static_assert(offsetof(GBRealTimeClockRecord, live) == 24);
static_assert(offsetof(GBRealTimeClockRecord, latched) == 29);
static_assert(offsetof(GBRealTimeClockRecord, latch_state) == 34);
static_assert(offsetof(GBRealTimeClockRecord, reserved) == 35);

// A validated clock record.
struct GBRtcPersistenceDecoded {
    uint64_t unix_time;
    uint64_t cycle_remainder;
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint8_t reserved[5];
};
static_assert(sizeof(GBRtcPersistenceDecoded) == 32);

enum : uint32_t { GB_RTC_RECORD_MAGIC = 0x47525443u, GB_RTC_RECORD_VERSION = 2 };

extern "C" {
void gb_context_get_save_id(const GBContext* ctx, char out[64]);
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool tsrt_decode_rtc_persistence(const uint8_t record[40], GBRtcPersistenceDecoded* out, uint32_t* version);
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds);
bool gb_context_save_ram(GBContext* ctx);
bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, uint64_t size);
}
