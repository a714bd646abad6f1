// Sound debug capture and trace: capture limits, the file's bytes and
// blocks, the completion line, switch resets, and the trace line formats.
// Every test runs in its own temporary working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_test_machine.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The switch setters print a line; keep it out of the test's output.
void quiet_set_debug(uint8_t on) {
    // The framework allows one stdout capture at a time, so this must not be called while a test
    // is capturing by itself; the captured text is simply dropped.
    testing::internal::CaptureStdout();
    gb_audio_set_debug(on);
    testing::internal::GetCapturedStdout();
}

// The switches, the frame limit and the capture file are process-wide globals rather than members
// of a machine, so a test could leak them into the next one. The fixture remembers the limit, and
// teardown puts the rest back to the off state.
class AudioDebug : public ::testing::Test {
protected:
    // A failed assertion here makes the framework skip the test body, so no test writes its
    // capture or trace into the real working directory.
    void SetUp() override {
        work_dir_ = std::make_unique<ScopedWorkDir>("audio_debug");
        ASSERT_FALSE(work_dir_->dir.empty());
        saved_limit_ = g_debug_capture_limit_samples;
    }
    // Order matters: switching off writes out buffered frames and closes the files, which needs
    // the temporary directory to be there still. The directory is therefore released last, after
    // the limit is back to its saved value.
    void TearDown() override {
        gb_audio_set_debug(0);
        gb_audio_set_debug_trace(0);
        audio_debug_capture_reset();
        g_debug_capture_limit_samples = saved_limit_;
        work_dir_.reset();
    }
    // Tests call this while the trace is still open for writing, so they depend on each trace line
    // having reached the file by the time the call that caused it returns.
    static std::vector<std::string> lines(const char* name) {
        std::istringstream in(read_file_text(name));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::unique_ptr<ScopedWorkDir> work_dir_;
    int32_t saved_limit_ = 0;
};

// The setter multiplies by 44100 and holds the result within a signed 32-bit count. 48695 s gives
// 2147449500 and still fits; 48696 s would give 2147493600 and is held at 2147483647. Zero selects
// ten seconds, the same 441000 frames as an explicit 10.
TEST_F(AudioDebug, CaptureSecondsToFrames) {
    struct Case {
        uint32_t seconds;
        int32_t frames;
    };
    const Case cases[] = {{0, 441000}, {1, 44100}, {10, 441000}, {48695, 2147449500}, {48696, 2147483647},
                          {50000, 2147483647}, {0xFFFFFFFFu, 2147483647}};
    for (const Case& c : cases) {
        gb_audio_set_debug_capture_seconds(c.seconds);
        EXPECT_EQ(g_debug_capture_limit_samples, c.frames) << c.seconds;
    }
}

TEST_F(AudioDebug, CaptureWritesBlocksStopsAtTheLimitAndPrintsOnce) {
    // Capture stays on through the whole run because the completion line is printed in the middle
    // of a step, when the 5000th frame is written.
    testing::internal::CaptureStdout();
    gb_audio_set_debug(1);
    // Set directly because the setter works in whole seconds, and 5000 frames is far below one.
    // The number is not a multiple of 2048, so the last block is a partial one: 5000 - 4096 = 904
    // frames.
    g_debug_capture_limit_samples = 5000;
    AudioMachine m;
    m.write(0xFF25, 0xFF);
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, 0x00);
    m.write(0xFF14, 0x86);
    std::vector<size_t> sizes;
    // 96-cycle steps give one sample each from phase 0 most of the time;
    // watch the file grow in 2048-frame blocks.
    while (m.samples.size() < 6000) {
        m.step(96);
        std::error_code ec;
        const size_t size = fs::exists("debug_audio.raw") ? size_t(fs::file_size("debug_audio.raw", ec)) : 0;
        // Recording a size just when it changes turns the run into a list of growth steps. A
        // missing file and an empty one both count as 0. The loop goes on for about 1000 samples
        // past the limit, so a late write would add a fifth entry.
        if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<size_t> expected_sizes = {0, 2048 * 4, 4096 * 4, 20000};
    EXPECT_EQ(sizes, expected_sizes);
    const std::string done = "[AUDIO] Debug capture complete. Wrote 5000 samples to debug_audio.raw\n";
    EXPECT_NE(out.find("[AUDIO] Debug audio capture enabled\n"), std::string::npos);
    ASSERT_NE(out.find(done), std::string::npos) << out;
    // The second search starts one character after the first match, so it finds a repeat of the
    // line but not the same one again.
    EXPECT_EQ(out.find(done, out.find(done) + 1), std::string::npos) << "printed once";
    EXPECT_EQ(g_debug_audio_file, nullptr);

    // Exactly the samples handed to the callback, little-endian, left first.
    const std::string raw = read_file_text("debug_audio.raw");
    ASSERT_EQ(raw.size(), 20000u);
    bool any_sound = false;
    for (size_t i = 0; i < 5000; ++i) {
        const auto u = [&](size_t at) {
            // Each byte goes through uint8_t first, because a plain char may be signed and a low
            // byte of 0x80 or more would otherwise smear ones over the high byte. Bytes 00 1E give
            // 0x1E00 = 7680.
            return int16_t(uint16_t(uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8));
        };
        ASSERT_EQ(u(i * 4), m.samples[i].first) << i;
        ASSERT_EQ(u(i * 4 + 2), m.samples[i].second) << i;
        any_sound |= m.samples[i].first != 0;
    }
    // Without this, a silent machine and a file of zeros would satisfy the comparison above.
    EXPECT_TRUE(any_sound);
}

TEST_F(AudioDebug, SwitchingOnTwiceKeepsTheCaptureOffAndOnStartsANewFile) {
    AudioMachine m;
    // 100 steps of 96 cycles make 100 samples and the next 10 steps bring the total to 111, so
    // both counts stay far below a 2048-frame block and nothing is written before the switch goes
    // off.
    quiet_set_debug(1);
    m.step(96 * 100);
    const int32_t captured = g_debug_sample_count;
    EXPECT_GT(captured, 90);
    quiet_set_debug(1);
    EXPECT_EQ(g_debug_sample_count, captured) << "no reset when the switch does not change";
    m.step(96 * 10);
    const int32_t before_off = g_debug_sample_count;
    EXPECT_GT(before_off, captured);
    quiet_set_debug(0);
    EXPECT_EQ(g_debug_sample_count, 0);
    EXPECT_EQ(g_debug_audio_file, nullptr);
    EXPECT_EQ(fs::file_size("debug_audio.raw"), uintmax_t(before_off) * 4) << "the buffer was written out at the reset";
    m.step(96 * 5);
    EXPECT_EQ(g_debug_sample_count, 0) << "off: nothing is captured";
    quiet_set_debug(1);
    m.step(96 * 3);
    // The few frames since switching on are still in the buffer and would not show in the file
    // size without a flush. If the file were appended to, the bytes of the first capture would be
    // counted as well.
    audio_debug_capture_flush();
    EXPECT_EQ(fs::file_size("debug_audio.raw"), uintmax_t(g_debug_sample_count) * 4) << "a new, truncated file";
}

TEST_F(AudioDebug, ResetOfTheSoundProcessorResetsTheCapture) {
    quiet_set_debug(1);
    AudioMachine m;
    m.step(96 * 50);
    EXPECT_GT(g_debug_sample_count, 0);
    // The reset ends the running capture but not the wish to capture: the count goes to zero and
    // the file is closed, while the enable flag keeps its value.
    gb_audio_reset(m.a);
    EXPECT_EQ(g_debug_sample_count, 0);
    EXPECT_EQ(g_debug_audio_file, nullptr);
    EXPECT_EQ(g_audio_debug_enabled, 1) << "the switch stays";
}

TEST_F(AudioDebug, DestroyWritesOutTheBufferedFrames) {
    quiet_set_debug(1);
    {
        AudioMachine m;
        m.step(96 * 100);
        // 9600 x 44100 / 4194304 is 100.9, so 100 whole frames are waiting. The size check after
        // this also shows that the file was already created, since file_size throws for a missing
        // one. Leaving the scope destroys the machine, which writes the 100 x 4 = 400 bytes.
        EXPECT_EQ(g_debug_audio_buffer_count, 100);
        EXPECT_EQ(fs::file_size("debug_audio.raw"), 0u) << "frames wait in the buffer";
    }
    EXPECT_EQ(g_debug_audio_file, nullptr);
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 400u);
}

