// Input scripts and input recording: the token grammar with every refusal
// message, tables of any length, the activity windows of frame, cycle and periodic
// entries, the script's joypad interrupt, the poll hook, and the record file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../platform/input_script.h"
#include "../platform/platform_internal.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"

namespace {

namespace fs = std::filesystem;

struct ScriptResult {
    bool ok;
    std::string out, err;
};

ScriptResult install(const char* script) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ScriptResult r;
    r.ok = gb_platform_set_input_script(script);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// The player holds the inputs whose bits are 0 in the two active-low bytes,
// through the first keyboard slot of each joypad action.
void hold_manual(uint8_t dpad, uint8_t buttons) {
    for (int bit = 0; bit < 4; ++bit) {
        g_keyboard_binding_pressed[bit][0] = !(dpad & (1u << bit));
        g_keyboard_binding_pressed[4 + bit][0] = !(buttons & (1u << bit));
    }
    update_effective_joypad_state();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Leaves the front-end's input globals as a fresh process has them.
class InputScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = std::make_unique<GBContext>();
        ctx_->io = io_;
        reset();
    }
    void TearDown() override {
        gb_platform_set_input_record_file(nullptr);
        reset();
    }
    static void reset() {
        gb_platform_set_input_script(nullptr);
        g_frame_count = 0;
        hold_manual(0xFF, 0xFF);
    }
    // The script bytes at one moment of guest time.
    std::pair<uint8_t, uint8_t> bytes_at(uint64_t frame, uint64_t cycle) {
        g_frame_count = static_cast<int>(frame);
        ctx_->total_cycles = cycle;
        evaluate_input_script(ctx_.get());
        return {g_script_joypad_dpad, g_script_joypad_buttons};
    }
    std::unique_ptr<GBContext> ctx_;
    uint8_t io_[129] = {};
};

TEST(InputScriptNumber, DecimalDigitsOnlyWithinSixtyFourBits) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"1 2", false, 0},
        {"12x", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        uint64_t out = 12345;
        EXPECT_EQ(parse_script_u64(text.data(), &out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : 12345u) << "out is written only on success: " << c.text;
    }
}

// Accepted tokens and the entry each one becomes.
TEST_F(InputScriptTest, AcceptedTokensBecomeTheseEntries) {
    struct Case {
        const char* script;
        GBInputScriptEntry entry;
    };
    const uint64_t max = UINT64_MAX;
    const Case cases[] = {
        {"10:A:5", {GB_INPUT_SCRIPT_FRAME, 10, 10, 0, 5, 0xFF, 0xFE}},
        {"f120:A:5", {GB_INPUT_SCRIPT_FRAME, 120, 120, 0, 5, 0xFF, 0xFE}},
        {"F0:U:1", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xFB, 0xFF}},
        {"c1000000:RB:70224", {GB_INPUT_SCRIPT_CYCLE, 1000000, 1000000, 0, 70224, 0xFE, 0xFD}},
        {"C7:D:2", {GB_INPUT_SCRIPT_CYCLE, 7, 7, 0, 2, 0xF7, 0xFF}},
        {"p0-702240/140448:A:70224", {GB_INPUT_SCRIPT_CYCLE, 0, 702240, 140448, 70224, 0xFF, 0xFE}},
        {"P 5 - 9 / 3 :L:2", {GB_INPUT_SCRIPT_CYCLE, 5, 9, 3, 2, 0xFD, 0xFF}},
        {"p4-4/2:R:1", {GB_INPUT_SCRIPT_CYCLE, 4, 4, 2, 1, 0xFE, 0xFF}},
        // White space around the token, each part, and after the kind letter.
        {"  f 3 : ST : 4  ", {GB_INPUT_SCRIPT_FRAME, 3, 3, 0, 4, 0xFF, 0xF3}},
        {"\tc 9\t:\tT\t:\t1\n", {GB_INPUT_SCRIPT_CYCLE, 9, 9, 0, 1, 0xFF, 0xFB}},
        // Every letter, letters repeated, fifteen letters.
        {"0:UDLRABST:1", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xF0, 0xF0}},
        {"0:AAAAAAAAAAAAAAA:1", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xFF, 0xFE}},
        {"0:S:1", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xFF, 0xF7}},
        // The edges of the 64-bit range.
        {"c18446744073709551614:A:1", {GB_INPUT_SCRIPT_CYCLE, max - 1, max - 1, 0, 1, 0xFF, 0xFE}},
        {"c0:A:18446744073709551615", {GB_INPUT_SCRIPT_CYCLE, 0, 0, 0, max, 0xFF, 0xFE}},
        {"p0-18446744073709551613/3:A:2", {GB_INPUT_SCRIPT_CYCLE, 0, max - 2, 3, 2, 0xFF, 0xFE}},
    };
    for (const Case& c : cases) {
        const GBInputScriptEntry& want = c.entry;
        ScriptResult r = install(c.script);
        ASSERT_TRUE(r.ok) << c.script << ": " << r.err;
        EXPECT_EQ(r.out, "[AUTO] Installed 1 input entries\n") << c.script;
        EXPECT_EQ(r.err, "") << c.script;
        ASSERT_EQ(g_script_count, 1) << c.script;
        const GBInputScriptEntry& got = g_input_script[0];
        EXPECT_EQ(got.kind, want.kind) << c.script;
        EXPECT_EQ(got.start, want.start) << c.script;
        EXPECT_EQ(got.end, want.end) << c.script;
        EXPECT_EQ(got.period, want.period) << c.script;
        EXPECT_EQ(got.duration, want.duration) << c.script;
        EXPECT_EQ(got.dpad, want.dpad) << c.script;
        EXPECT_EQ(got.buttons, want.buttons) << c.script;
    }
}

