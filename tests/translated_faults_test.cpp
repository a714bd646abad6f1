// Runs from the command line of small cartridges translated into programs of
// their own, against the interpreter-only program: what each machine ends in
// (the state dump) must be the same, in normal, differential and limited runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The number of one top-level member of a state dump, or -1.
long json_number(const std::string& json, const std::string& key) {
    std::string prefix = "  \"" + key + "\": ";
    for (const auto& line : split_lines(json))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// "" when two dumps are the same, else their first differing lines (a dump
// holds whole memories on single lines, so these are cut short).
std::string dump_difference(const std::string& a, const std::string& b) {
    auto la = split_lines(a), lb = split_lines(b);
    if (la.empty() || lb.empty()) return "a dump is missing";
    for (size_t i = 0; i < la.size() || i < lb.size(); i++) {
        std::string x = i < la.size() ? la[i] : "", y = i < lb.size() ? lb[i] : "";
        if (x != y) return x.substr(0, 120) + " | " + y.substr(0, 120);
    }
    return "";
}

struct Program {
    const char* name;
    const char* exe;
    const char* rom;
};

class TranslatedFaults : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("translated_faults");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs `exe` on `rom` with `args` under a time limit (a run that never
    // ends is a failure, not a hung suite), saves kept in the run's own
    // directory. `dump` (when not empty) names the state dump to write.
    ProcessResult run(const std::string& exe, const std::string& rom, std::vector<std::string> args,
                      const std::string& dump = {}, const char* seconds = "60") {
        std::string saves = keep_saves_.empty() ? dir_ + "/saves" + std::to_string(runs_++) : keep_saves_;
        fs::create_directories(saves);
        std::vector<std::string> full = {seconds, exe, "--rom", rom, "--save-dir", saves};
        full.insert(full.end(), args.begin(), args.end());
        if (!dump.empty()) {
            full.push_back("--dump-state");
            full.push_back(dump);
        }
        ProcessEnv env;
        env.set = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"};
        return run_process("/usr/bin/timeout", full, env, dir_);
    }

    // The state dumps of the translated and the interpreter-only program
    // after the same run.
    std::pair<std::string, std::string> both_dumps(const Program& p, const std::vector<std::string>& args) {
        std::string a = dir_ + "/translated.json", b = dir_ + "/interpreted.json";
        ProcessResult ra = run(p.exe, p.rom, args, a);
        EXPECT_EQ(ra.status, 0) << ra.err;
        ProcessResult rb = run(GB_INTERP_EXE, p.rom, args, b);
        EXPECT_EQ(rb.status, 0) << rb.err;
        return {read_file_text(a), read_file_text(b)};
    }

    // A cartridge of `code` at 0150, written into the test's directory.
    std::string cartridge(const std::string& name, const std::vector<uint8_t>& code) {
        std::string p = dir_ + "/" + name + ".gb";
        EXPECT_TRUE(write_file(p, make_test_cartridge(0x00, code)));
        return p;
    }

    // Files of the given name anywhere under the save directory of the last run.
    std::vector<std::string> saved_files(const std::string& name) {
        std::vector<std::string> found;
        std::string saves = dir_ + "/saves" + std::to_string(runs_ - 1);
        for (const auto& e : fs::recursive_directory_iterator(saves))
            if (e.path().filename() == name) found.push_back(e.path().string());
        return found;
    }

    std::string dir_;
    int runs_ = 0;
    std::string keep_saves_;  // when set, every run keeps its saves here
};

const Program kHaltBug{"halt_bug", QUORLIN_FAULT_HALT_BUG_EXE, QUORLIN_FAULT_HALT_BUG_ROM};

// HALT with IME clear and an interrupt pending does not halt, and the byte
// after it is read twice: INC B runs twice before the JR loop, in translated
// runs as in interpreted ones.
TEST_F(TranslatedFaults, HaltBugReadsTheNextByteTwiceInTranslatedRuns) {
    auto [translated, interpreted] = both_dumps(kHaltBug, {"--headless", "--limit-frames", "3"});
    EXPECT_EQ(json_number(translated, "b"), 2);
    EXPECT_EQ(json_number(translated, "sp"), 0xFFFE);
    EXPECT_EQ(json_number(translated, "pc"), 0x159);  // the JR -2
    EXPECT_EQ(json_number(interpreted, "b"), 2);
    EXPECT_EQ(dump_difference(translated, interpreted), "");
}

const Program kEiDelay{"ei_delay", QUORLIN_FAULT_EI_DELAY_EXE, QUORLIN_FAULT_EI_DELAY_ROM};

// EI takes effect after the instruction that follows it: with the timer
// interrupt pending, INC B runs before the handler copies B to D. The
// differential tester must step both machines by that rule, or translated EI
// handling is never compared.
TEST_F(TranslatedFaults, InstructionAfterEiRunsBeforeTheInterruptInEveryRun) {
    auto [translated, interpreted] = both_dumps(kEiDelay, {"--headless", "--limit-frames", "3"});
    EXPECT_EQ(json_number(translated, "d"), 1);
    EXPECT_EQ(json_number(translated, "e"), 0xD8 + 1);  // one service
    EXPECT_EQ(dump_difference(translated, interpreted), "");
    for (const char* exe : {kEiDelay.exe, GB_INTERP_EXE}) {
        SCOPED_TRACE(exe);
        std::string dump = dir_ + "/diff.json";
        ProcessResult r = run(exe, kEiDelay.rom, {"--differential", "100", "--differential-log", "0"}, dump);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string json = read_file_text(dump);
        EXPECT_EQ(json_number(json, "d"), 1);
        EXPECT_EQ(json_number(json, "e"), 0xD8 + 1);
        EXPECT_EQ(json_number(json, "b"), 2);
    }
}

const Program kJpLoop{"jp_loop", QUORLIN_FAULT_JP_LOOP_EXE, QUORLIN_FAULT_JP_LOOP_ROM};

// Unconditional jumps between two files go on through the stop test like
// every transfer, so a frame limit stops both programs at the same
// instruction: the counters of both sides of the loop agree.
TEST_F(TranslatedFaults, JpLoopAcrossFilesEndsTheSameTranslatedAndInterpreted) {
    for (const char* frames : {"3", "10", "57"}) {
        SCOPED_TRACE(frames);
        auto [translated, interpreted] = both_dumps(kJpLoop, {"--headless", "--limit-frames", frames});
        EXPECT_GT(json_number(translated, "d"), 0);
        EXPECT_EQ(dump_difference(translated, interpreted), "");
    }
}

// The benchmark tick paths read LY from a copy that the picture processor
// updates late; a differential run asked for with --benchmark compares the
// exact paths instead, and says so.
TEST_F(TranslatedFaults, DifferentialRunIgnoresBenchmarkTickPaths) {
    ProcessResult r = run(kJpLoop.exe, kJpLoop.rom,
                          {"--benchmark", "--differential", "200000", "--differential-log", "0"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("[DIFF] Matched generated and interpreter execution for 200000 steps"), std::string::npos)
        << r.err.substr(0, 2000);
    auto lines = split_lines(r.err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "--benchmark does not apply to a differential run: both machines run on the exact tick paths"),
              1);
}

// A game that switches the LCD off and never on again gets no VBlank: each
// frame's length of cycles ends a frame for the loops instead, so every loop
// reaches its frame limit (an endless run is cut by the time limit).
TEST_F(TranslatedFaults, LcdLeftOffStillEndsFramesInEveryLoop) {
    // DI; XOR A; LDH (40),A; JR -2
    std::string rom = cartridge("lcd_off", {0xF3, 0xAF, 0xE0, 0x40, 0x18, 0xFE});
    struct Case {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--headless", "--limit-frames", "3"}, "[LIMIT] Reached frame limit 3"},
        {{"--benchmark", "--limit-frames", "3"}, "[LIMIT] Reached frame limit 3"},
        {{"--no-smooth-lcd-transitions", "--limit-frames", "3"}, "[LIMIT] Reached frame limit 3"},
        {{"--smooth-lcd-transitions", "--limit-frames", "3"}, "[LIMIT] Reached frame limit 3"},
        {{"--differential", "--differential-frames", "3", "--differential-log", "0"},
         " steps / 3 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string dump = dir_ + "/lcd_off.json";
        fs::remove(dump);
        ProcessResult r = run(GB_INTERP_EXE, rom, c.args, dump, "20");
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err.substr(0, 2000);
        std::string json = read_file_text(dump);
        EXPECT_EQ(json_number(json, "pc"), 0x154);
        // Three frames of 70,224 cycles after the switch-off, give or take
        // the loop's last jump.
        long cycles = json_number(json, "cycles");
        EXPECT_GE(cycles, 3 * 70224L);
        EXPECT_LT(cycles, 4 * 70224L + 100);
    }
}

// The instruction limit ends the run through the same end-of-run steps as
// the frame limit: the state dump, the savestate, battery RAM and the clock
// are written, and a failed write gives status 1.
TEST_F(TranslatedFaults, InstructionLimitEndsTheRunWithItsEndOfRunWrites) {
    // Enable cartridge RAM, store 5A at A000, then loop: JR -2.
    const std::string rom = QUORLIN_FAULT_BATTERY_ROM;
    for (const char* mode : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(mode);
        std::string dump = dir_ + "/limit.json", state = dir_ + "/limit.state";
        fs::remove(dump);
        fs::remove(state);
        ProcessResult r = run(GB_INTERP_EXE, rom, {mode, "--limit", "20000", "--save-state-file", state}, dump, "20");
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_TRUE(fs::exists(state));
        EXPECT_EQ(json_number(read_file_text(dump), "pc"), 0x15A);
        auto sav = saved_files("Quorlin.sav");
        ASSERT_EQ(sav.size(), 1u);
        std::vector<uint8_t> ram = read_file_bytes(sav[0]);
        ASSERT_FALSE(ram.empty());
        EXPECT_EQ(ram[0], 0x5A);
        EXPECT_EQ(saved_files("Quorlin.rtc").size(), 1u);
        // A dump that cannot be written: the savestate still is, status 1.
        fs::remove(state);
        r = run(GB_INTERP_EXE, rom, {mode, "--limit", "20000", "--save-state-file", state}, dir_ + "/none/x.json", "20");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Failed to write state snapshot: " + dir_ + "/none/x.json"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(state));
    }
}

// A translated program keeps battery RAM and the clock as "Quorlin.sav" and
// "Quorlin.rtc" in the save directory itself (the interpreter-only program
// keeps a directory per cartridge), and reads both back in the next run.
TEST_F(TranslatedFaults, TranslatedProgramKeepsBatteryRamAndClockUnderTheirNames) {
    keep_saves_ = dir_ + "/kept";
    const std::string sav = keep_saves_ + "/Quorlin.sav", rtc = keep_saves_ + "/Quorlin.rtc";
    ProcessResult r = run(QUORLIN_FAULT_BATTERY_EXE, QUORLIN_FAULT_BATTERY_ROM, {"--headless", "--limit-frames", "3"});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::vector<uint8_t> ram = read_file_bytes(sav);
    ASSERT_EQ(ram.size(), 8192u);
    EXPECT_EQ(ram[0], 0x5A);
    ASSERT_TRUE(fs::is_regular_file(rtc));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(keep_saves_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Quorlin.rtc", "Quorlin.sav"}));
    // A byte the cartridge never writes comes back from the file.
    ram[1] = 0x77;
    ASSERT_TRUE(write_file(sav, ram));
    const std::string dump = dir_ + "/kept.json";
    r = run(QUORLIN_FAULT_BATTERY_EXE, QUORLIN_FAULT_BATTERY_ROM, {"--headless", "--limit-frames", "1"}, dump);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const std::string json = read_file_text(dump);
    EXPECT_NE(json.find("\"eram_a000_a0ff\": [90, 119, 0"), std::string::npos) << json.substr(std::min(json.find("eram"), json.size()), 80);
    EXPECT_EQ(read_file_bytes(sav)[1], 0x77);
}

// One script language for both places: a periodic token that "--input"
// accepts is applied by the differential tester too, on both machines.
TEST_F(TranslatedFaults, DifferentialRunAppliesPeriodicInput) {
    // Select the buttons, then OR every pressed one into B: LD A,10;
    // LDH (00),A; loop: LDH A,(00); CPL; AND 0F; OR B; LD B,A; JR loop
    std::string rom = cartridge("buttons", {0x3E, 0x10, 0xE0, 0x00, 0xF0, 0x00, 0x2F, 0xE6, 0x0F, 0xB0, 0x47, 0x18,
                                            0xF7});
    for (const char* script : {"p0-100000/5000:A:10", "p0-100000/5000:A:1000"}) {
        SCOPED_TRACE(script);
        std::string dump = dir_ + "/buttons.json";
        ProcessResult r = run(GB_INTERP_EXE, rom,
                              {"--differential", "--differential-frames", "2", "--differential-log", "0", "--input",
                               script},
                              dump, "20");
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find(" steps / 2 frames"), std::string::npos) << r.err.substr(0, 2000);
        if (std::string(script).find(":1000") != std::string::npos) {
            EXPECT_EQ(json_number(read_file_text(dump), "b") & 0x0F, 0x01);  // A, and nothing else
        }
    }
}

const Program kLcdOff{"lcd_off", QUORLIN_FAULT_LCD_OFF_EXE, QUORLIN_FAULT_LCD_OFF_ROM};

// The frames that the LCD-off length ends are the same in translated code:
// a JP loop with the LCD off reaches the frame limit in both programs, in
// the same state.
TEST_F(TranslatedFaults, LcdOffJpLoopEndsTheSameTranslatedAndInterpreted) {
    for (const char* mode : {"--headless", "--no-smooth-lcd-transitions"}) {
        SCOPED_TRACE(mode);
        auto [translated, interpreted] = both_dumps(kLcdOff, {mode, "--limit-frames", "3"});
        long pc = json_number(translated, "pc");
        EXPECT_TRUE(pc == 0x154 || pc == 0x155) << pc;  // in the loop
        EXPECT_GT(json_number(translated, "b"), 0);
        EXPECT_EQ(dump_difference(translated, interpreted), "");
    }
}

}  // namespace
