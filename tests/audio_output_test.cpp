// The audio output: the sample ring as producer and consumer see it (the
// callback is called directly here, standing in for SDL's audio thread),
// volume and mute, underrun accounting, the latency thresholds, the rules for
// running and pausing, and the device with SDL's dummy and disk drivers.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "../platform/platform_internal.h"
#include "audio_stats.h"
#include "support/image_machine.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace {

// Stands for an open device in the ring tests; SDL refuses the id, so the
// lock and pause calls on it do nothing.
constexpr SDL_AudioDeviceID kNoSuchDeviceId = 0x7FFFFFFF;

// Puts back every setting the tests here change. Both fixtures call it before and after each test,
// and the speed table calls it before each row, so no case inherits the state of another.
void restore_output_defaults() {
    if (g_audio_device == kNoSuchDeviceId) g_audio_device = 0;
    // A real device is closed before the settings change, so its callback thread no longer runs
    // while the rest is written.
    close_audio_output_device();
    clear_audio_output_devices();
    g_benchmark_mode = false;
    g_app_suspended = false;
    g_speed_percent = 100;
    g_fast_forward_active = false;
    g_max_speed_mode = false;
    g_audio_output_enabled = true;
    g_audio_muted = false;
    g_audio_latency_ms = 80;
    g_audio_volume_percent = 100;
    g_audio_target_device_name.clear();
    // Passing false also zeroes the two underrun counters, which a reset with true would carry
    // into the next test.
    reset_audio_output_buffer(false);
}

class AudioRing : public testing::Test {
protected:
    void SetUp() override {
        restore_output_defaults();
        audio_stats_init();
        g_audio_device = kNoSuchDeviceId;
        // The ring holds at most kAudioRingFrames - 1 frames, so a threshold of kAudioRingFrames
        // cannot be met.
        g_audio_start_threshold = kAudioRingFrames;  // never reached unless a test lowers it
    }
    void TearDown() override {
        restore_output_defaults();
        audio_stats_init();
        // The init call leaves the statistics counting, so they are switched off afterwards for
        // the tests that follow.
        g_audio_stats.enabled = 0;
    }
    // Sends frames numbered upwards from first, with the right channel as the negative of the
    // left. A lost, repeated or reordered frame and a swapped channel pair then all show up in the
    // drained data. A second push continues the sequence when first is the next number.
    static void push(uint32_t frames, int16_t first = 1) {
        for (uint32_t i = 0; i < frames; ++i)
            on_audio_sample(nullptr, static_cast<int16_t>(first + i), static_cast<int16_t>(-(first + i)));
    }
    // One callback as SDL's thread makes it; the stream starts as noise.
    static std::vector<int16_t> drain(uint32_t frames, int extra_bytes = 0) {
        // A frame is two 16-bit samples, so 4 bytes. The 0x5A fill makes a byte the callback
        // leaves unwritten differ from silence.
        std::vector<uint8_t> bytes(frames * 4 + extra_bytes, 0x5A);
        sdl_audio_callback(nullptr, bytes.data(), static_cast<int>(bytes.size()));
        std::vector<int16_t> out(frames * 2);
        std::memcpy(out.data(), bytes.data(), frames * 4);
        // extra_bytes makes the length no multiple of 4. Those last bytes hold no whole frame and
        // must still come back as zero.
        for (int i = 0; i < extra_bytes; ++i) EXPECT_EQ(bytes[frames * 4 + i], 0) << "trailing byte " << i;
        return out;
    }
};

