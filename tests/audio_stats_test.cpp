// Audio statistics: interval ends, measured rate, console report and the
// overlay summary's status word.
#include <gtest/gtest.h>

#include <string>

#include "audio_stats.h"

namespace {

// Feeds millisecond times and hand-set counters into the global g_audio_stats record and checks
// what audio_stats_tick makes of them. A tick at least 1000 ms after the interval began computes
// the rate, copies counters into the last_ fields and clears the running ones. Tests therefore set
// their counters after a starting tick and before the closing one. The record is shared by the
// tests, so the fixture initialises it before and after each of them.
class AudioStats : public testing::Test {
protected:
    void SetUp() override { audio_stats_init(); }
    void TearDown() override { audio_stats_init(); }
};

TEST_F(AudioStats, InitZeroesAndEnables) {
    // Both fields are made nonzero first, so the zeros after init are its own work.
    g_audio_stats.total_dropped = 9;
    g_audio_stats.log_to_console = 1;
    audio_stats_init();
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    EXPECT_EQ(g_audio_stats.log_to_console, 0);
    EXPECT_EQ(g_audio_stats.enabled, 1);
    audio_stats_set_log_to_console(1);
    EXPECT_EQ(g_audio_stats.log_to_console, 1);
}

TEST_F(AudioStats, IntervalsEndAfterOneSecond) {
    audio_stats_tick(5000);  // first tick only starts the clock
    EXPECT_EQ(g_audio_stats.last_tick_ms, 5000u);
    g_audio_stats.generated = 44100;
    g_audio_stats.queued = 44000;
    g_audio_stats.dropped = 3;
    g_audio_stats.underruns = 2;
    audio_stats_tick(5999);
    EXPECT_EQ(g_audio_stats.generated, 44100u) << "999 ms: the interval goes on";
    EXPECT_EQ(g_audio_stats.last_tick_ms, 5000u);
    audio_stats_tick(6002);
    // The rate uses the real elapsed time: 44100 samples in 1002 ms give about 44012 Hz. The
    // tolerance allows for float rounding.
    EXPECT_NEAR(g_audio_stats.measured_rate, 44100.0f * 1000.0f / 1002.0f, 0.5f);
    EXPECT_EQ(g_audio_stats.last_generated, 44100u);
    EXPECT_EQ(g_audio_stats.last_queued, 44000u);
    EXPECT_EQ(g_audio_stats.last_dropped, 3u);
    EXPECT_EQ(g_audio_stats.generated, 0u);
    EXPECT_EQ(g_audio_stats.queued, 0u);
    EXPECT_EQ(g_audio_stats.dropped, 0u);
    EXPECT_EQ(g_audio_stats.underruns, 0u);
    EXPECT_EQ(g_audio_stats.last_tick_ms, 6002u);
    g_audio_stats.generated = 10;
    // The new interval began at 6002, the time of the closing tick, not at 6000, so 7002 is the
    // first time that ends it.
    audio_stats_tick(7002);
    EXPECT_EQ(g_audio_stats.last_generated, 10u) << "exactly 1000 ms ends the interval";
}

TEST_F(AudioStats, DisabledRecordIgnoresTicks) {
    g_audio_stats.enabled = 0;
    audio_stats_tick(100);
    audio_stats_tick(5000);
    EXPECT_EQ(g_audio_stats.last_tick_ms, 0u);
    audio_stats_update_buffer(300, 16384, 44100);
    EXPECT_EQ(g_audio_stats.fill, 300u) << "buffer updates are stored whatever enabled says";
    const std::string s = audio_stats_get_summary();
    // No interval has finished, so the rate is 0 and the drop rate stays 0.00% with nothing
    // generated. 300 samples at 44100 Hz last 6.8 ms, shown as 7.
    EXPECT_EQ(s, "Audio: 0 Hz | Buf: 7 ms | Fill: 300/16384 | LOW BUF\nDropped: 0 | Underruns: 0 | Drop Rate: 0.00%");
}

TEST_F(AudioStats, ConsoleReportAndSummary) {
    // At 44100 Hz, a fill of 400 lasts 9.1 ms and triggers the console warning; 600 lasts 13.6 ms
    // and only changes the status word; 2000 lasts 45.4 ms and counts as enough.
    struct Case {
        const char* name;
        uint32_t generated, dropped, underruns, fill;
        bool drop_warning, low_warning;
        const char* status;
    } cases[] = {
        {"drops", 44100, 441, 0, 2000, true, false, "DROPS!"},
        {"underrun", 44100, 0, 5, 2000, false, false, "XRUN"},
        {"low buffer with warning", 44100, 0, 0, 400, false, true, "LOW BUF"},
        {"low buffer only in status", 44100, 0, 0, 600, false, false, "LOW BUF"},
        {"ok", 44100, 0, 0, 2000, false, false, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture resets only between tests, so each row needs its own init. Console logging
        // is switched on afterwards because init turns it off.
        audio_stats_init();
        audio_stats_set_log_to_console(1);
        audio_stats_update_buffer(c.fill, 16384, 44100);
        audio_stats_tick(1000);
        g_audio_stats.generated = c.generated;
        g_audio_stats.dropped = c.dropped;
        g_audio_stats.total_dropped = c.dropped;
        g_audio_stats.underruns = c.underruns;
        testing::internal::CaptureStdout();
        audio_stats_tick(2000);
        const std::string out = testing::internal::GetCapturedStdout();
        char line[256];
        snprintf(line, sizeof line,
                 "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 0 | Dropped: %u | Buffer: "
                 "%u/16384 samples (%.1f ms) | Underruns: %u\n",
                 c.dropped, c.fill, c.fill * 1000.0 / 44100.0, c.underruns);
        // rfind with position 0 matches only at the start, so warnings may follow the report line.
        EXPECT_EQ(out.rfind(line, 0), 0u) << out;
        EXPECT_EQ(out.find("[AUDIO] WARNING: 1.0% samples dropped!\n") != std::string::npos, c.drop_warning) << out;
        EXPECT_EQ(out.find("[AUDIO] WARNING: Low buffer (9.1 ms) - risk of underrun!\n") != std::string::npos,
                  c.low_warning)
            << out;
        // The underruns of the finished interval are cleared by the tick,
        // so the status word reads them from a fresh count.
        g_audio_stats.underruns = c.underruns;
        const std::string s = audio_stats_get_summary();
        // The leading bar and the newline tie the word to the end of the first line, so the text
        // cannot match elsewhere in the summary.
        EXPECT_NE(s.find(std::string("| ") + c.status + "\n"), std::string::npos) << s;
        if (c.dropped) {
            EXPECT_NE(s.find("Dropped: 441 | Underruns: 0 | Drop Rate: 1.00%"), std::string::npos) << s;
        }
    }
}

}  // namespace
