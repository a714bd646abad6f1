// Process-wide audio statistics: one-second intervals and totals.
#include "audio_stats.h"
#include <cstdio>
#include <cstring>

extern "C" {
// Gathers audio counters in one process-wide record and turns them into a rate, a console report
// and a one-line status. The live counters build up until the tick finds that at least a second
// has passed, then move into the last_ fields and restart from zero. Report and summary read
// mostly those finished values, while buffer fill is refreshed by a separate call. Initialise
// first, because the tick does nothing until enabled is 1.
GBAudioStats g_audio_stats = {};

void audio_stats_init(void) {
    memset(&g_audio_stats, 0, sizeof g_audio_stats);
    g_audio_stats.enabled = 1;
}

void audio_stats_set_log_to_console(int on) { g_audio_stats.log_to_console = uint8_t(on); }

void audio_stats_tick(uint64_t now_ms) {
    GBAudioStats& s = g_audio_stats;
    if (s.enabled != 1) return;
    // Zero means no interval has started, so the first tick only records its time.
    if (s.last_tick_ms == 0) {
        s.last_tick_ms = now_ms;
        return;
    }
    const uint64_t elapsed = now_ms - s.last_tick_ms;
    if (elapsed < 1000) return;
    // Scaled by the real elapsed time, since ticks rarely land on the second: 44982 samples in
    // 1020 ms give 44100 Hz.
    s.measured_rate = float(s.generated) * 1000.0f / float(elapsed);
    s.last_generated = s.generated;
    s.last_queued = s.queued;
    s.last_dropped = s.dropped;
    // Must precede the clearing below, because the report reads the live underrun count.
    if (s.log_to_console == 1) audio_stats_print();
    s.generated = 0;
    s.queued = 0;
    s.dropped = 0;
    s.underruns = 0;
    s.last_tick_ms = now_ms;
}

void audio_stats_print(void) {
    const GBAudioStats& s = g_audio_stats;
    printf("[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | Buffer: %u/%u "
           "samples (%.1f ms) | Underruns: %u\n",
           double(s.measured_rate), s.last_generated, s.last_queued, s.last_dropped, s.fill, s.capacity,
           double(s.buffer_ms), s.underruns);
    if (s.last_dropped != 0) {
        // The added 1 keeps the divisor nonzero when nothing was generated.
        const float pct = float(s.last_dropped) * 100.0f / float(s.last_generated + 1);
        printf("[AUDIO] WARNING: %.1f%% samples dropped!\n", double(pct));
    }
    if (s.buffer_ms < 10.0f) printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n", double(s.buffer_ms));
}

void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate) {
    g_audio_stats.fill = fill;
    g_audio_stats.capacity = capacity;
    // A zero rate keeps the previous duration; 441 samples at 44100 Hz give 10 ms.
    if (device_rate != 0) g_audio_stats.buffer_ms = float(fill) * 1000.0f / float(device_rate);
}

const char* audio_stats_get_summary(void) {
    // Shared by all callers: the next call overwrites the text returned earlier.
    static char buffer[512];
    const GBAudioStats& s = g_audio_stats;
    // The first matching condition wins, so drops hide underruns and underruns hide a low buffer.
    const char* status = s.last_dropped != 0  ? "DROPS!"
                         : s.underruns != 0   ? "XRUN"
                         : s.buffer_ms < 15.0f ? "LOW BUF"
                                               : "OK";
    const float drop_rate = s.last_generated ? float(s.last_dropped) * 100.0f / float(s.last_generated) : 0.0f;
    snprintf(buffer, sizeof buffer,
             "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\nDropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
             double(s.measured_rate), double(s.buffer_ms), s.fill, s.capacity, status,
             (unsigned long long)s.total_dropped, (unsigned long long)s.total_underruns, double(drop_rate));
    return buffer;
}
}