TEST_F(AudioDebug, EveryTriggerAndPowerChangeHasItsStateReason) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(1);
    testing::internal::GetCapturedStdout();
    AudioMachine m;
    const uint16_t triggers[] = {0xFF14, 0xFF19, 0xFF1E, 0xFF23};
    for (uint16_t t : triggers) m.write(t, 0x80);
    // The reset left the power on, so this write changes nothing, as does the second of the two
    // power-off writes below. Each still gets a state line: the trace follows writes to NR52, not
    // changes of power.
    m.write(0xFF26, 0x80);
    m.write(0xFF26, 0x00);
    m.write(0xFF26, 0x00);
    m.write(0xFF26, 0x80);
    std::vector<std::string> reasons;
    for (const auto& l : lines("debug_audio_trace.log")) {
        // The search text has 8 characters including its leading space, so the reason starts at at
        // + 8 and runs up to the next space. Write lines have no reason and are passed over.
        const size_t at = l.find(" reason=");
        if (l.rfind("[STATE]", 0) == 0 && at != std::string::npos)
            reasons.push_back(l.substr(at + 8, l.find(' ', at + 8) - at - 8));
    }
    const std::vector<std::string> expected = {"reset",          "trigger-ch1",    "trigger-ch2",    "trigger-ch3",
                                               "trigger-ch4",    "nr52-power-on",  "nr52-power-off", "nr52-power-off",
                                               "nr52-power-on"};
    EXPECT_EQ(reasons, expected);
    // Null is accepted for the first and third arguments, and the reason is then printed as a
    // dash.
    audio_debug_dump_state(nullptr, m.a, nullptr);
    EXPECT_NE(lines("debug_audio_trace.log").back().find(" reason=- "), std::string::npos);
}

