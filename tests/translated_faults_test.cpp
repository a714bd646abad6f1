// Runs from the command line of small cartridges translated into programs of
// their own, against the interpreter-only program: what each machine ends in
// (the state dump) must be the same, in normal, differential and limited runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process_runner.h"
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
                      const std::string& dump = {}) {
        std::string saves = dir_ + "/saves" + std::to_string(runs_++);
        fs::create_directories(saves);
        std::vector<std::string> full = {"60", exe, "--rom", rom, "--save-dir", saves};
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

    std::string dir_;
    int runs_ = 0;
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

}  // namespace
