// A savestate taken mid-run and loaded in a new run continues exactly as one
// straight run would.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace {

// Turns the LCD on and, once per frame in VBlank, bumps a tile byte, a
// work-RAM counter and SCX, so every frame differs from the last.
std::vector<uint8_t> animated_program() {
    return {0x3E, 0x91, 0xE0, 0x40,              // LCD and background on
            0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // loop: wait for line 144
            0x21, 0x00, 0x98, 0x34,              // INC (9800)
            0xFA, 0x00, 0xC0, 0x3C, 0xEA, 0x00, 0xC0, 0xE0, 0x43,  // C000 += 1, SCX = C000
            0xF0, 0x44, 0xFE, 0x90, 0x28, 0xFA,  // wait for line 144 to pass
            0x18, 0xE5};                          // back to loop
}

// Keeps each line only from "hash:" on, because the same picture has a different frame number in a
// resumed run. The order of the lines is kept. A line with the prefix must also contain "hash:",
// as substr throws when find returns npos.
std::vector<std::string> hash_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& l : split_lines(out))
        if (l.rfind("[AUTO] Frame ", 0) == 0) lines.push_back(l.substr(l.find("hash:")));
    return lines;
}

}  // namespace

// Three processes per model: one saves after 20 frames, one loads that state and runs 10 more, one
// runs 30 in one go. The frame numbers given to a run count from its own start, so frames 9 and 10
// after the load are 20 + 9 = 29 and 20 + 10 = 30 of the straight run.
TEST(SavestateRun, ResumedRunMatchesStraightRun) {
    struct Case {
        const char* name;
        uint8_t cgb_flag;
        const char* model;
    } cases[] = {{"dmg", 0x00, "dmg"}, {"cgb", 0xC0, "cgb"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_temp_dir(std::string("savestate_run_") + c.name);
        const std::string rom = dir + "/game.gb";
        ASSERT_TRUE(write_file(rom, make_test_cartridge(c.cgb_flag, animated_program())));
        const std::string state = dir + "/mid.state";
        const std::vector<std::string> base = {"--rom", rom, "--model", c.model, "--headless"};
        // Works on a copy of the common arguments, so options of one run don't leak into the next.
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> a = base;
            a.insert(a.end(), extra.begin(), extra.end());
            return a;
        };
        ProcessResult first = run_process(GB_INTERP_EXE, with({"--limit-frames", "20", "--save-state-file", state}));
        ASSERT_EQ(first.status, 0) << first.err;
        ProcessResult resumed =
            run_process(GB_INTERP_EXE, with({"--load-state-file", state, "--limit-frames", "10", "--dump-frames", "9,10",
                                             "--screenshot-prefix", dir + "/resumed", "--dump-state",
                                             dir + "/resumed.json"}));
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        ProcessResult straight =
            run_process(GB_INTERP_EXE, with({"--limit-frames", "30", "--dump-frames", "29,30", "--screenshot-prefix",
                                             dir + "/straight", "--dump-state", dir + "/straight.json"}));
        ASSERT_EQ(straight.status, 0) << straight.err;
        const std::string a = read_file_text(dir + "/resumed.json"), b = read_file_text(dir + "/straight.json");
        // Two empty strings would compare equal, so one dump is first shown to have content.
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, b);
        EXPECT_EQ(hash_lines(resumed.out), hash_lines(straight.out));
    }
}

// A state that cannot be loaded ends the program with status 1 rather than letting it play on from
// power-up.
TEST(SavestateRun, RefusedStateEndsStartUpAndLeavesTheFileAlone) {
    const std::string dir = make_temp_dir("savestate_refused");
    const std::string rom = dir + "/game.gb";
    ASSERT_TRUE(write_file(rom, make_test_cartridge(0x00, animated_program())));
    const std::string state = dir + "/bad.state";
    // 100 bytes are more than the 56-byte header, so the refusal comes from the magic check and
    // not from a short read.
    const std::vector<uint8_t> junk(100, 0x42);
    ASSERT_TRUE(write_file(state, junk));
    ProcessResult r = run_process(GB_INTERP_EXE, {"--rom", rom, "--headless", "--limit-frames", "2",
                                                  "--load-state-file", state});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[TSRT] Savestate has invalid magic: " + state), std::string::npos) << r.err;
    EXPECT_EQ(read_file_text(state), std::string(100, 0x42));
}

// The first run makes a state after 30 frames and the second begins its step-by-step comparison
// from it. Status 0 alone would not show that the state was used or that all 20000 steps ran,
// hence the checks on the log lines.
TEST(SavestateRun, DifferentialRunStartsFromAComparisonState) {
    const std::string dir = make_temp_dir("savestate_differential");
    const std::string state = dir + "/demo.state";
    ProcessResult save = run_process(QUORLIN_DEMO_EXE, {"--rom", QUORLIN_DEMO_ROM, "--headless", "--limit-frames", "30",
                                                        "--save-state-file", state});
    ASSERT_EQ(save.status, 0) << save.err;
    ProcessResult diff = run_process(QUORLIN_DEMO_EXE, {"--rom", QUORLIN_DEMO_ROM, "--differential", "20000",
                                                        "--differential-log", "0", "--differential-state", state});
    EXPECT_EQ(diff.status, 0) << diff.err;
    EXPECT_NE(diff.err.find("[DIFF] Loaded comparison state: " + state), std::string::npos) << diff.err;
    EXPECT_NE(diff.err.find("[DIFF] Matched generated and interpreter execution for 20000 steps"), std::string::npos)
        << diff.err;
    // The run starts from the state: its frame counter and cycles carry on.
    EXPECT_EQ(diff.err.find("[DIFF] Mismatch"), std::string::npos);
}