TEST_F(AudioDebug, TraceLinesForWritesStatesAndReasons) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[AUDIO] Debug audio trace enabled\n");
    AudioMachine m;  // its reset writes the "reset" state line
    // Set by hand; register writes do not move it, so the lines that follow carry 1234 while the
    // reset line above them carries 0.
    m.ctx->cycles = 1234;
    m.write(0xFF15, 0x12);
    m.write(0xFF26, 0x00);
    m.write(0xFF12, 0xF0);  // ignored while off, still traced
    m.write(0xFF3F, 0x01);
    m.write(0xFF26, 0x80);
    m.write(0xFF2A, 0x00);
    // The F0 written while the power was off was traced but not stored, so the volume has to be
    // written again; the trigger line shows 10 from this A0, not 15.
    m.write(0xFF12, 0xA0);
    m.write(0xFF11, 0x80);
    m.write(0xFF13, 0x34);
    // C2 triggers, enables the length counter and supplies the high frequency bits: 2 x 256 + 0x34
    // = 564. The length of 64 comes from the zero low six bits of NR11, and its top bits give duty
    // 2.
    m.write(0xFF14, 0xC2);
    const std::vector<std::string> expected = {
        "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 | "
        "ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | "
        "ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF15 WAVE <= 12",
        "[WRITE] cyc=1234 addr=FF26 NR52 <= 00",
        "[STATE] cyc=1234 reason=nr52-power-off nr50=00 nr51=00 nr52=01 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | "
        "ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | "
        "ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF12 NR12 <= F0",
        "[WRITE] cyc=1234 addr=FF3F WAVE <= 01",
        "[WRITE] cyc=1234 addr=FF26 NR52 <= 80",
        "[STATE] cyc=1234 reason=nr52-power-on nr50=00 nr51=00 nr52=81 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | "
        "ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | "
        "ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF2A WAVE <= 00",
        "[WRITE] cyc=1234 addr=FF12 NR12 <= A0",
        "[WRITE] cyc=1234 addr=FF11 NR11 <= 80",
        "[WRITE] cyc=1234 addr=FF13 NR13 <= 34",
        "[WRITE] cyc=1234 addr=FF14 NR14 <= C2",
        "[STATE] cyc=1234 reason=trigger-ch1 nr50=00 nr51=00 nr52=81 | ch1 en=1 len=64 vol=10 duty=2 freq=564 pos=0 | "
        "ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | "
        "ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
    };
    EXPECT_EQ(lines("debug_audio_trace.log"), expected);

    // Every register name in address order.
    const char* names[] = {"NR10", "NR11", "NR12", "NR13", "NR14", "WAVE", "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
                           "NR32", "NR33", "NR34", "WAVE", "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52"};
    gb_audio_reset(m.a);  // closes the trace; the next line truncates it
    m.ctx->cycles = 0;
    // FF10 to FF26 is 23 addresses. The value 0x80 also triggers channels and so adds state lines,
    // which the prefix test below leaves out. NR52 comes last and gets the power bit, so the power
    // stays on throughout.
    for (uint16_t addr = 0xFF10; addr <= 0xFF26; ++addr) m.write(addr, 0x80);
    const auto got = lines("debug_audio_trace.log");
    std::vector<std::string> writes;
    for (const auto& l : got)
        if (l.rfind("[WRITE]", 0) == 0) writes.push_back(l);
    ASSERT_EQ(writes.size(), 23u);
    for (int i = 0; i < 23; ++i) {
        char want[64];
        std::snprintf(want, sizeof want, "[WRITE] cyc=0 addr=%04X %s <= 80", 0xFF10 + i, names[i]);
        EXPECT_EQ(writes[size_t(i)], want);
    }
    EXPECT_EQ(got.front().rfind("[STATE] cyc=0 reason=reset ", 0), 0u) << "the reset closed the file; its line began a new one";
}

