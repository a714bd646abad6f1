// Whole-machine sound runs through the interpreter: a cartridge built here
// plays a square wave on channel 1 and the capture file must show its
// frequency; the public sound cartridges report each sub-test's result in
// cartridge RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "audio.h"
#include "audio_test_machine.h"
#include "dispatch.h"
#include "memory_bus.h"
#include "run_loop.h"
#include "support/cartridge_harness.h"
#include "support/image_machine.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"
#include "tick.h"

namespace fs = std::filesystem;

namespace {

// With sound; runs once the sound processor exists too and NR52 reads with
// the power on.
struct SoundMachine : ImageMachine {
    SoundMachine(const std::vector<uint8_t>& rom, uint32_t model) : ImageMachine(rom, model, true) {}
    bool runs(const std::vector<uint8_t>& rom) {
        return ctx && ctx->apu && image_loaded(rom) && (gb_read8(ctx, 0xFF26) & 0x80) != 0;
    }
};

// Channel 1 at frequency register 1798: (2048 - 1798) x 4 = 1000 T-cycles
// per duty step, 8000 per wave, 524.288 Hz.
std::vector<uint8_t> square_wave_cartridge() {
    std::vector<uint8_t> rom(0x8000, 0);
    const uint16_t f = 1798;
    const uint8_t code[] = {
        0xF3, 0x31, 0xFE, 0xFF,                // di; ld sp,$FFFE
        0x3E, 0x80, 0xE0, 0x26,                // NR52 power on
        0x3E, 0x77, 0xE0, 0x24,                // NR50
        0x3E, 0x11, 0xE0, 0x25,                // NR51: channel 1 both sides
        0x3E, 0x00, 0xE0, 0x10,                // NR10: no sweep
        0x3E, 0x80, 0xE0, 0x11,                // NR11: 50 % duty
        0x3E, 0xF0, 0xE0, 0x12,                // NR12: volume 15, no envelope
        0x3E, uint8_t(f & 0xFF), 0xE0, 0x13,   // NR13
        0x3E, uint8_t(0x80 | (f >> 8)), 0xE0, 0x14,  // NR14: trigger
        0x18, 0xFE,                            // jr $
    };
    std::memcpy(&rom[0x150], code, sizeof code);
    write_test_cartridge_header(rom, "SQUARE WAVE", 0x00);
    return rom;
}

// Power of one frequency in a block of samples (Goertzel).
double tone_power(const std::vector<double>& s, double freq, double rate) {
    const double w = 2.0 * 3.14159265358979323846 * freq / rate;
    const double c = 2.0 * std::cos(w);
    double p1 = 0, p2 = 0;
    for (double v : s) {
        const double p0 = v + c * p1 - p2;
        p2 = p1;
        p1 = p0;
    }
    return p1 * p1 + p2 * p2 - c * p1 * p2;
}

// Reads "debug_audio.raw": every sample captured, not silent, and the
// strongest tone of its last 16384 samples is the expected one.
void expect_capture_of_tone(size_t samples, double tone) {
    const std::string raw = read_file_text("debug_audio.raw");
    ASSERT_EQ(raw.size(), samples * 4) << "every sample captured";
    std::vector<double> left;
    int peak = 0;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
        const int16_t l = int16_t(uint16_t(uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8));
        left.push_back(l);
        peak = std::max(peak, std::abs(int(l)));
    }
    EXPECT_GT(peak, 4000) << "the capture is not silent";
    ASSERT_GT(left.size(), 16384u);
    const std::vector<double> block(left.end() - 16384, left.end());
    double best_f = 0, best_p = -1;
    for (double fr = 100; fr <= 3000; fr += 1) {
        const double p = tone_power(block, fr, 44100);
        if (p > best_p) {
            best_p = p;
            best_f = fr;
        }
    }
    EXPECT_NEAR(best_f, tone, 3.0);
}

TEST(AudioCartridge, CaptureOfASquareWaveShowsItsFrequency) {
    ScopedWorkDir tmp("audio_capture");
    ASSERT_FALSE(tmp.dir.empty());
    const std::vector<uint8_t> rom = square_wave_cartridge();
    SoundMachine m(rom, 0);
    ASSERT_NE(m.ctx, nullptr);
    if (!m.runs(rom)) GTEST_SKIP() << "context, memory bus, cartridge loading or sound processor not built yet";
    testing::internal::CaptureStdout();
    gb_audio_set_debug(1);
    testing::internal::GetCapturedStdout();
    m.run_frames(40, [] { return false; });
    tsrt_audio_sync(m.ctx);
    const uint64_t base_cycles = m.ctx->apu->advanced_cycles;
    gb_audio_set_debug(0);  // writes out the buffer and closes the file

    // Samples flowed to the callback at 44,100 per emulated second.
    EXPECT_GT(m.sample_count, 40u * 70224 * 44100 / 4194304 - 2);
    EXPECT_EQ(m.sample_count, base_cycles * 44100 / 4194304);

    expect_capture_of_tone(size_t(m.sample_count), 524.288);
}

