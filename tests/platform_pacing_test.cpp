// Frame pacing arithmetic and speed rules, and one real paced run with
// SDL's dummy audio driver through a stall.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include "../platform/platform_internal.h"
#include "support/image_machine.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace {

struct TickCase {
    const char* name;
    uint32_t cycles;
    uint64_t frequency;
    uint32_t speed;
    uint64_t remainder_in;
    uint64_t ticks;
    uint64_t remainder_out;
};

TEST(PlatformPacing, TickArithmeticIsExactAtAnyCounterFrequency) {
    const TickCase cases[] = {
        {"10 MHz one frame at 100%", 70224, 10'000'000, 100, 0, 167427, 26'419'200},
        {"10 MHz one frame at 200%", 70224, 10'000'000, 200, 0, 83713, 445'849'600},
        {"10 MHz one frame at 10%", 70224, 10'000'000, 10, 0, 1'674'270, 26'419'200},
        {"10 MHz one frame at max speed", 70224, 10'000'000, 500, 0, 33485, 865'280'000},
        {"10 MHz carried remainder adds a tick", 70224, 10'000'000, 100, 400'000'000, 167428, 6'988'800},
        {"1 GHz one frame at 100%", 70224, 1'000'000'000, 100, 0, 16'742'706, 125'337'600},
        {"1 GHz one frame at 200%", 70224, 1'000'000'000, 200, 0, 8'371'353, 125'337'600},
        {"1 GHz one frame at max speed", 70224, 1'000'000'000, 500, 0, 3'348'541, 544'768'000},
        {"1 GHz longest slice: product beyond 64 bits", 0xFFFFFFFFu, 1'000'000'000, 100, 0, 1'023'999'999'761,
         243'865'600},
        {"2^63 Hz counter", 70224, 1ull << 63, 100, 0, 154'424'209'097'883'648ull, 0},
        {"below one tick still advances one", 1, 1000, 100, 0, 1, 100'000},
    };
    for (const TickCase& c : cases) {
        uint64_t remainder = c.remainder_in;
        EXPECT_EQ(pacing_ticks(c.cycles, c.frequency, c.speed, &remainder), c.ticks) << c.name;
        EXPECT_EQ(remainder, c.remainder_out) << c.name;
    }
}

TEST(PlatformPacing, CarriedRemainderKeepsTheLongRunRateExact) {
    // Over many frames the ticks add up to the exact quotient of the whole
    // span, for both counter rates and several speeds.
    for (uint64_t frequency : {10'000'000ull, 1'000'000'000ull, 3'579'545ull}) {
        for (uint32_t speed : {10u, 100u, 150u, 200u, 500u}) {
            uint64_t remainder = 0, total = 0;
            const uint64_t frames = 1000;
            for (uint64_t i = 0; i < frames; ++i) total += pacing_ticks(70224, frequency, speed, &remainder);
            unsigned __int128 exact = static_cast<unsigned __int128>(frames) * 70224u * frequency * 100u /
                                      (static_cast<unsigned __int128>(speed) << 22);
            EXPECT_EQ(total, static_cast<uint64_t>(exact)) << frequency << " Hz at " << speed << "%";
        }
    }
    // About every 16th frame is one tick longer at 10 MHz and 100%.
    uint64_t remainder = 0;
    int longer = 0;
    for (int i = 0; i < 160; ++i)
        if (pacing_ticks(70224, 10'000'000, 100, &remainder) == 167428) ++longer;
    EXPECT_EQ(longer, 10);
}

TEST(PlatformPacing, EffectiveSpeed) {
    struct Case {
        int slider;
        bool fast_forward;
        bool max_speed;
        int expected;
    };
    const Case cases[] = {
        {100, false, false, 100}, {150, false, false, 150}, {0, false, false, 100},  {-5, false, false, 100},
        {100, true, false, 250},  {300, true, false, 300},  {10, true, false, 250},  {100, false, true, 500},
        {10, false, true, 500},   {300, true, true, 500},   {0, true, false, 250},
    };
    for (const Case& c : cases) {
        g_speed_percent = c.slider;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(effective_speed_percent(), c.expected)
            << c.slider << "% ff=" << c.fast_forward << " max=" << c.max_speed;
    }
    g_speed_percent = 100;
    g_fast_forward_active = false;
    g_max_speed_mode = false;
}

TEST(PlatformPacing, HeadlessPacingReturnsAtOnceAndCountsNothing) {
    gb_platform_set_benchmark_mode(1);
    ASSERT_TRUE(gb_platform_init(5));
    const uint32_t frames_before = g_timing_frame_count;
    const double total_before = g_timing_vsync_total;
    for (uint32_t cycles : {0u, 70224u, 1234u}) {
        gb_platform_vsync(cycles);
        GBTimingInfo t{};
        gb_platform_get_timing_info(&t);
        EXPECT_EQ(t.cycles, cycles == 0 ? 70224u : cycles);
        EXPECT_EQ(t.vsync_wait_ms, 0.0);
    }
    EXPECT_EQ(g_timing_frame_count, frames_before);
    EXPECT_EQ(g_timing_vsync_total, total_before);
    gb_platform_shutdown();
    gb_platform_set_benchmark_mode(0);
}

TEST(PlatformPacing, DrainingRingExemptionNeedsSamplesSinceTheLastCall) {
    // Output running at 100% with the ring below its low-water mark: only a
    // game that published samples since the previous call skips the wait.
    g_benchmark_mode = false;
    g_app_suspended = false;
    g_audio_device = 0x7FFFFFFF;  // stands for an open device; never handed to SDL here
    g_audio_output_enabled = true;
    g_audio_started = true;
    g_audio_low_watermark = 1764;
    ASSERT_TRUE(audio_output_should_run());
    ASSERT_LT(audio_ring_fill(), g_audio_low_watermark);

    uint64_t seen = g_audio_publication_count;
    struct Step {
        uint64_t new_publications;
        bool exempt;
    };
    const Step steps[] = {{1, true}, {0, false}, {0, false}, {5, true}, {0, false}};
    for (const Step& step : steps) {
        g_audio_publication_count += step.new_publications;
        EXPECT_EQ(pacing_refill_exemption(&seen), step.exempt) << step.new_publications << " new publications";
    }
    // A full enough ring, or output that should not run, never exempts.
    g_audio_publication_count += 1;
    g_audio_started = false;
    EXPECT_FALSE(pacing_refill_exemption(&seen));
    g_audio_started = true;
    g_speed_percent = 200;
    g_audio_publication_count += 1;
    EXPECT_FALSE(pacing_refill_exemption(&seen));
    g_speed_percent = 100;

    g_audio_device = 0;
    g_audio_started = false;
    g_audio_low_watermark = 0;
}

// The intervals between frame ends in a span; uneven ones are far shorter
// (a skipped wait) or far longer (a gap) than a frame.
struct FrameSpan {
    std::vector<double> intervals;
    double uneven_share() const {
        const auto uneven =
            std::count_if(intervals.begin(), intervals.end(), [](double d) { return d < 6.0 || d > 28.0; });
        return static_cast<double>(uneven) / static_cast<double>(intervals.size());
    }
    double median() const {
        std::vector<double> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    std::string shown() const {
        std::string text;
        for (double d : intervals) text += std::to_string(static_cast<int>(d + 0.5)) + " ";
        return text;
    }
};

// A sounding cartridge paced in real time with the dummy audio driver, whose
// thread drains the ring as a device would. The main thread then stalls
// (as a blocked window or a slow disk would stall it) while the audio
// thread empties the ring. Within a second after the stall the frames must
// come evenly again: the ring is refilled by running ahead once, not by
// bursts of frames paid back by long gaps for the rest of the run.
TEST(PlatformPacingRun, IntervalsAreEvenAgainWithinASecondOfAStall) {
#ifdef GB_TESTS_SANITIZED
    GTEST_SKIP() << "a sanitizer slows the emulation past real time; frame intervals mean nothing then";
#endif
    struct Env {
        const char* name;
        std::string saved;
        bool had;
    } env[] = {{"SDL_VIDEODRIVER", "", false}, {"SDL_AUDIODRIVER", "", false}};
    for (Env& e : env) {
        const char* v = getenv(e.name);
        e.had = v != nullptr;
        e.saved = v ? v : "";
        setenv(e.name, "dummy", 1);
    }
    std::string err;
    ASSERT_TRUE(start_windowed_front_end(err)) << err;
    if (g_audio_device == 0) {
        gb_platform_shutdown();
        GTEST_SKIP() << "the dummy audio device did not open: " << err;
    }
    {
        ImageMachine m(make_test_cartridge(0, square_wave_code()), 0, true);
        ASSERT_NE(m.ctx, nullptr);
        m.ctx->callbacks.audio_sample = on_audio_sample;
        std::vector<double> ends;  // end of each frame's pacing, in ms
        auto play = [&](double seconds) {
            const double until = now_ms() + seconds * 1000.0;
            while (now_ms() < until) {
                m.run_frames(1, [] { return false; });
                if (const uint32_t* pixels = gb_get_framebuffer(m.ctx)) gb_platform_render_frame(pixels);
                gb_platform_vsync(kFrameCycles);
                ends.push_back(now_ms());
            }
        };
        const auto span = [&](double from, double to) {
            FrameSpan out;
            for (size_t i = 1; i < ends.size(); ++i)
                if (ends[i - 1] >= from && ends[i] <= to) out.intervals.push_back(ends[i] - ends[i - 1]);
            return out;
        };
        // Steady play first: how much this machine's load shakes the waits.
        const double started = now_ms();
        play(1.5);
        ASSERT_TRUE(g_audio_started) << "playback began";
        const FrameSpan before = span(started + 500.0, now_ms());
        ASSERT_GT(before.intervals.size(), 30u);
        // A stall, then play again; "" when the frames came about as evenly
        // from one second after the stall on as before it.
        const auto attempt = [&]() -> std::string {
            SDL_Delay(1500);  // the stall; the audio thread runs on and empties the ring
            const double resumed = now_ms();
            play(3.0);
            const FrameSpan after = span(resumed + 1000.0, ends.back());
            const std::string shown = "after the stall, in ms: " + after.shown() + "\nbefore it: " + before.shown();
            if (after.intervals.size() < 60) return "too few frames; " + shown;
            // Broken, over four in five intervals after the stall are uneven.
            const double allowed = std::max(0.3, 2.0 * before.uneven_share() + 0.15);
            if (after.uneven_share() > allowed || std::abs(after.median() - before.median()) > 5.0)
                return "uneven (" + std::to_string(after.uneven_share()) + " > " + std::to_string(allowed) +
                       ", or the medians differ); " + shown;
            return "";
        };
        // A burst of load from elsewhere can shake one attempt; the fault
        // (which lasts for the rest of the run) fails every one.
        std::string failure = attempt();
        if (!failure.empty()) failure = attempt();
        EXPECT_EQ(failure, "");
    }
    gb_platform_shutdown();
    for (const Env& e : env) {
        if (e.had)
            setenv(e.name, e.saved.c_str(), 1);
        else
            unsetenv(e.name);
    }
}

}  // namespace
