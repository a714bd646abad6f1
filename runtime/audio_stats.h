// Process-wide audio statistics.
#pragma once
#include <cstdint>

// Holds the counters of the running interval, the results of the last finished one and 64-bit
// totals in a single global record, which the functions below reset, roll over and format.
struct GBAudioStats {
    uint32_t generated;
    uint32_t queued;
    uint32_t dropped;
    uint32_t fill;
    uint32_t capacity;
    float buffer_ms;
    // Start of the running interval in milliseconds; 0 until the first tick.
    uint64_t last_tick_ms;
    float measured_rate;
    uint32_t last_generated;
    uint32_t last_queued;
    uint32_t last_dropped;
    uint32_t underruns;
    uint64_t total_generated;
    uint64_t total_queued;
    uint64_t total_dropped;
    uint64_t total_underruns;
    uint8_t enabled;
    uint8_t log_to_console;
};

extern "C" {
extern GBAudioStats g_audio_stats;
void audio_stats_init(void);
void audio_stats_set_log_to_console(int on);
void audio_stats_tick(uint64_t now_ms);
void audio_stats_print(void);
void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate);
const char* audio_stats_get_summary(void);
}