// The same tone programmed straight into the sound processor: checks the
// capture and the analysis without the rest of the machine.
TEST(AudioCartridge, CaptureOfADirectlyProgrammedSquareWave) {
    ScopedWorkDir tmp("audio_capture");
    ASSERT_FALSE(tmp.dir.empty());
    testing::internal::CaptureStdout();
    gb_audio_set_debug(1);
    testing::internal::GetCapturedStdout();
    AudioMachine m;
    const uint8_t writes[][2] = {{0x26, 0x80}, {0x24, 0x77}, {0x25, 0x11}, {0x10, 0x00}, {0x11, 0x80},
                                 {0x12, 0xF0}, {0x13, 1798 & 0xFF}, {0x14, 0x80 | (1798 >> 8)}};
    for (auto& w : writes) m.write(uint16_t(0xFF00 | w[0]), w[1]);
    for (int i = 0; i < 40 * 4; ++i) m.step(70224 / 4);
    gb_audio_set_debug(0);
    expect_capture_of_tone(m.samples.size(), 524.288);
}

// Rewrites channel 1's frequency and retriggers it every few hundred cycles,
// and channel 4's polynomial register: register writes land in the middle of
// lazy spans.
std::vector<uint8_t> register_churn_cartridge() {
    std::vector<uint8_t> rom(0x8000, 0);
    const uint8_t code[] = {
        0xF3, 0x31, 0xFE, 0xFF,  // di; ld sp,$FFFE
        0x3E, 0xFF, 0xE0, 0x25,  // NR51 all
        0x3E, 0xF2, 0xE0, 0x12,  // NR12
        0x3E, 0xA3, 0xE0, 0x21,  // NR42
        0x0E, 0x00,              // ld c,0
        // loop (0x162):
        0x79, 0xE0, 0x13,        // ld a,c; ldh (NR13),a
        0x3E, 0x86, 0xE0, 0x14,  // ld a,$86; ldh (NR14),a: retrigger
        0x79, 0xE0, 0x22,        // ld a,c; ldh (NR43),a
        0x3E, 0x80, 0xE0, 0x23,  // ld a,$80; ldh (NR44),a
        0x0C,                    // inc c
        0x41,                    // ld b,c
        // delay:
        0x05, 0x20, 0xFD,        // dec b; jr nz,delay
        0x18, 0xEB,              // jr loop
    };
    std::memcpy(&rom[0x150], code, sizeof code);
    write_test_cartridge_header(rom, "SOUND CHURN", 0x00);
    return rom;
}

TEST(AudioCartridge, LazyAndEagerSoundGiveTheSameStreamInAWholeRun) {
    const std::vector<uint8_t> rom = register_churn_cartridge();
    std::vector<std::pair<int16_t, int16_t>> streams[2];
    const uint8_t saved = tsrt_force_eager_audio;
    for (uint8_t eager : {uint8_t(0), uint8_t(1)}) {
        tsrt_force_eager_audio = eager;
        SoundMachine m(rom, 0);
        ASSERT_NE(m.ctx, nullptr);
        if (!m.runs(rom)) {
            tsrt_force_eager_audio = saved;
            GTEST_SKIP() << "context, memory bus, cartridge loading or sound processor not built yet";
        }
        m.keep_samples = true;
        m.run_frames(20, [] { return false; });
        tsrt_audio_sync(m.ctx);
        streams[eager] = m.samples;
    }
    tsrt_force_eager_audio = saved;
    EXPECT_GT(streams[0].size(), 20u * 735 - 2);
    ASSERT_EQ(streams[0].size(), streams[1].size());
    size_t first_difference = streams[0].size();
    for (size_t i = 0; i < streams[0].size(); ++i)
        if (streams[0][i] != streams[1][i]) {
            first_difference = i;
            break;
        }
    EXPECT_EQ(first_difference, streams[0].size()) << "lazy and eager streams differ";
    bool any_sound = false;
    for (auto& smp : streams[0]) any_sound |= smp.first != 0;
    EXPECT_TRUE(any_sound);
}

struct SoundCase {
    const char* path;  // under blargg/
    uint32_t model;
    int status;        // expected A000: 0 passed, else the cartridge's failure code; 0x80 still running
    const char* why;   // for a failure: the rule of this sound processor that the sub-test contradicts
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.path; }

// Expected outcomes. The failures are sub-tests of hardware details this
// sound processor deliberately does not model; a change in any row is a
// change of behaviour to look at.
const char* const kPowerClears = "power-off clears every register byte, the wave RAM and all channel state";
const char* const kNoExtraLengthClock = "a length-enable write only stores the flag: no extra length clock";
const char* const kSweepShiftZero = "a sweep clock with shift 0 computes nothing, so no overflow stops the channel";
const char* const kNegateExit = "NR10 writes are only stored: leaving negate mode does not stop the channel";
const char* const kWaveTiming =
    "the wave timer counts up against the current period and a read while playing returns the played byte";