TEST_F(AudioRing, FramesBecomeVisibleInBatchesAndStartPlaybackAtTheThreshold) {
    // Two batches of 32 frames, so the first publication must leave playback stopped and the
    // second must start it.
    g_audio_start_threshold = 64;
    // The publication counter is compared as a difference, which keeps the test independent of
    // what earlier tests left in it.
    const uint64_t publications = g_audio_publication_count;
    push(31);
    EXPECT_EQ(audio_ring_fill(), 0u) << "31 frames stay with the producer";
    EXPECT_EQ(g_audio_stats.queued, 0u);
    // The 32nd frame completes the batch. It carries the value 32, so the numbering runs on from
    // the 31 frames before it.
    push(1, 32);
    EXPECT_EQ(audio_ring_fill(), 32u);
    EXPECT_EQ(g_audio_stats.queued, 32u);
    EXPECT_EQ(g_audio_stats.total_queued, 32u);
    EXPECT_EQ(g_audio_publication_count, publications + 1);
    EXPECT_FALSE(g_audio_started);
    push(32, 33);
    EXPECT_EQ(audio_ring_fill(), 64u);
    EXPECT_TRUE(g_audio_started) << "the fill reached the start threshold";

    // An explicit publication hands over a partial batch; with nothing
    // pending it is no publication at all.
    push(5, 65);
    publish_audio_write_batch();
    EXPECT_EQ(audio_ring_fill(), 69u);
    const uint64_t after = g_audio_publication_count;
    publish_audio_write_batch();
    EXPECT_EQ(g_audio_publication_count, after);
    EXPECT_EQ(g_audio_stats.total_queued, 69u);
    // The 69 frames came from two full batches and a partial one of 5. Reading 1 to 69 without a
    // gap shows that publishing early loses and repeats nothing.
    const std::vector<int16_t> got = drain(69);
    for (int i = 0; i < 69; ++i) {
        ASSERT_EQ(got[i * 2], i + 1) << "frame " << i;
        ASSERT_EQ(got[i * 2 + 1], -(i + 1)) << "frame " << i;
    }
}

TEST_F(AudioRing, FullRingHoldsOneFrameLessThanItsSizeAndCountsEveryDroppedFrame) {
    // With 16384 slots this pushes 16383 frames: 511 full batches publish 16352 of them and 31
    // stay pending, which is kAudioRingFrames - 32. One slot stays empty so that equal read and
    // write positions can mean an empty ring.
    push(kAudioRingFrames - 1);
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 32) << "the last 31 frames are not yet published";
    EXPECT_EQ(g_audio_stats.dropped, 0u);
    // This frame finds no room and is dropped, but the attempt publishes the 31 pending frames, so
    // the fill goes from 16352 to 16383.
    push(1);
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1) << "a full ring publishes what it holds";
    EXPECT_EQ(g_audio_stats.dropped, 1u);
    EXPECT_EQ(g_audio_stats.total_dropped, 1u);
    EXPECT_EQ(g_audio_stats.total_queued, kAudioRingFrames - 1);
    push(2);
    EXPECT_EQ(g_audio_stats.dropped, 3u);
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1);

    // Draining makes room for exactly as many frames as were taken.
    drain(100);
    // One frame more than the 100 just freed: 100 fit and one is dropped, which brings the total
    // to 1 + 2 + 1 = 4.
    push(101, 7);
    publish_audio_write_batch();
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1);
    EXPECT_EQ(g_audio_stats.total_dropped, 4u);
    // With the statistics disabled nothing is counted, the frame is still lost.
    g_audio_stats.enabled = 0;
    push(1);
    EXPECT_EQ(g_audio_stats.total_dropped, 4u);
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1);
}

TEST_F(AudioRing, CallbackReadsAcrossTheEndOfTheRingInOrder) {
    // Move both positions close to the end, then write past it.
    push(16000);
    publish_audio_write_batch();
    for (int i = 0; i < 4; ++i) drain(4000);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(g_audio_read_pos.load(), 16000u);
    push(1000, 100);
    // 1000 frames are 31 batches and 8 more, so without this call the last 8 would stay invisible
    // to the callback.
    publish_audio_write_batch();
    EXPECT_EQ(g_audio_write_pos.load(), (16000u + 1000u) % kAudioRingFrames);
    EXPECT_EQ(audio_ring_fill(), 1000u);
    const std::vector<int16_t> got = drain(1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(got[i * 2], 100 + i) << "frame " << i;
        ASSERT_EQ(got[i * 2 + 1], -(100 + i)) << "frame " << i;
    }
    // 16000 + 1000 - 16384 = 616: the read position wraps just as the write position did.
    EXPECT_EQ(g_audio_read_pos.load(), 616u);
    // Each drain asked for exactly what was published, so crossing the end must not be mistaken
    // for a shortage.
    EXPECT_EQ(g_audio_underruns.load(), 0u);
}