// Refused scripts and the one line each writes to standard error.
TEST_F(InputScriptTest, RefusedScriptsWriteTheirMessageAndInstallNothing) {
    struct Case {
        const char* script;
        const char* err;
    };
    const Case cases[] = {
        {"", "[AUTO] Invalid input script: empty token\n"},
        {",f0:A:1", "[AUTO] Invalid input script: empty token\n"},
        {"f0:A:1,", "[AUTO] Invalid input script: empty token\n"},
        {"f0:A:1,,f2:B:1", "[AUTO] Invalid input script: empty token\n"},
        {",", "[AUTO] Invalid input script: empty token\n"},
        // The token is named as written between its commas, white space kept.
        {" ", "[AUTO] Invalid input token ' '\n"},
        {"f0:A:1, f10:a:5 ", "[AUTO] Invalid input token ' f10:a:5 '\n"},
        {"f10:A:0", "[AUTO] Invalid input token 'f10:A:0'\n"},
        {"f10:A:5:", "[AUTO] Invalid input token 'f10:A:5:'\n"},
        {"f10:A:5:6", "[AUTO] Invalid input token 'f10:A:5:6'\n"},
        {"c-5:A:5", "[AUTO] Invalid input token 'c-5:A:5'\n"},
        {"cx10:A:5", "[AUTO] Invalid input token 'cx10:A:5'\n"},
        {"x10:A:5", "[AUTO] Invalid input token 'x10:A:5'\n"},
        {"f:A:5", "[AUTO] Invalid input token 'f:A:5'\n"},
        {"f10:A", "[AUTO] Invalid input token 'f10:A'\n"},
        {"f10", "[AUTO] Invalid input token 'f10'\n"},
        {"f10::5", "[AUTO] Invalid input token 'f10::5'\n"},
        {"f10:A:", "[AUTO] Invalid input token 'f10:A:'\n"},
        {"f10:A:+5", "[AUTO] Invalid input token 'f10:A:+5'\n"},
        {"f1 0:A:5", "[AUTO] Invalid input token 'f1 0:A:5'\n"},
        {"f10:X:5", "[AUTO] Invalid input token 'f10:X:5'\n"},
        {"f10:A B:5", "[AUTO] Invalid input token 'f10:A B:5'\n"},
        {"f10:AAAAAAAAAAAAAAAA:5", "[AUTO] Invalid input token 'f10:AAAAAAAAAAAAAAAA:5'\n"},
        {"f10:UDLRABSTUDLRABST:5", "[AUTO] Invalid input token 'f10:UDLRABSTUDLRABST:5'\n"},
        {"ff10:A:5", "[AUTO] Invalid input token 'ff10:A:5'\n"},
        {"c18446744073709551615:A:1", "[AUTO] Invalid input token 'c18446744073709551615:A:1'\n"},
        {"18446744073709551615:A:1", "[AUTO] Invalid input token '18446744073709551615:A:1'\n"},
        {"c1:A:18446744073709551615", "[AUTO] Invalid input token 'c1:A:18446744073709551615'\n"},
        {"c18446744073709551616:A:1", "[AUTO] Invalid input token 'c18446744073709551616:A:1'\n"},
        // Periodic timing: one hyphen, then one slash, numbers in each place.
        {"p100-50/10:A:5", "[AUTO] Invalid input token 'p100-50/10:A:5'\n"},
        {"p0-100/5:A:5", "[AUTO] Invalid input token 'p0-100/5:A:5'\n"},
        {"p0-100/4:A:5", "[AUTO] Invalid input token 'p0-100/4:A:5'\n"},
        {"p0-100:A:5", "[AUTO] Invalid input token 'p0-100:A:5'\n"},
        {"p0/100-6:A:5", "[AUTO] Invalid input token 'p0/100-6:A:5'\n"},
        {"p0-1-100/6:A:5", "[AUTO] Invalid input token 'p0-1-100/6:A:5'\n"},
        {"p0-100/6/7:A:5", "[AUTO] Invalid input token 'p0-100/6/7:A:5'\n"},
        {"p0-/6:A:5", "[AUTO] Invalid input token 'p0-/6:A:5'\n"},
        {"p-100/6:A:5", "[AUTO] Invalid input token 'p-100/6:A:5'\n"},
        {"p0-100/:A:5", "[AUTO] Invalid input token 'p0-100/:A:5'\n"},
        {"p100:A:5", "[AUTO] Invalid input token 'p100:A:5'\n"},
        {"p0-18446744073709551614/3:A:2", "[AUTO] Invalid input token 'p0-18446744073709551614/3:A:2'\n"},
        // The first bad token is the one reported.
        {"f0:A:1,f1:q:1,f2:z:1", "[AUTO] Invalid input token 'f1:q:1'\n"},
    };
    for (const Case& c : cases) {
        // A working script first: a refusal must remove it and release its input.
        ASSERT_TRUE(install("c0:A:1000").ok);
        evaluate_input_script(ctx_.get());
        update_effective_joypad_state();
        ASSERT_EQ(g_joypad_buttons, 0xFE);
        ScriptResult r = install(c.script);
        EXPECT_FALSE(r.ok) << '"' << c.script << '"';
        EXPECT_EQ(r.err, c.err) << '"' << c.script << '"';
        EXPECT_EQ(r.out, "") << '"' << c.script << '"';
        EXPECT_EQ(g_script_count, 0) << '"' << c.script << '"';
        EXPECT_EQ(g_script_joypad_buttons, 0xFF);
        EXPECT_EQ(g_joypad_buttons, 0xFF) << "the old script's press is released at once";
    }
}