const char* const kWaveWriteDropped = "wave RAM writes while channel 3 runs are dropped";
const char* const kNoRetriggerCorruption = "retriggering channel 3 leaves wave RAM as it is";
const char* const kLengthsAcrossPower =
    "power-off clears the length counters, and length writes while the power is off are ignored";

const SoundCase kSoundCases[] = {
    {"dmg_sound/rom_singles/01-registers.gb", 0, 4, kPowerClears},
    {"dmg_sound/rom_singles/02-len ctr.gb", 0, 0, ""},
    {"dmg_sound/rom_singles/03-trigger.gb", 0, 3, kNoExtraLengthClock},
    {"dmg_sound/rom_singles/04-sweep.gb", 0, 3, kSweepShiftZero},
    {"dmg_sound/rom_singles/05-sweep details.gb", 0, 4, kNegateExit},
    {"dmg_sound/rom_singles/06-overflow on trigger.gb", 0, 0, ""},
    {"dmg_sound/rom_singles/07-len sweep period sync.gb", 0, 0x80, kSweepShiftZero},
    {"dmg_sound/rom_singles/08-len ctr during power.gb", 0, 1, kLengthsAcrossPower},
    {"dmg_sound/rom_singles/09-wave read while on.gb", 0, 1, kWaveTiming},
    {"dmg_sound/rom_singles/10-wave trigger while on.gb", 0, 1, kNoRetriggerCorruption},
    {"dmg_sound/rom_singles/11-regs after power.gb", 0, 4, kLengthsAcrossPower},
    {"dmg_sound/rom_singles/12-wave write while on.gb", 0, 1, kWaveWriteDropped},
    {"cgb_sound/rom_singles/01-registers.gb", 1, 4, kPowerClears},
    {"cgb_sound/rom_singles/02-len ctr.gb", 1, 0, ""},
    {"cgb_sound/rom_singles/03-trigger.gb", 1, 3, kNoExtraLengthClock},
    {"cgb_sound/rom_singles/04-sweep.gb", 1, 3, kSweepShiftZero},
    {"cgb_sound/rom_singles/05-sweep details.gb", 1, 4, kNegateExit},
    {"cgb_sound/rom_singles/06-overflow on trigger.gb", 1, 0, ""},
    {"cgb_sound/rom_singles/07-len sweep period sync.gb", 1, 0x80, kSweepShiftZero},
    {"cgb_sound/rom_singles/08-len ctr during power.gb", 1, 0, ""},
    {"cgb_sound/rom_singles/09-wave read while on.gb", 1, 1, kWaveTiming},
    {"cgb_sound/rom_singles/10-wave trigger while on.gb", 1, 0, ""},
    {"cgb_sound/rom_singles/11-regs after power.gb", 1, 0, ""},
    {"cgb_sound/rom_singles/12-wave.gb", 1, 6, kWaveWriteDropped},
};

class SoundCartridge : public testing::TestWithParam<SoundCase> {};

// These cartridges write a signature at A001-A003, their status at A000 (0x80
// while running, then the result code, 0 for passed) and their text from
// A004. The run is bounded (30 emulated seconds).
TEST_P(SoundCartridge, ReportsItsResultInCartridgeRam) {
    const SoundCase& c = GetParam();
    const std::string dir = gb_roms_dir();
    if (dir.empty()) GTEST_SKIP() << "test cartridges not found (../shared/roms or GB_ROMS_DIR)";
    const std::string path = dir + "/blargg/" + c.path;
    if (!fs::exists(path)) GTEST_SKIP() << path << " is absent";
    const std::vector<uint8_t> rom = read_file_bytes(path);
    ASSERT_GT(rom.size(), 0x150u);
    SoundMachine m(rom, c.model);
    ASSERT_NE(m.ctx, nullptr);
    if (!m.runs(rom)) GTEST_SKIP() << "context, memory bus, cartridge loading or sound processor not built yet";
    m.run_frames(1800, [&] { return cartridge_ram_report_finished(m.ctx); });
    const CartridgeRamReport report = read_cartridge_ram_report(m.ctx);
    const std::string& text = report.text;
    const int status = report.status;
    std::cout << c.path << ": " << (report.signature ? "" : "(no signature) ") << "status " << status << " text \""
              << text << "\"\n";
    RecordProperty("cartridge_status", status);
    RecordProperty("text", text);
    ASSERT_TRUE(report.signature) << "the cartridge did not start its report";
    EXPECT_EQ(status, c.status) << text << (c.status ? std::string("\nexpected to fail because ") + c.why : "");
}

INSTANTIATE_TEST_SUITE_P(Blargg, SoundCartridge, testing::ValuesIn(kSoundCases),
                         [](const testing::TestParamInfo<SoundCase>& info) {
                             const std::string path = info.param.path;
                             return path.substr(0, path.find('_')) + "_" + test_name_from_path(path);
                         });

}  // namespace