TEST_F(AudioRing, ShortfallBecomesSilenceCountedAsUnderruns) {
    push(96);
    // Three full batches were published by the push above. These 4 frames are a partial batch and
    // need the explicit publication.
    push(4, 97);
    publish_audio_write_batch();
    const std::vector<int16_t> got = drain(2048);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(got[i * 2], i + 1) << "frame " << i;
    for (int i = 100; i < 2048; ++i) {
        ASSERT_EQ(got[i * 2], 0) << "frame " << i;
        ASSERT_EQ(got[i * 2 + 1], 0) << "frame " << i;
    }
    // Underruns count missing frames, not callbacks: 2048 asked for, 100 there, 1948 missing.
    EXPECT_EQ(g_audio_underruns.load(), 1948u);
    // An empty ring, and a length that is no whole number of frames: the
    // partial frame is zeroed and not counted.
    drain(10, 3);
    EXPECT_EQ(g_audio_underruns.load(), 1958u);

    // The statistics take the new underruns once.
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.underruns, 1958u);
    EXPECT_EQ(g_audio_stats.total_underruns, 1958u);
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.total_underruns, 1958u);
    EXPECT_EQ(g_audio_stats.fill, 0u);
    EXPECT_EQ(g_audio_stats.capacity, kAudioRingFrames);

    // A difference beyond 32 bits is added clamped to both counters.
    g_audio_underruns.store(g_audio_reported_underruns + 0x100000005ull);
    update_audio_stats_from_ring();
    // In 32 bits, 1958 + 0xFFFFFFFF wraps to 1957, while the 64-bit total keeps the full sum.
    EXPECT_EQ(g_audio_stats.underruns, 1958u + 0xFFFFFFFFu) << "32-bit add that wraps";
    EXPECT_EQ(g_audio_stats.total_underruns, 1958u + 0xFFFFFFFFull);
    // The reported counter moves on to the true value, not the clamped one, so the part cut off
    // does not come back with the next update.
    EXPECT_EQ(g_audio_reported_underruns, g_audio_underruns.load());
}

TEST_F(AudioRing, VolumeAndMuteScaleWhatTheCallbackWrites) {
    // One row is a volume in percent, the mute flag, the sample sent in and the sample the
    // callback must write to both channels.
    struct Case {
        uint32_t volume;
        bool muted;
        int16_t in;
        int16_t out;
    };
    // Results are clamped to 16 bits and rounded towards zero: 30000 at 150% would be 45000 and
    // becomes 32767, -20000 at 200% becomes -32768, and -3 at 50% is -1.5 and becomes -1. Mute
    // gives 0 whatever the volume.
    const Case cases[] = {
        {150, false, 30000, 32767}, {150, false, -30000, -32768}, {50, false, -3, -1}, {50, false, 3, 1},
        {100, false, -32768, -32768}, {100, false, 12345, 12345}, {200, false, -20000, -32768},
        {200, false, -7, -14}, {0, false, 12345, 0}, {100, true, 12345, 0}, {150, true, -30000, 0},
    };
    for (const Case& c : cases) {
        g_audio_volume_percent = c.volume;
        g_audio_muted = c.muted;
        on_audio_sample(nullptr, c.in, c.in);
        // A single frame is far below a batch, so it has to be published by hand before the
        // callback can see it.
        publish_audio_write_batch();
        const std::vector<int16_t> got = drain(1);
        EXPECT_EQ(got[0], c.out) << "volume " << c.volume << (c.muted ? " muted " : " ") << c.in;
        EXPECT_EQ(got[1], c.out) << "volume " << c.volume << (c.muted ? " muted " : " ") << c.in;
        EXPECT_EQ(audio_ring_fill(), 0u) << "a silent callback still drains the ring";
    }
    EXPECT_EQ(g_audio_underruns.load(), 0u);
}