TEST_F(AudioDebug, FirstNonzeroAndPerSecondSummaries) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(1);
    testing::internal::GetCapturedStdout();
    AudioMachine m;
    m.step(96 * 10);  // silence first
    m.write(0xFF25, 0x11);
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, 0x00);
    m.write(0xFF14, 0x87);  // 2048 - 0x700 = 256 x 4 cycles: about 4 kHz
    // Exactly one emulated second adds 44100 samples to the ten silent ones, 44110 in total. That
    // crosses the one-second mark once and leaves 10 samples in the new window.
    m.step(4194304);
    const auto got = lines("debug_audio_trace.log");
    std::vector<std::string> first, second, states;
    for (const auto& l : got) {
        if (l.rfind("[FIRST-NONZERO]", 0) == 0) first.push_back(l);
        // The bracket is left open in the prefix because the number of the second follows it.
        if (l.rfind("[SECOND", 0) == 0) second.push_back(l);
        if (l.find("reason=first-nonzero") != std::string::npos || l.find("reason=second-summary") != std::string::npos)
            states.push_back(l);
    }
    ASSERT_EQ(first.size(), 1u);
    // Sample 11 (ten silent ones before it) at 11000/44100 ms.
    EXPECT_EQ(first[0].rfind("[FIRST-NONZERO] sample=11 time_ms=0.25 cyc=0 left=7680 right=7680 ch=[15,0,0,0]", 0), 0u)
        << first[0];
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].rfind("[SECOND 1] cyc=0 nonzero=", 0), 0u) << second[0];
    EXPECT_NE(second[0].find("/44100 peak="), std::string::npos);
    EXPECT_NE(second[0].find(" ch2=0 ch3=0 ch4=0"), std::string::npos) << second[0];
    // One full state line accompanies the first-nonzero note and one the summary.
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(g_debug_trace_total_samples, uint64_t(m.samples.size()));
    EXPECT_EQ(g_debug_trace_window_samples, uint32_t(m.samples.size() - 44100));
}

}  // namespace