TEST_F(InputScriptTest, NullScriptRemovesTheOldOneSilently) {
    ASSERT_TRUE(install("c0:B:10").ok);
    ScriptResult r = install(nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(g_script_count, 0);
}

// The table grows with the script: what a long recording writes replays.
TEST_F(InputScriptTest, TableHoldsEveryEntryOfALongScript) {
    auto script_of = [](int tokens) {
        std::string s;
        for (int i = 0; i < tokens; ++i) s += (i ? ",c" : "c") + std::to_string(i) + ":A:1";
        return s;
    };
    for (int tokens : {2048, 2049, 5000}) {
        ScriptResult r = install(script_of(tokens).c_str());
        EXPECT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.out, "[AUTO] Installed " + std::to_string(tokens) + " input entries\n");
        ASSERT_EQ(g_script_count, tokens);
        EXPECT_EQ(g_input_script[tokens - 1].start, uint64_t(tokens - 1));
    }
    // A bad token anywhere still refuses the whole script.
    ScriptResult bad = install((script_of(3000) + ",junk").c_str());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err, "[AUTO] Invalid input token 'junk'\n");
    EXPECT_EQ(g_script_count, 0);
}

// Script bytes (d-pad, buttons) at moments of guest time.
TEST_F(InputScriptTest, EntriesAreActiveInsideTheirWindows) {
    struct Probe {
        uint64_t frame, cycle;
        uint8_t dpad, buttons;
    };
    struct Case {
        const char* script;
        std::vector<Probe> probes;
    };
    const uint8_t N = 0xFF, A = 0xFE, B = 0xFD, AB = 0xFC;
    const Case cases[] = {
        {"10:A:5", {{9, 0, N, N}, {10, 0, N, A}, {14, 0, N, A}, {15, 0, N, N}, {12, 999999, N, A}}},
        // Frame entries ignore T-cycles; cycle entries ignore frames.
        {"c100:R:50",
         {{0, 99, N, N}, {0, 100, 0xFE, N}, {0, 149, 0xFE, N}, {0, 150, N, N}, {100, 120, 0xFE, N}}},
        {"p0-100/6:A:5",
         {{0, 0, N, A}, {0, 4, N, A}, {0, 5, N, N}, {0, 6, N, A}, {0, 10, N, A}, {0, 11, N, N},
          {0, 96, N, A}, {0, 101, N, N}, {0, 102, N, A}, {0, 104, N, A}, {0, 105, N, N}, {0, 108, N, N}}},
        {"p10-20/4:B:1", {{0, 9, N, N}, {0, 10, N, B}, {0, 11, N, N}, {0, 14, N, B}, {0, 18, N, B},
                          {0, 20, N, N}, {0, 22, N, N}}},
        {"p0-702240/140448:A:70224",
         {{0, 0, N, A}, {0, 70223, N, A}, {0, 70224, N, N}, {0, 140448, N, A}, {0, 702240, N, A},
          {0, 772463, N, A}, {0, 772464, N, N}, {0, 842688, N, N}}},
        {"f0:A:10,f5:B:10",
         {{0, 0, N, A}, {4, 0, N, A}, {5, 0, N, AB}, {9, 0, N, AB}, {10, 0, N, B}, {14, 0, N, B},
          {15, 0, N, N}}},
        {"c0:U:10,c5:U:10,f0:L:1", {{0, 0, 0xF9, N}, {0, 12, 0xF9, N}, {1, 12, 0xFB, N}, {1, 15, N, N}}},
        {"c18446744073709551614:T:1", {{0, UINT64_MAX - 1, N, 0xFB}, {0, UINT64_MAX, N, N}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(install(c.script).ok) << c.script;
        for (const Probe& p : c.probes) {
            auto [dpad, buttons] = bytes_at(p.frame, p.cycle);
            EXPECT_EQ(dpad, p.dpad) << c.script << " frame " << p.frame << " cycle " << p.cycle;
            EXPECT_EQ(buttons, p.buttons) << c.script << " frame " << p.frame << " cycle " << p.cycle;
        }
    }
}

TEST_F(InputScriptTest, CycleEntriesSeeCycleZeroWithoutAContext) {
    ASSERT_TRUE(install("c0:A:1,c1:B:1").ok);
    evaluate_input_script(nullptr);
    EXPECT_EQ(g_script_joypad_buttons, 0xFE);
}

// The joypad interrupt for presses the script makes: only on a new press,
// whatever the select lines, IE or IME say.
TEST_F(InputScriptTest, NewScriptPressesRaiseTheJoypadInterrupt) {
    ASSERT_TRUE(install("c10:A:10,c15:B:10,c30:R:5").ok);
    ctx_->io[0x00] = 0x30;  // neither group selected
    ctx_->io[0x80] = 0x00;
    struct Step {
        uint64_t cycle;
        bool raised;
    };
    const Step steps[] = {
        {0, false},   // nothing pressed
        {10, true},   // A pressed
        {12, false},  // A held
        {15, true},   // B joins
        {20, false},  // A released, B held
        {25, false},  // all released
        {30, true},   // Right
        {10, true},   // back to A: new against the previous poll's bytes
        {11, false},
    };
    for (const Step& step : steps) {
        ctx_->io[0x0F] = 0xE0;
        ctx_->halted = 1;
        bytes_at(0, step.cycle);
        EXPECT_EQ(ctx_->io[0x0F], step.raised ? 0xF0 : 0xE0) << "cycle " << step.cycle;
        EXPECT_EQ(ctx_->halted, step.raised ? 0 : 1) << "cycle " << step.cycle;
    }
}

TEST_F(InputScriptTest, PollCombinesScriptAndManualBytes) {
    const bool saved_benchmark = g_benchmark_mode;
    g_benchmark_mode = true;  // no SDL event is read, the script still runs
    ASSERT_TRUE(install("c0:AU:100").ok);
    hold_manual(0xFE, 0xFD);  // Right and B held by the player
    ctx_->total_cycles = 50;
    EXPECT_TRUE(gb_platform_poll_events(ctx_.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFA);
    EXPECT_EQ(g_joypad_buttons, 0xFC);
    EXPECT_EQ(ctx_->io[0x0F] & 0x10, 0x10);
    ctx_->total_cycles = 100;
    EXPECT_TRUE(gb_platform_poll_events(ctx_.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(g_joypad_buttons, 0xFD);
    g_benchmark_mode = saved_benchmark;
}

// The record file: manual bytes at each poll's T-cycle, and the text written.
class InputRecordTest : public InputScriptTest {
protected:
    void SetUp() override {
        InputScriptTest::SetUp();
        dir_ = make_temp_dir("input_record");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        InputScriptTest::TearDown();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string start(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        testing::internal::CaptureStderr();
        gb_platform_set_input_record_file(path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[AUTO] Recording live input to " + path + " (cycle anchored)\n");
        return path;
    }
    void poll(uint64_t cycle, uint8_t dpad, uint8_t buttons) {
        hold_manual(dpad, buttons);
        ctx_->total_cycles = cycle;
        record_live_input(ctx_.get());
    }
    std::string dir_;
};

TEST_F(InputRecordTest, PollSequencesGiveTheseFiles) {
    struct Poll {
        uint64_t cycle;
        uint8_t dpad, buttons;
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        const char* file;
    };
    const uint8_t N = 0xFF;
    const Case cases[] = {
        {"nothing pressed", {{0, N, N}, {100, N, N}, {5000, N, N}}, "\n"},
        {"no polls", {}, "\n"},
        {"right from 1000 to 5000", {{0, N, N}, {1000, 0xFE, N}, {3000, 0xFE, N}, {5000, N, N}}, "c1000:R:4000\n"},
        {"held at the close", {{200, N, 0xFE}, {900, N, 0xFE}}, "c200:A:700\n"},
        {"a chord is consecutive entries",
         {{100, 0xFE, N}, {300, 0xFE, 0xFE}, {700, N, 0xFE}, {800, N, N}},
         "c100:R:200,c300:RA:400,c700:A:100\n"},
        {"every input in its fixed order", {{0, 0xF0, 0xF0}, {9, N, N}}, "c0:UDLRABST:9\n"},
        {"start and select", {{0, N, 0xF7}, {5, N, 0xFB}, {6, N, N}}, "c0:S:5,c5:T:1\n"},
        {"a change in the poll that opened the segment is not written",
         {{50, 0xFE, N}, {50, N, 0xFE}, {60, N, N}},
         "c50:A:10\n"},
    };
    for (const Case& c : cases) {
        const std::string path = start("record.txt");
        for (const Poll& p : c.polls) poll(p.cycle, p.dpad, p.buttons);
        close_input_record_file();
        EXPECT_EQ(read_file(path), c.file) << c.name;
    }
}

// Through the poll in benchmark mode (no SDL event is read): the recording
// runs on every poll and writes the player's bytes, never the script's.
TEST_F(InputRecordTest, PollRecordsManualInputButNotScriptInput) {
    const std::string path = start("script.txt");
    ASSERT_TRUE(install("c0:A:1000").ok);
    const bool saved_benchmark = g_benchmark_mode;
    g_benchmark_mode = true;
    struct Poll {
        uint64_t cycle;
        uint8_t manual_dpad;
    };
    const Poll polls[] = {{0, 0xFF}, {500, 0xFE}, {1500, 0xFE}, {2000, 0xFF}};
    for (const Poll& p : polls) {
        hold_manual(p.manual_dpad, 0xFF);
        ctx_->total_cycles = p.cycle;
        EXPECT_TRUE(gb_platform_poll_events(ctx_.get()));
    }
    g_benchmark_mode = saved_benchmark;
    close_input_record_file();
    EXPECT_EQ(read_file(path), "c500:R:1500\n");
}

TEST_F(InputRecordTest, RecordingReplaysAsAScript) {
    const std::string path = start("replay.txt");
    poll(0, 0xFF, 0xFF);
    poll(100, 0xFB, 0xFF);   // Up
    poll(250, 0xFB, 0xFE);   // Up and A
    poll(400, 0xFF, 0xF7);   // Start
    poll(401, 0xFF, 0xFF);
    close_input_record_file();
    std::string text = read_file(path);
    ASSERT_EQ(text, "c100:U:150,c250:UA:150,c400:S:1\n");
    text.pop_back();
    ASSERT_TRUE(install(text.c_str()).ok);
    EXPECT_EQ(g_script_count, 3);
    struct Probe {
        uint64_t cycle;
        uint8_t dpad, buttons;
    };
    const Probe probes[] = {{99, 0xFF, 0xFF}, {100, 0xFB, 0xFF}, {300, 0xFB, 0xFE}, {400, 0xFF, 0xF7}, {401, 0xFF, 0xFF}};
    for (const Probe& p : probes) {
        auto [dpad, buttons] = bytes_at(0, p.cycle);
        EXPECT_EQ(dpad, p.dpad) << p.cycle;
        EXPECT_EQ(buttons, p.buttons) << p.cycle;
    }
}

// A recording of more entries than any fixed table would hold is a script
// that installs whole.
TEST_F(InputRecordTest, LongRecordingReplaysWhole) {
    const std::string path = start("long.txt");
    const int presses = 3000;
    for (int i = 0; i < presses; ++i) {
        poll(uint64_t(i) * 100, 0xFF, i % 2 ? 0xFD : 0xFE);  // A and B in turn
        poll(uint64_t(i) * 100 + 50, 0xFF, 0xFF);
    }
    close_input_record_file();
    std::string text = read_file(path);
    ASSERT_FALSE(text.empty());
    text.pop_back();
    ScriptResult r = install(text.c_str());
    ASSERT_TRUE(r.ok) << r.err.substr(0, 300);
    EXPECT_EQ(g_script_count, presses);
    auto [dpad, buttons] = bytes_at(0, (presses - 1) * 100 + 10);
    EXPECT_EQ(buttons, 0xFD);
}

TEST_F(InputRecordTest, NewFileFinishesTheRunningOneAndEmptyPathStops) {
    const std::string first = start("first.txt");
    poll(10, 0xFD, 0xFF);  // Left
    poll(30, 0xFD, 0xFF);
    const std::string second = start("second.txt");
    EXPECT_EQ(read_file(first), "c10:L:20\n");
    // The open segment was cleared: the next poll opens a fresh one.
    poll(40, 0xFF, 0xFD);
    poll(45, 0xFF, 0xFF);
    gb_platform_set_input_record_file("");
    EXPECT_EQ(read_file(second), "c40:B:5\n");
    poll(50, 0xFE, 0xFF);  // nothing is recorded any more
    close_input_record_file();
    EXPECT_EQ(read_file(second), "c40:B:5\n");
}

TEST_F(InputRecordTest, PathIsMadeLexicallyNormalAndAnUnopenableOneIsReported) {
    const std::string messy = dir_ + "/sub/../norm.txt";
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(messy.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Recording live input to " + dir_ + "/norm.txt (cycle anchored)\n");
    close_input_record_file();
    EXPECT_EQ(read_file(dir_ + "/norm.txt"), "\n");

    const std::string missing = dir_ + "/none/x.txt";
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(missing.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Failed to open input record file '" + missing + "'\n");
    poll(0, 0xFE, 0xFF);
    poll(10, 0xFF, 0xFF);
    close_input_record_file();
    EXPECT_FALSE(fs::exists(missing));
}

// Whole runs of the program: a script presses A for a cartridge that waits
// for it, and a recording reaches its file when the instruction limit ends
// the process without a front-end shutdown.
class InputRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("input_run");
        ASSERT_FALSE(dir_.empty());
        // Selects the button group, waits for A, then sends "Test Passed\n".
        std::vector<uint8_t> code = {
            0x3E, 0x10,        // LD A,10h: buttons selected
            0xE0, 0x00,        // LDH (P1),A
            0xF0, 0x00,        // wait: LDH A,(P1)
            0xCB, 0x47,        // BIT 0,A
            0x20, 0xFA,        // JR NZ,wait
            0x21, 0x71, 0x01,  // LD HL,msg
            0x2A,              // loop: LD A,(HL+)
            0xB7,              // OR A
            0x28, 0x0E,        // JR Z,done
            0xE0, 0x01,        // LDH (SB),A
            0x3E, 0x81,        // LD A,81h
            0xE0, 0x02,        // LDH (SC),A
            0xF0, 0x02,        // send: LDH A,(SC)
            0xCB, 0x7F,        // BIT 7,A
            0x20, 0xFA,        // JR NZ,send
            0x18, 0xEE,        // JR loop
            0x18, 0xFE,        // done: JR done
        };
        for (char ch : std::string("Test Passed\n")) code.push_back(static_cast<uint8_t>(ch));
        code.push_back(0);
        rom_ = dir_ + "/wait_for_a.gb";
        ASSERT_TRUE(write_file(rom_, make_test_cartridge(0x00, code)));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--rom", rom_, "--headless"});
        ProcessEnv env;
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"};
        return run_process(GB_INTERP_EXE, args, env, dir_);
    }
    std::string dir_, rom_;
};

TEST_F(InputRunTest, ScriptPressesReachTheGame) {
    struct Case {
        const char* script;  // null: no "--input"
        bool passed;
    };
    const Case cases[] = {
        {nullptr, false},
        {"f3:A:2", true},
        {"c200000:A:200000", true},
        {"p0-1000000/400000:A:150000", true},
        {"f3:B:2,c0:UDLR:1000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "no script");
        std::vector<std::string> args = {"--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "30"};
        if (c.script) args.insert(args.end(), {"--input", c.script});
        ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("Test Passed") != std::string::npos, c.passed) << r.out;
        EXPECT_EQ(r.err.find("[LIMIT] Reached frame limit 30") != std::string::npos, !c.passed) << r.err;
    }
}

TEST_F(InputRunTest, RecordFileIsFinishedAtTheInstructionLimit) {
    const std::string record = dir_ + "/rec.txt";
    ProcessResult r = run({"--record-input", record, "--limit", "20000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[AUTO] Recording live input to " + record + " (cycle anchored)\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(record), "\n") << "nothing pressed: a lone newline";
}

}  // namespace