// Checks audio_output_should_run together with its effect on the producer: where output should not
// run, samples are thrown away before they reach the ring or the statistics.
TEST_F(AudioRing, OutputRunsOnlyAtNormalSpeedWithAnOpenEnabledDevice) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing and change globals.
        void (*set)();
        bool runs;
    };
    const Case cases[] = {
        {"normal", [] {}, true},
        {"speed 0 counts as 100", [] { g_speed_percent = 0; }, true},
        {"negative speed counts as 100", [] { g_speed_percent = -20; }, true},
        {"speed 200", [] { g_speed_percent = 200; }, false},
        {"speed 50", [] { g_speed_percent = 50; }, false},
        {"fast forward", [] { g_fast_forward_active = true; }, false},
        {"max speed", [] { g_max_speed_mode = true; }, false},
        {"benchmark", [] { g_benchmark_mode = true; }, false},
        {"suspended", [] { g_app_suspended = true; }, false},
        {"output disabled", [] { g_audio_output_enabled = false; }, false},
        {"no device", [] { g_audio_device = 0; }, false},
        {"muted still runs", [] { g_audio_muted = true; }, true},
    };
    for (const Case& c : cases) {
        restore_output_defaults();
        audio_stats_init();
        // This comes after the restore, which sets the device to 0, and before c.set(), so that
        // the "no device" row can take the id away again.
        g_audio_device = kNoSuchDeviceId;
        g_audio_start_threshold = kAudioRingFrames;
        c.set();
        EXPECT_EQ(audio_output_should_run(), c.runs) << c.what;
        const uint64_t publications = g_audio_publication_count;
        // 16394 frames are offered and 16383 fit, so a running output must count exactly 11 drops.
        push(kAudioRingFrames + 10);  // enough to fill and overflow
        if (c.runs) {
            EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1) << c.what;
            EXPECT_EQ(g_audio_stats.total_dropped, 11u) << c.what;
        } else {
            EXPECT_EQ(audio_ring_fill(), 0u) << c.what << ": discarded";
            // The producer's own position is checked as well, since frames still pending in it
            // would not show in the fill.
            EXPECT_EQ(g_audio_producer_write_pos, 0u) << c.what;
            // Both totals are unsigned counts from a fresh init, so a sum of 0 means neither has
            // moved.
            EXPECT_EQ(g_audio_stats.total_queued + g_audio_stats.total_dropped, 0u) << c.what << ": uncounted";
            EXPECT_EQ(g_audio_publication_count, publications) << c.what;
        }
    }
}

TEST_F(AudioRing, ResetEmptiesTheRingAfterReportingUnderrunsAndKeepsOrClearsTheCounters) {
    g_audio_start_threshold = 32;
    push(64);
    drain(100);  // 36 frames short
    // Of these 40 frames 32 are published and 8 stay pending, so the reset has to clear both
    // kinds.
    push(40);
    ASSERT_TRUE(g_audio_started);
    ASSERT_EQ(g_audio_underruns.load(), 36u);

    // With true the underrun counter keeps its value of 36, and the reported counter is brought
    // level with it, so those frames are not added again.
    reset_audio_output_buffer(true);
    EXPECT_EQ(g_audio_stats.total_underruns, 36u) << "reported before the ring empties";
    EXPECT_EQ(g_audio_underruns.load(), 36u);
    EXPECT_EQ(g_audio_reported_underruns, 36u);
    EXPECT_EQ(audio_ring_fill(), 0u);
    // The OR of several values is 0 exactly when each of them is 0.
    EXPECT_EQ(g_audio_write_pos.load() | g_audio_read_pos.load(), 0u);
    EXPECT_EQ(g_audio_producer_write_pos | g_audio_pending_write_frames, 0u);
    EXPECT_FALSE(g_audio_started);
    bool all_zero = true;
    // The sample storage itself is wiped, not only the positions, so no old sound is left in the
    // slots.
    for (int16_t s : g_audio_ring) all_zero = all_zero && s == 0;
    EXPECT_TRUE(all_zero);
    EXPECT_EQ(g_audio_stats.fill, 0u);
    // Pending frames of the producer are gone too: the next batch starts anew.
    push(31);
    reset_audio_output_buffer(true);
    push(1);
    EXPECT_EQ(audio_ring_fill(), 0u);

    // The ring is empty for the callback, as its one frame is still pending, so 10 more underruns
    // arise. The reset with false must report them, 36 + 10 = 46, before it clears the counters.
    drain(10);
    reset_audio_output_buffer(false);
    EXPECT_EQ(g_audio_stats.total_underruns, 46u) << "the totals survive a reset";
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    EXPECT_EQ(g_audio_reported_underruns, 0u);
    // Both counters had to be cleared together: with the reported one left at 46, the difference
    // to the new count of 5 would be meaningless.
    drain(5);
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.total_underruns, 51u) << "counting goes on from the cleared counters";
}

// Start is the latency in frames, raised to at least the device buffer and then capped at 8192,
// half of the ring. Low water is half of start, but at least 1.
TEST(AudioThresholds, LatencyDecidesStartAndLowWaterWithinTheBufferAndTheCap) {
    struct Case {
        uint32_t rate, buffer, latency_ms, start, low;
    };
    // 44100 Hz at 80 ms gives 3528 frames. At 12 ms it gives 529.2, rounded up to 530; at 11 ms it
    // gives 486, below the buffer of 512, so 512 is used. The cap wins over the buffer: 16384
    // frames still give 8192. A rate of 0 gives the same result as 44100.
    const Case cases[] = {
        {44100, 2048, 80, 3528, 1764},  {44100, 2048, 20, 2048, 1024}, {44100, 2048, 250, 8192, 4096},
        {0, 2048, 80, 3528, 1764},      {44100, 0, 1, 512, 256},       {48000, 1024, 30, 1440, 720},
        {44100, 1, 0, 1, 1},            {22050, 4096, 100, 4096, 2048}, {44100, 512, 11, 512, 256},
        {44100, 512, 12, 530, 265},     {44100, 2048, 5000, 8192, 4096}, {96000, 16384, 80, 8192, 4096},
    };
    for (const Case& c : cases) {
        uint32_t start = 0, low = 0;
        compute_audio_thresholds(c.rate, c.buffer, c.latency_ms, &start, &low);
        EXPECT_EQ(start, c.start) << c.rate << " Hz, " << c.buffer << " frames, " << c.latency_ms << " ms";
        EXPECT_EQ(low, c.low) << c.rate << " Hz, " << c.buffer << " frames, " << c.latency_ms << " ms";
    }
    // The menu's latency change recomputes from the stored device values.
    const int32_t rate = g_audio_device_sample_rate;
    const uint32_t buffer = g_audio_device_buffer_samples, latency = g_audio_latency_ms;
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 2048;
    g_audio_latency_ms = 250;
    update_audio_latency_thresholds();
    EXPECT_EQ(g_audio_start_threshold, 8192u);
    EXPECT_EQ(g_audio_low_watermark, 4096u);
    g_audio_device_sample_rate = rate;
    g_audio_device_buffer_samples = buffer;
    g_audio_latency_ms = latency;
    // Zero thresholds are also what closing a device leaves behind.
    g_audio_start_threshold = g_audio_low_watermark = 0;
}

// ---- The device, through SDL's dummy driver (and its disk driver, which
// fails to open when its output file cannot be created).

class AudioDevice : public testing::Test {
protected:
    void SetUp() override {
        restore_output_defaults();
        audio_stats_init();
        const char* driver = getenv("SDL_AUDIODRIVER");
        had_driver_ = driver != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid once the
        // variable is changed.
        saved_driver_ = driver ? driver : "";
        // SDL picks its driver from this variable while the audio subsystem starts, so it has to
        // be set before the init call.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        refresh_audio_output_devices();
    }
    void TearDown() override {
        // Closes the device while the audio subsystem is still up; the quit follows after that.
        restore_output_defaults();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_stats_init();
        g_audio_stats.enabled = 0;
        if (had_driver_)
            setenv("SDL_AUDIODRIVER", saved_driver_.c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    // Tells a variable that was not set from one set to an empty text, so TearDown can restore
    // either state.
    bool had_driver_ = false;
    std::string saved_driver_;
    // Returns what the reopening wrote to stderr, so a test can check the log lines along with the
    // state. Whether a device opened has to be read from g_audio_device.
    static std::string reopen(bool keep_counters) {
        testing::internal::CaptureStderr();
        reopen_audio_output_device(keep_counters);
        return testing::internal::GetCapturedStderr();
    }
    static SDL_AudioStatus status() { return SDL_GetAudioDeviceStatus(g_audio_device); }
    // Feeds samples until playback starts. With a threshold of 3528 that happens at 3552 frames,
    // the first multiple of 32 at or above it. The bound of twice the threshold ends the loop if
    // playback does not start, and with a threshold of 0 nothing is sent.
    static void fill_to_start() {
        // The threshold is met at the first publication at or above it.
        for (uint32_t i = 0; i < 2 * g_audio_start_threshold && !g_audio_started; ++i) on_audio_sample(nullptr, 1, 1);
    }
};

TEST_F(AudioDevice, DefaultDeviceOpensPausedWithItsThresholdsAndClosesToTheEmptyState) {
    ASSERT_FALSE(g_audio_output_devices.empty()) << "the dummy driver names its one device";
    const std::string err = reopen(false);
    ASSERT_NE(g_audio_device, 0u) << err;
    char line[256];
    snprintf(line, sizeof line,
             "[SDL] Audio initialized: %d Hz, 2 channels, device 'System Default', buffer %u samples, target "
             "latency 80 ms\n",
             g_audio_device_sample_rate, g_audio_device_buffer_samples);
    // The whole capture is compared, so any further line on stderr would fail the test as well.
    EXPECT_EQ(err, line);
    EXPECT_EQ(g_audio_device_sample_rate, 44100);
    EXPECT_EQ(g_audio_device_buffer_samples, 2048u);
    // 80 ms at 44100 Hz are 3528 frames, which is more than the buffer of 2048, so the latency
    // decides.
    EXPECT_EQ(g_audio_start_threshold, 3528u);
    EXPECT_EQ(g_audio_low_watermark, 1764u);
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_FALSE(g_audio_started);
    // The device stays paused while the ring is empty; otherwise its first callbacks would find
    // nothing and count underruns.
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);

    close_audio_output_device();
    EXPECT_EQ(g_audio_device, 0u);
    // The rate goes back to 44100 rather than to 0, unlike the buffer size and the thresholds.
    EXPECT_EQ(g_audio_device_sample_rate, 44100);
    EXPECT_EQ(g_audio_device_buffer_samples | g_audio_start_threshold | g_audio_low_watermark, 0u);
    EXPECT_EQ(g_audio_active_device_name, "");
    EXPECT_FALSE(audio_output_should_run());
}

TEST_F(AudioDevice, RequestedDeviceIsOpenedOrFallsBackToTheDefaultKeepingTheRequest) {
    ASSERT_FALSE(g_audio_output_devices.empty());
    struct Case {
        std::string requested;
        std::string active;
        bool falls_back;
    };
    const Case cases[] = {
        {"", "System Default", false},
        {g_audio_output_devices[0], g_audio_output_devices[0], false},
        {"No Such Device", "System Default", true},
    };
    for (const Case& c : cases) {
        g_audio_target_device_name = c.requested;
        const std::string err = reopen(true);
        EXPECT_NE(g_audio_device, 0u) << c.requested << "\n" << err;
        EXPECT_EQ(g_audio_active_device_name, c.active) << c.requested;
        // The wanted name is kept beside the active one, so a later reopening asks for the same
        // device again.
        EXPECT_EQ(g_audio_target_device_name, c.requested) << "the request survives";
        const std::string fallback = "[SDL] Failed to open requested audio device '" + c.requested + "': ";
        // rfind with position 0 can match only at the start of the text, so this tests for a
        // prefix.
        EXPECT_EQ(err.rfind(fallback, 0) == 0, c.falls_back) << err;
        if (c.falls_back) {
            EXPECT_NE(err.find(". Falling back to default output.\n[SDL] Audio initialized: "), std::string::npos)
                << err;
        }
        EXPECT_EQ(status(), SDL_AUDIO_PAUSED) << c.requested;
    }
}

TEST_F(AudioDevice, ReopeningKeepsOrClearsTheUnderrunCounters) {
    reopen(false);
    // The reopening before this left the device paused, so no callback adds to the 25 and the
    // totals can be compared exactly.
    g_audio_underruns.store(25);
    reopen(true);
    EXPECT_EQ(g_audio_underruns.load(), 25u);
    EXPECT_EQ(g_audio_stats.total_underruns, 25u) << "reported by the reset of the reopened device";
    reopen(false);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    EXPECT_EQ(g_audio_reported_underruns, 0u);
}

TEST_F(AudioDevice, DeviceRunsOnceStartedAndPausesWheneverOutputShouldNotRun) {
    reopen(false);
    ASSERT_NE(g_audio_device, 0u);
    fill_to_start();
    ASSERT_TRUE(g_audio_started);
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);

    struct Case {
        const char* what;
        void (*set)();
        void (*undo)();
    };
    const Case cases[] = {
        {"speed 200", [] { g_speed_percent = 200; }, [] { g_speed_percent = 100; }},
        {"fast forward", [] { g_fast_forward_active = true; }, [] { g_fast_forward_active = false; }},
        {"max speed", [] { g_max_speed_mode = true; }, [] { g_max_speed_mode = false; }},
        {"output disabled", [] { g_audio_output_enabled = false; }, [] { g_audio_output_enabled = true; }},
    };
    // Each row pauses a device that is already playing. After the undo it plays on without being
    // filled to the threshold again, because playback still counts as started.
    for (const Case& c : cases) {
        c.set();
        refresh_audio_device_pause_state();
        EXPECT_EQ(status(), SDL_AUDIO_PAUSED) << c.what;
        const uint32_t producer = g_audio_producer_write_pos;
        on_audio_sample(nullptr, 1, 1);
        EXPECT_EQ(g_audio_producer_write_pos, producer) << c.what << ": the sample is discarded";
        c.undo();
        refresh_audio_device_pause_state();
        EXPECT_EQ(status(), SDL_AUDIO_PLAYING) << c.what << " undone";
    }
    // Suspending the application pauses, resuming plays on.
    set_app_suspended(true);
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    set_app_suspended(false);
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
    // Muting keeps the device running (and draining).
    g_audio_muted = true;
    refresh_audio_device_pause_state();
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
    g_audio_muted = false;
    // A reset pauses until the latency's worth is buffered again.
    reset_audio_output_buffer(true);
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    fill_to_start();
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
}

TEST_F(AudioDevice, WithoutTheAudioSubsystemReopeningAndListingDoNothing) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // A made-up entry shows that the refresh clears the list, which an already empty list could
    // not.
    g_audio_output_devices = {"stale"};
    refresh_audio_output_devices();
    EXPECT_TRUE(g_audio_output_devices.empty());
    EXPECT_EQ(reopen(false), "");
    EXPECT_EQ(g_audio_device, 0u);
}

TEST_F(AudioDevice, NeitherDeviceOpeningLeavesOutputOffAndSamplesUncounted) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // The disk driver writes to the file its device names; in a missing
    // directory neither the requested nor the default device can open.
    SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
    // Names the file for the default device. The requested device gets its path through its own
    // name, so each attempt has a path of its own that fails.
    SDL_setenv("SDL_DISKAUDIOFILE", "/nonexistent-quorlin-dir/default.raw", 1);
    // An SDL built without the disk driver cannot run this case, so it is skipped and not failed.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "no disk audio driver: " << SDL_GetError();
    g_audio_target_device_name = "/nonexistent-quorlin-dir/requested.raw";
    const std::string err = reopen(false);
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_NE(err.find("[SDL] Failed to open requested audio device '/nonexistent-quorlin-dir/requested.raw': "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(". Falling back to default output.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[SDL] Failed to open audio: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Audio initialized"), std::string::npos) << err;
    EXPECT_EQ(g_audio_target_device_name, "/nonexistent-quorlin-dir/requested.raw");
    EXPECT_EQ(g_audio_active_device_name, "");
    EXPECT_EQ(g_audio_start_threshold | g_audio_low_watermark, 0u);
    EXPECT_FALSE(audio_output_should_run());
    // 100 samples are more than three batches, so frames wrongly accepted would show in the
    // producer position and in the statistics.
    for (int i = 0; i < 100; ++i) on_audio_sample(nullptr, 1, 1);
    EXPECT_EQ(g_audio_producer_write_pos, 0u);
    EXPECT_EQ(g_audio_stats.total_queued + g_audio_stats.total_dropped, 0u);
}

TEST_F(AudioDevice, SoundingCartridgeFillsTheRingThenStartsPlayback) {
    reopen(false);
    ASSERT_NE(g_audio_device, 0u);
    ImageMachine m(make_test_cartridge(0, square_wave_code()), 0, true);
    ASSERT_NE(m.ctx, nullptr);
    // Joins the emulated machine to the output under test: from here on its samples go through the
    // same function the other tests call by hand.
    m.ctx->callbacks.audio_sample = on_audio_sample;
    m.run_frames(1, [] { return false; });
    // A frame lasts about 17 ms and the threshold stands for 80 ms, so playback needs nearly five
    // frames.
    ASSERT_FALSE(g_audio_started) << "one frame is below the start threshold";
    const uint64_t generated = g_audio_stats.total_generated;
    EXPECT_GT(generated, 600u);
    // The integer division rounds down to whole batches: 738 samples, for example, would give a
    // fill of 736 and leave 2 pending.
    EXPECT_EQ(audio_ring_fill(), generated / 32 * 32) << "every full batch published, nothing lost";
    EXPECT_EQ(g_audio_stats.total_queued, audio_ring_fill());
    bool sounding = false;
    // The reopening reset the ring and the paused device has taken nothing, so the published
    // frames start at index 0, with two samples each.
    for (uint32_t i = 0; i < audio_ring_fill() * 2; ++i) sounding = sounding || g_audio_ring[i] != 0;
    EXPECT_TRUE(sounding) << "the square wave reached the ring";
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);

    m.run_frames(8, [] { return g_audio_started; });
    EXPECT_TRUE(g_audio_started);
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
}

// The callback on SDL's own audio thread (the dummy driver calls it about
// every 46 ms) while this thread changes mute and volume, produces into the
// ring and resets it: what the two threads share is reached only through
// atomics or under the device lock, which a ThreadSanitizer build checks.
TEST_F(AudioDevice, CallbackOnTheAudioThreadWhileSettingsAndTheRingChange) {
    reopen(false);
    ASSERT_NE(g_audio_device, 0u);
    fill_to_start();
    ASSERT_EQ(status(), SDL_AUDIO_PLAYING);
    // A ring reset puts the read position back, so movement is looked for
    // between resets, not only across the whole loop.
    uint32_t read_before = g_audio_read_pos.load();
    const uint64_t underruns_before = g_audio_underruns.load();
    bool read_moved = false;
    // 1500 ms leave room for about 32 callbacks of 46 ms.
    const uint32_t deadline = SDL_GetTicks() + 1500;
    int16_t level = 1;
    for (uint32_t round = 0; SDL_GetTicks() < deadline; ++round) {
        g_audio_muted.store(round % 3 == 0);
        g_audio_volume_percent.store(round % 201);
        // Two whole batches are published in each round, so the callback meets new write positions
        // all the time. A full ring merely drops frames here, which this test allows.
        for (int i = 0; i < 64; ++i) on_audio_sample(nullptr, level, static_cast<int16_t>(-level));
        level = static_cast<int16_t>(level + 1);
        read_moved = read_moved || g_audio_read_pos.load() != read_before;
        if (round % 50 == 49) {
            // The underrun counters are kept (true), because the check after the loop compares
            // them with the value read before it.
            reset_audio_output_buffer(true);  // under the device lock
            // The reset paused the device, so the ring is filled again to get the callback running
            // for the next 50 rounds.
            fill_to_start();
            read_before = g_audio_read_pos.load();
        }
        // Must hold at whatever moment the callback moves the read position, since one slot of the
        // ring stays unused.
        EXPECT_LT(audio_ring_fill(), kAudioRingFrames);
        SDL_Delay(1);
    }
    // The callback did run meanwhile: it moved the read position or, when
    // short of frames, counted underruns.
    EXPECT_TRUE(read_moved || g_audio_underruns.load() != underruns_before);
    close_audio_output_device();
}

// Goes through the real startup and shutdown instead of calling the audio functions directly, to
// show that they open and close the device at the right points.
TEST(AudioOutputStartup, WindowedStartOpensTheDeviceAndShutdownClosesIt) {
    const char* old = getenv("SDL_VIDEODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string err;
    ASSERT_TRUE(start_windowed_front_end(err)) << err;
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_FALSE(g_audio_output_devices.empty());
    char line[160];
    // Holds just the end of the log line; its beginning, with the rate and the channels, is looked
    // for separately below.
    snprintf(line, sizeof line, "device 'System Default', buffer 2048 samples, target latency %u ms\n",
             g_audio_latency_ms);
    EXPECT_NE(err.find("[SDL] Audio initialized: 44100 Hz, 2 channels, "), std::string::npos) << err;
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The positions in the log give the order of startup: SDL first, then audio, then the window.
    EXPECT_LT(err.find("[SDL] SDL initialized.\n"), err.find("[SDL] Audio initialized"));
    EXPECT_LT(err.find("[SDL] Audio initialized"), err.find("[SDL] Creating window...\n"));
    gb_platform_shutdown();
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_TRUE(g_audio_output_devices.empty());
    EXPECT_EQ(g_audio_active_device_name, "");

    // Headless mode opens no device and lists none.
    gb_platform_set_benchmark_mode(1);
    ASSERT_TRUE(gb_platform_init(5));
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_TRUE(g_audio_output_devices.empty());
    gb_platform_shutdown();
    gb_platform_set_benchmark_mode(0);
    if (old)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
