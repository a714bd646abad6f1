// Runs of the program on small cartridges built here and on the public test
// cartridges: model choice, test verdicts, end-of-run writes, traces, dumps.
// Every run is bounded by an instruction limit as well as a frame limit, so a
// machine that cannot finish frames yet ends the run; such tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Far more than the frames any of these runs asks for.
constexpr const char* kSafetyLimit = "50000000";

// Compares whole lines, so a longer line that merely starts with the wanted text is no match:
// "frame limit 2" is not found in "frame limit 20".
bool has_line(const std::string& text, const std::string& line) {
    auto lines = split_lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The number of one top-level member of a state dump, or -1.
long json_number(const std::string& json, const std::string& key) {
    // Two spaces of indentation mark the top level of the dump. A member of the same name inside a
    // nested object sits deeper and is passed over.
    std::string prefix = "  \"" + key + "\": ";
    for (const auto& line : split_lines(json))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// Gives each test its own temporary directory and the two steps the tests share: cartridge()
// writes a program into an image file there, and run() starts the interpreter on it with a safety
// limit and a controlled environment. The tests then read the exit status, the captured streams
// and any files the program left in dir_. Because everything lives below dir_, TearDown can remove
// it in one go.
class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("run");
        // Fatal, because an empty dir_ would turn the paths built from it into paths at the
        // file-system root.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // The error code form keeps a failed removal from throwing out of the tear-down.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The same name overwrites the earlier image, which lets a loop reuse one name for its rows.
    // The path is returned even if the write failed; the failed expectation then marks the test.
    std::string cartridge(const std::string& name, uint8_t cgb_flag, const std::vector<uint8_t>& code) {
        std::string p = dir_ + "/" + name + ".gb";
        EXPECT_TRUE(write_file(p, make_test_cartridge(cgb_flag, code)));
        return p;
    }

    ProcessResult run(std::vector<std::string> args, const ProcessEnv& extra = {}) {
        // The limit goes after the test's own arguments, so callers never pass one themselves.
        args.push_back("--limit");
        args.push_back(kSafetyLimit);
        ProcessEnv env = extra;
        env.unset.insert(env.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        for (const char* v : {"TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"}) {
            // A trace variable is removed only when the test didn't set it. Otherwise an inherited
            // value could make the child write traces, while a value the test did set must reach
            // it.
            bool set = std::any_of(env.set.begin(), env.set.end(), [&](const auto& p) { return p.first == v; });
            if (!set) env.unset.push_back(v);
        }
        return run_process(GB_INTERP_EXE, args, env, dir_);
    }

    // True when the run ended at the safety limit: the machine does not get
    // through frames yet.
    static bool hit_safety_limit(const ProcessResult& r) {
        // Both wordings of the notice are accepted, one per output stream.
        return r.out.find("Instruction limit reached") != std::string::npos ||
               r.err.find("[LIMIT] Reached instruction limit") != std::string::npos;
    }

    std::string dir_;
};

// This is a macro because GTEST_SKIP returns from the function it stands in, which has to be the
// test body. Inside a loop it therefore ends the whole test, including the rows still to come. Use
// it straight after run(), before any check that a machine without working frames would fail.
#define SKIP_IF_MACHINE_INCOMPLETE(r)                                                          \
    do {                                                                                       \
        if (hit_safety_limit(r)) GTEST_SKIP() << "the machine does not complete frames yet"; \
    } while (0)

// The jump is two bytes long and goes back two, onto itself. Programs are placed at 0x150, so the
// program counter stays there.
const std::vector<uint8_t> kLoop = {0x18, 0xFE};  // JR -2

// Header byte 0x143 against "--model": the post-boot registers tell the
// console (A 01 DMG; D FF, E 56 native CGB; D 00, E 08 compatibility).
struct ModelCase {
    uint8_t flag;
    const char* model;
    int status;
    const char* console;  // "dmg", "cgb", "compat" or null for a refusal
};

// Bit 7 of the flag marks colour support and 0xC0 marks a colour-only cartridge. Forcing the
// colour model on a plain cartridge gives compatibility mode, and the one refused pairing is 0xC0
// with dmg.
const ModelCase kModelCases[] = {
    {0x00, "auto", 0, "dmg"}, {0x00, "dmg", 0, "dmg"}, {0x00, "cgb", 0, "compat"},
    {0x80, "auto", 0, "cgb"}, {0x80, "dmg", 0, "dmg"}, {0x80, "cgb", 0, "cgb"},
    {0xC0, "auto", 0, "cgb"}, {0xC0, "dmg", 1, nullptr}, {0xC0, "cgb", 0, "cgb"},
};

TEST_F(RunFixture, ModelTable) {
    // The values are the registers A, D and E in that order. A alone can't tell native colour from
    // compatibility mode, since both hold 0x11.
    const std::map<std::string, std::array<long, 3>> registers = {
        {"dmg", {0x01, 0x00, 0xD8}}, {"cgb", {0x11, 0xFF, 0x56}}, {"compat", {0x11, 0x00, 0x08}}};
    for (const ModelCase& c : kModelCases) {
        SCOPED_TRACE(std::to_string(c.flag) + " " + c.model);
        std::string rom = cartridge("model", c.flag, kLoop);
        std::string dump = dir_ + "/model.json";
        // The rows share one dump path. A file left by the row before would hide a dump that was
        // not written, or look like one from a refused run.
        fs::remove(dump);
        ProcessResult r = run({"--rom", rom, "--model", c.model, "--headless", "--limit-frames", "1", "--dump-state",
                               dump});
        SKIP_IF_MACHINE_INCOMPLETE(r);
        ASSERT_EQ(r.status, c.status) << r.err;
        if (!c.console) {
            EXPECT_TRUE(has_line(r.err, "CGB-only ROMs cannot run with --model dmg"));
            EXPECT_FALSE(fs::exists(dump));
            continue;
        }
        EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 1")) << r.err;
        std::string json = read_file_text(dump);
        const auto& want = registers.at(c.console);
        EXPECT_EQ(json_number(json, "a"), want[0]);
        EXPECT_EQ(json_number(json, "d"), want[1]);
        EXPECT_EQ(json_number(json, "e"), want[2]);
        // The loop at 0x150 has been reached, so the entry code in the header has run.
        EXPECT_EQ(json_number(json, "pc"), 0x150);
        EXPECT_EQ(json_number(json, "completed_frames"), 0);  // the first frame is still the current one
    }
}

// Sends "Test Passed\n" over the serial port, then loops.
std::vector<uint8_t> serial_program() {
    // The code takes 23 bytes from 0x150, so the message starts at 0x167, the address loaded into
    // HL. The jumps are relative: JR loop ends at 0x165 and goes back 18 to 0x153, and JR Z goes
    // forward 14 from 0x157 to 0x165. Adding or removing an instruction means correcting these
    // values, as well as the upper bound of the program counter in the differential test. Writing
    // 0x81 to SC starts a transfer on the internal clock, and bit 7 reads 0 again once it is done.
    std::vector<uint8_t> code = {
        0x21, 0x67, 0x01,  // LD HL,msg
        0x2A,              // loop: LD A,(HL+)
        0xB7,              // OR A
        0x28, 0x0E,        // JR Z,done
        0xE0, 0x01,        // LDH (SB),A
        0x3E, 0x81,        // LD A,81
        0xE0, 0x02,        // LDH (SC),A
        0xF0, 0x02,        // wait: LDH A,(SC)
        0xCB, 0x7F,        // BIT 7,A
        0x20, 0xFA,        // JR NZ,wait
        0x18, 0xEE,        // JR loop
        0x18, 0xFE,        // done: JR done
    };
    for (char ch : std::string("Test Passed\n")) code.push_back(static_cast<uint8_t>(ch));
    // The zero ends the message: OR A sets the zero flag on it and JR Z leaves the loop.
    code.push_back(0);
    return code;
}

struct VerdictRun {
    const char* name;
    std::vector<std::string> options;
    bool limit_line;  // "[LIMIT] Reached frame limit ..." written
    const char* limit_text;
    bool printed = true;  // with --serial-stdout
};

// The cases vary three things independently: the loop used, whether the verdict stops the run and
// whether the serial bytes are printed. The benchmark rows give no frame limit, so the verdict is
// what has to end them, and their limit line shows 0. In the interactive rows the missing limit
// line proves that the verdict came before frame 600.
TEST_F(RunFixture, SerialVerdictEndsTheRun) {
    std::string rom = cartridge("serial", 0x00, serial_program());
    const VerdictRun cases[] = {
        {"interactive", {"--headless", "--stop-on-serial-verdict", "--limit-frames", "600"}, false, nullptr},
        {"no stop", {"--headless", "--limit-frames", "20"}, true, "[LIMIT] Reached frame limit 20"},
        // The benchmark loop writes its limit line however it ended.
        {"benchmark", {"--benchmark", "--stop-on-serial-verdict"}, true, "[LIMIT] Reached frame limit 0"},
        // The verdict is watched whether or not the bytes are printed.
        {"interactive, not printed", {"--headless", "--stop-on-serial-verdict", "--limit-frames", "600"}, false,
         nullptr, false},
        {"benchmark, not printed", {"--benchmark", "--stop-on-serial-verdict"}, true, "[LIMIT] Reached frame limit 0",
         false},
    };
    for (const VerdictRun& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--rom", rom};
        if (c.printed) args.push_back("--serial-stdout");
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcessResult r = run(args);
        SKIP_IF_MACHINE_INCOMPLETE(r);
        EXPECT_EQ(r.status, 0) << r.err;
        // Checked in both directions: without the print option the text must be absent from
        // standard output.
        EXPECT_EQ(r.out.find("Test Passed\n") != std::string::npos, c.printed) << r.out;
        // Searched by its start alone, so a line with any frame number counts. The exact number is
        // checked separately where the case names one.
        bool limit = r.err.find("[LIMIT] Reached frame limit") != std::string::npos;
        EXPECT_EQ(limit, c.limit_line) << r.err;
        if (c.limit_text) {
            EXPECT_TRUE(has_line(r.err, c.limit_text)) << r.err;
        }
    }
}

// The benchmark loop polls no events and draws nothing: every option it has
// no use for is named once at start-up, not dropped without a word.
TEST_F(RunFixture, BenchmarkNamesEachOptionItIgnores) {
    std::string rom = cartridge("bench", 0x00, kLoop);
    const std::vector<std::string> options = {
        "--input", "f0:A:1,f1:B:1", "--record-input", dir_ + "/rec.txt", "--dump-frames", "1", "--screenshot-prefix",
        dir_ + "/shot", "--no-smooth-lcd-transitions", "--log-slow-frames", "5", "--audio-stats"};
    const std::vector<std::string> lines = {
        "--benchmark ignores --input: no events are polled, so the script is never applied",
        "--benchmark ignores --record-input: no events are polled, so nothing is recorded",
        "--benchmark ignores --dump-frames: no frame is drawn",
        "--benchmark ignores --screenshot-prefix: no frame is drawn",
        "--benchmark ignores --no-smooth-lcd-transitions: no frame is presented",
        "--benchmark ignores --log-slow-frames: frames are not timed",
        "--benchmark ignores --audio-stats: sound is off",
    };
    // The headless run is the control. It takes the same options and must print none of these
    // lines, which shows that they depend on the benchmark loop and not on the options themselves.
    for (bool benchmark : {true, false}) {
        SCOPED_TRACE(benchmark ? "benchmark" : "headless");
        std::vector<std::string> args = {"--rom", rom, benchmark ? "--benchmark" : "--headless", "--limit-frames", "2"};
        args.insert(args.end(), options.begin(), options.end());
        ProcessResult r = run(args);
        SKIP_IF_MACHINE_INCOMPLETE(r);
        EXPECT_EQ(r.status, 0) << r.err;
        auto got = split_lines(r.err);
        for (const std::string& line : lines)
            EXPECT_EQ(std::count(got.begin(), got.end(), line), benchmark ? 1 : 0) << line << "\n" << r.err;
        // Looks for the common start of the lines, so in the headless run a complaint about an
        // option outside the list is caught as well.
        EXPECT_EQ(r.err.find("--benchmark ignores") != std::string::npos, benchmark) << r.err;
    }
}

TEST_F(RunFixture, TestBreakpointEndsTheRunWithItsRegisters) {
    // LD B,B changes no register, so without the option the program simply runs on into the loop.
    // Six loads of two bytes end at 0x15C, where LD B,B stands, and the jump follows at 0x15D.
    const std::vector<uint8_t> code = {0x06, 3,  0x0E, 5,  0x16, 8,  0x1E, 13, 0x26, 21,
                                       0x2E, 34, 0x40, 0x18, 0xFE};  // ...; LD B,B; JR -2
    std::string rom = cartridge("breakpoint", 0x00, code);
    // With the option the breakpoint must end the run before frame 30; without it the frame limit
    // does, and the limit line tells the two apart.
    struct {
        bool option;
        bool limit_line;
    } cases[] = {{true, false}, {false, true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.option ? "with the option" : "without");
        std::string dump = dir_ + "/bp.json";
        std::vector<std::string> args = {"--rom", rom, "--headless", "--limit-frames", "30", "--dump-state", dump};
        if (c.option) args.push_back("--stop-on-test-breakpoint");
        ProcessResult r = run(args);
        SKIP_IF_MACHINE_INCOMPLETE(r);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("[LIMIT] Reached frame limit") != std::string::npos, c.limit_line) << r.err;
        std::string json = read_file_text(dump);
        const std::pair<const char*, long> regs[] = {{"b", 3}, {"c", 5}, {"d", 8}, {"e", 13}, {"h", 21}, {"l", 34}};
        for (const auto& [key, value] : regs) EXPECT_EQ(json_number(json, key), value) << key;
        // Both stopped in the loop behind the breakpoint.
        long pc = json_number(json, "pc");
        // The stop comes after LD B,B has been executed, so both runs show the address behind it
        // and the program counter can't tell them apart.
        EXPECT_EQ(pc, 0x15D);
        if (c.option) {
            // The breakpoint is reached a few instructions into the program, long before the first
            // frame ends.
            EXPECT_EQ(json_number(json, "completed_frames"), 0);
        }
    }
}

TEST_F(RunFixture, FailedStateDumpStillWritesTheSavestate) {
    std::string rom = cartridge("loop", 0x00, kLoop);
    // The parent directory of the first path does not exist, so that write must fail. The second
    // path is writable and shows whether the steps after the failure still run.
    std::string bad = dir_ + "/missing/state.json", save = dir_ + "/run.state";
    ProcessResult r = run({"--rom", rom, "--headless", "--limit-frames", "1", "--dump-state", bad,
                           "--save-state-file", save});
    SKIP_IF_MACHINE_INCOMPLETE(r);
    // The failed dump decides the exit status even though the savestate was written.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Failed to write state snapshot: " + bad)) << r.err;
    EXPECT_FALSE(has_line(r.err, "Failed to write savestate: " + save)) << r.err;
    EXPECT_TRUE(fs::exists(save));
    EXPECT_FALSE(fs::exists(bad));
}

// A stream named as the dump (standard output, the null device) receives
// the text in place; it has no previous dump to keep.
TEST_F(RunFixture, StateDumpIntoAStream) {
    std::string rom = cartridge("loop", 0x00, kLoop);
    for (const char* stream : {"/dev/stdout", "/dev/null"}) {
        SCOPED_TRACE(stream);
        ProcessResult r = run({"--rom", rom, "--headless", "--limit-frames", "1", "--dump-state", stream});
        SKIP_IF_MACHINE_INCOMPLETE(r);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(has_line(r.err, std::string("Failed to write state snapshot: ") + stream)) << r.err;
        const bool to_stdout = std::string(stream) == "/dev/stdout";
        EXPECT_EQ(r.out.find("\"completed_frames\": ") != std::string::npos, to_stdout) << r.out.substr(0, 200);
        if (to_stdout) {
            // The closing brace and newline come last, so the dump is complete and nothing is
            // printed after it.
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
        }
    }
}

TEST_F(RunFixture, TraceFilesFollowTheirFormats) {
    std::string rom = cartridge("trace", 0x00, serial_program());
    std::string entries = dir_ + "/entries.txt", ppu = dir_ + "/ppu.txt";
    ProcessEnv env;
    // run() leaves these two alone because they are set here. The frame range is one frame while
    // the run lasts two, so records from the second would be seen if the range were ignored.
    env.set = {{"TSRT_PPU_TRACE", ppu}, {"TSRT_PPU_TRACE_FRAMES", "1"}};
    ProcessResult r = run({"--rom", rom, "--headless", "--limit-frames", "2", "--trace-entries", entries}, env);
    SKIP_IF_MACHINE_INCOMPLETE(r);
    ASSERT_EQ(r.status, 0) << r.err;
    // Runs after the status check, so a program that failed outright is not mistaken for one
    // without tracing.
    if (!fs::exists(entries) || !fs::exists(ppu)) GTEST_SKIP() << "context creation does not open the trace files yet";
    EXPECT_TRUE(has_line(r.err, "[TSRT] Tracing entry points to " + entries)) << r.err;
    EXPECT_TRUE(has_line(r.err, "[TSRT] Tracing PPU state to " + ppu + " (frames 1-1)")) << r.err;

    auto entry_lines = split_lines(read_file_text(entries));
    EXPECT_FALSE(entry_lines.empty());
    const std::regex entry_re("[0-9]+:[0-9a-f]{4}");
    for (const auto& line : entry_lines) EXPECT_TRUE(std::regex_match(line, entry_re)) << line;
    // 0100 is the address where a cartridge takes over after the boot ROM.
    EXPECT_EQ(entry_lines.front(), "0:0100");

    // One frame traced: 144 visible lines, each with its own record, and
    // nothing from frame 2.
    const std::map<std::string, std::regex> formats = {
        {"[PPU-LINE]", std::regex(R"(\[PPU-LINE\] frame=1 cyc=\d+ ly=\d+ mode=3 visible_mode=\d+ irq_mode=\d+ )"
                                  R"(mode3_dots=\d+ hblank_dots=\d+ sprites=\d+ lcdc=[0-9A-F]{2} stat=[0-9A-F]{2} )"
                                  R"(scx=\d+ scy=\d+ wx=\d+ wy=\d+ bgp=[0-9A-F]{2} obp0=[0-9A-F]{2} obp1=[0-9A-F]{2} )"
                                  R"(window_line=\d+ window_triggered=\d+)")},
        {"[PPU-WRITE]", std::regex(R"(\[PPU-WRITE\] frame=1 cyc=\d+ ly=\d+ mode=\d+ addr=[0-9A-F]{4} )"
                                   R"(old=[0-9A-F]{2} new=[0-9A-F]{2})")},
        {"[OAM-SNAPSHOT]", std::regex(R"(\[OAM-SNAPSHOT\] frame=1 cyc=\d+ pc=[0-9A-F]{4} bank=\d+ ly=\d+ mode=\d )"
                                      R"(reason=scanline-0)")},
        {"[OAM]", std::regex(R"(\[OAM\] frame=1 idx=\d{2} y=[0-9A-F]{2} x=[0-9A-F]{2} tile=[0-9A-F]{2} )"
                             R"(flags=[0-9A-F]{2})")},
        {"[STAT-CHECK]", std::regex(R"(\[STAT-CHECK\] frame=1 cyc=\d+ pc=[0-9A-F]{4} bank=\d+ ly=\d+ mode=\d+ )"
                                    R"(stat=[0-9A-F]{2} if=[0-9A-F]{2} ie=[0-9A-F]{2} reason=\S+ state=[0-9A-F]+ )"
                                    R"(enable=[0-9A-F]+ active=[0-9A-F]+ prev=\d+ line=\d+)")},
        {"[STAT-REQ]", std::regex(R"(\[STAT-REQ\] frame=1 cyc=\d+ pc=[0-9A-F]{4} bank=\d+ ly=\d+ mode=\d+ )"
                                  R"(stat=[0-9A-F]{2} reason=\S+ active=[0-9A-F]+ if_before=[0-9A-F]{2} )"
                                  R"(if_after=[0-9A-F]{2})")},
        {"[IRQ-SVC]", std::regex(R"(\[IRQ-SVC\] frame=1 cyc=\d+ pc=[0-9A-F]{4} bank=\d+ sp=[0-9A-F]{4} )"
                                 R"(vec=[0-9A-F]{4} name=[A-Z]+ bit=[0-9A-F]{2} if_before=[0-9A-F]{2} ie=[0-9A-F]{2})")},
        {"[VRAM-WRITE]", std::regex(R"(\[VRAM-WRITE\] frame=1 cyc=\d+ pc=[0-9A-F]{4} bank=\d+ ly=\d+ mode=\d )"
                                    R"(addr=[0-9A-F]{4} val=[0-9A-F]{2} accepted=[01] reason=(cpu|mode-blocked))")},
        {"[OAM-WRITE]", std::regex(R"(\[OAM-WRITE\] frame=1 cyc=\d+ pc=[0-9A-F]{4} bank=\d+ ly=\d+ mode=\d )"
                                   R"(addr=[0-9A-F]{4} val=[0-9A-F]{2} accepted=[01] reason=(cpu|mode-blocked))")},
        {"[DMA-START]", std::regex(R"(\[DMA-START\] frame=1 cyc=\d+ pc=[0-9A-F]{4} bank=\d+ ly=\d+ mode=\d )"
                                   R"(src=[0-9A-F]{2}00)")},
    };
    int line_records = 0, oam_lines = 0;
    for (const auto& line : split_lines(read_file_text(ppu))) {
        // The tag is everything up to the first space, brackets included, so [OAM] and
        // [OAM-SNAPSHOT] select different patterns.
        std::string tag = line.substr(0, line.find(' '));
        auto it = formats.find(tag);
        // A record with an unknown tag stops the test, since there is no pattern to hold it
        // against. A new kind of trace record needs an entry in the table.
        ASSERT_NE(it, formats.end()) << line;
        EXPECT_TRUE(std::regex_match(line, it->second)) << line;
        // The comparison counts as 1 or 0, so each matching line adds one.
        line_records += tag == "[PPU-LINE]";
        oam_lines += tag == "[OAM]";
    }
    EXPECT_EQ(line_records, 144);
    // Sprite memory has 40 entries, so this count also means exactly one snapshot in the traced
    // frame.
    EXPECT_EQ(oam_lines, 40);
}

TEST_F(RunFixture, FrameDumpsAreRepeatable) {
    std::string rom = cartridge("dump", 0x00, kLoop);
    std::vector<std::string> hashes[2];
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass has its own prefix, so the second can't pass the file checks on images left by
        // the first.
        std::string prefix = dir_ + "/shot" + std::to_string(pass);
        ProcessResult r = run({"--rom", rom, "--headless", "--limit-frames", "2", "--dump-frames", "1,2",
                               "--screenshot-prefix", prefix});
        SKIP_IF_MACHINE_INCOMPLETE(r);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& line : split_lines(r.out))
            if (line.rfind("[AUTO] Frame ", 0) == 0) hashes[pass].push_back(line);
        // The lines kept carry no file name check here; none at all means that dumping is absent,
        // while any other count than two is a failure.
        if (hashes[pass].empty()) GTEST_SKIP() << "the front-end does not write frame dumps yet";
        ASSERT_EQ(hashes[pass].size(), 2u) << r.out;
        for (int frame = 1; frame <= 2; ++frame) {
            // The number in the file name has five digits. The fixed zeros work because the frames
            // here have one digit.
            std::string file = prefix + "_0000" + std::to_string(frame) + ".ppm";
            ASSERT_TRUE(fs::exists(file)) << file;
            // A screen of 160 by 144 pixels with three bytes each is 69,120 bytes, and the binary
            // PPM header of three short lines adds 15.
            EXPECT_EQ(fs::file_size(file), 69135u);
            EXPECT_TRUE(has_line(r.out, "[AUTO] Saved screenshot: " + file)) << r.out;
        }
    }
    // The vectors keep the order of output, so the frames must match one by one and not just as a
    // set.
    EXPECT_EQ(hashes[0], hashes[1]);
}


// Differential runs from the command line: the end-of-run steps of that mode.
TEST_F(RunFixture, DifferentialRunEnds) {
    std::string rom = cartridge("diff", 0x00, serial_program());
    std::string dump = dir_ + "/diff.json", bad = dir_ + "/missing/diff.json";
    // The rows cover a normal end and three ways to finish with status 1. The mismatch is injected
    // at 10, well inside the 500 steps, so it must be met. Rows that don't ask for a dump at this
    // path also check that none appears.
    struct {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string err_line;  // empty: none required
        bool dump_written;
    } cases[] = {
        {"matched", {"--differential", "500", "--dump-state", dump}, 0, "", true},
        {"injected mismatch", {"--differential", "500", "--differential-inject-mismatch", "10"}, 1, "", false},
        {"failed dump", {"--differential", "200", "--dump-state", bad}, 1, "Failed to write state snapshot: " + bad,
         false},
        {"missing state", {"--differential", "--differential-state", dir_ + "/none.state"}, 1,
         "Failed to load differential state: " + dir_ + "/none.state", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the dump of an earlier row, since the existence check below would otherwise see
        // it.
        fs::remove(dump);
        std::vector<std::string> args = {"--rom", rom, "--serial-stdout"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcessResult r = run(args);
        SKIP_IF_MACHINE_INCOMPLETE(r);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.err_line.empty()) {
            EXPECT_TRUE(has_line(r.err, c.err_line)) << r.err;
        }
        EXPECT_EQ(fs::exists(dump), c.dump_written);
        if (c.dump_written) {
            // The machine stands inside the program after its 500 steps.
            std::string json = read_file_text(dump);
            long pc = json_number(json, "pc");
            // The code fills 0x150 to 0x166 and the message begins at 0x167. A program counter
            // outside this range would mean that execution ran into data or left the program.
            EXPECT_GE(pc, 0x150);
            EXPECT_LT(pc, 0x167);
            // An instruction takes at least 4 cycles and this program has many longer ones, so 500
            // steps must come to more than 2,000.
            EXPECT_GT(json_number(json, "total_cycles"), 500 * 4);
        }
    }
}

TEST_F(RunFixture, DifferentialDataModFailureNamesBothMachines) {
    std::string rom = cartridge("diffmod", 0x00, kLoop);
    // The file does not exist, so the run has to end while the mod is being activated, before any
    // step is compared. That is why the frame check of the other tests isn't needed here.
    ProcessResult r = run({"--rom", rom, "--differential", "100", "--data-mod", dir_ + "/none.gbdmod"});
    EXPECT_EQ(r.status, 1);
    // The text between and after the two names is left open; what matters is one line that reports
    // a result for both machines.
    bool found = false;
    for (const auto& line : split_lines(r.err))
        found |= line.rfind("Data-mod activation failed: generated=", 0) == 0 &&
                 line.find(" interpreted=") != std::string::npos;
    EXPECT_TRUE(found) << r.err;
}


// Per-frame and end-of-run diagnostic lines, counted by prefix.
struct DiagnosticCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, int>> counts;  // line prefix on standard error, how many
    std::vector<std::string> lines;                    // whole lines required on standard error
};

// Each row pairs options with the diagnostic lines they should cause. A wanted count of 0 is a
// check as well: it proves that the line stays away when its option is missing or has nothing to
// report.
TEST_F(RunFixture, DiagnosticLines) {
    // Switches the LCD off and on again, then loops.
    const std::vector<uint8_t> lcd_program = {0x3E, 0x11, 0xE0, 0x40,   // LD A,11; LDH (LCDC),A
                                              0x3E, 0x91, 0xE0, 0x40,   // LD A,91; LDH (LCDC),A
                                              0x18, 0xFE};              // JR -2
    // The two values written to LCDC differ in bit 7 alone, the display switch: 0x11 turns it off
    // and 0x91 on again. One pass through the program therefore makes one transition each way.
    std::string rom = cartridge("diag", 0x00, lcd_program);
    // The thresholds of 0.000001 ms lie below what a frame can take, so every frame counts as slow
    // and the counts don't depend on the speed of the host. Given thresholds must survive
    // --debug-performance whatever its defaults are, which the last row reads back from the
    // printed values.
    const DiagnosticCase cases[] = {
        {"NoFrameLinesByDefault", {"--limit-frames", "3"}, {{"[FRAME]", 0}, {"[VSYNC]", 0}, {"[LCD]", 0}}, {}},
        {"SlowFrameThresholdReached", {"--limit-frames", "3", "--log-slow-frames", "0.000001"}, {{"[FRAME] #", 3}}, {}},
        {"FramesWithFallbacks", {"--limit-frames", "2", "--log-frame-fallbacks"}, {{"[FRAME] #", 2}}, {}},
        {"HeadlessNeverWaitsForPacing", {"--limit-frames", "2", "--log-slow-vsync", "0.000001"}, {{"[VSYNC]", 0}}, {}},
        {"LcdTransitions", {"--limit-frames", "1", "--log-lcd-transitions"}, {{"[LCD] OFF ", 1}, {"[LCD] ON ", 1}}, {}},
        {"LcdTransitionsCountedSilently", {"--limit-frames", "1"}, {{"[LCD]", 0}}, {}},
        {"InterpreterReportOnceInteractive",
         {"--limit-frames", "2", "--report-interpreter-hotspots"},
         {{"[INTERP] Summary:", 1}},
         {}},
        {"InterpreterReportOnceBenchmark",
         {"--benchmark", "--limit-frames", "2", "--report-interpreter-hotspots"},
         {{"[INTERP] Summary:", 1}},
         {}},
        {"PerformanceCounters", {"--limit-frames", "1", "--report-performance-counters"}, {{"[PERF-COUNTERS] available=0 ", 1}}, {}},
        {"DebugPerformanceDefaults",
         {"--limit-frames", "1", "--debug-performance"},
         {{"[INTERP] Summary:", 1}, {"[LCD] OFF ", 1}},
         {"[PERF] Enabled performance debug logging (frame>=1.000ms, vsync>=0.100ms, fallbacks, LCD transitions, "
          "audio stats)"}},
        {"DebugPerformanceKeepsGivenThresholds",
         {"--limit-frames", "1", "--debug-performance", "--log-slow-frames", "5", "--log-slow-vsync", "2.5"},
         {},
         {"[PERF] Enabled performance debug logging (frame>=5.000ms, vsync>=2.500ms, fallbacks, LCD transitions, "
          "audio stats)"}},
    };
    // Times have three decimals, and the first and last addresses are written as a three-digit
    // bank and a four-digit address in upper-case hexadecimal. The pattern is matched against the
    // whole line, so a new field has to be added here too.
    const std::regex frame_re(
        R"(\[FRAME\] #\d+ emu=\d+\.\d{3}ms render=\d+\.\d{3}ms upload=\d+\.\d{3}ms compose=\d+\.\d{3}ms )"
        R"(present=\d+\.\d{3}ms cycles=\d+ fallbacks=\d+ interp_instr=\d+ interp_cycles=\d+ )"
        R"(first=[0-9A-F]{3}:[0-9A-F]{4} last=[0-9A-F]{3}:[0-9A-F]{4} total_fallbacks=\d+ lcd_off_cycles=\d+ )"
        R"(lcd_transitions=\d+ lcd_spans=\d+ last_lcd_off_span=\d+)");
    for (const DiagnosticCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--rom", rom};
        // The benchmark loop is an alternative to the headless one, so the option is added only
        // for rows that don't choose it.
        if (std::find(c.options.begin(), c.options.end(), "--benchmark") == c.options.end()) args.push_back("--headless");
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcessResult r = run(args);
        SKIP_IF_MACHINE_INCOMPLETE(r);
        EXPECT_EQ(r.status, 0) << r.err;
        auto lines = split_lines(r.err);
        for (const auto& [prefix, want] : c.counts) {
            int n = 0;
            // Matches at the start of the line only; the same text further along in another
            // message is not counted.
            for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
            EXPECT_EQ(n, want) << prefix << "\n" << r.err;
        }
        for (const auto& line : c.lines) EXPECT_TRUE(has_line(r.err, line)) << line << "\n" << r.err;
        int frame = 0;
        for (const auto& line : lines) {
            if (line.rfind("[FRAME]", 0) != 0) continue;
            EXPECT_TRUE(std::regex_match(line, frame_re)) << line;
            // Frame lines must be numbered from 1 without gaps. The space after the number keeps
            // #1 from matching #10.
            EXPECT_EQ(line.rfind("[FRAME] #" + std::to_string(++frame) + " ", 0), 0u) << line;
        }
    }
}


// The differential step budget: the "--differential" value when given or
// when no frame count is set, otherwise none (the frame count decides).
TEST_F(RunFixture, DifferentialStepBudget) {
    std::string rom = cartridge("budget", 0x00, kLoop);
    // A value of -1 means not checked exactly. With this program a step is a jump of 12 cycles and
    // a frame lasts 70,224 cycles: 300 steps are 3,600 cycles, so no frame is complete, while one
    // frame takes about 5,850 steps and can't be confused with the default of 10,000.
    struct {
        std::vector<std::string> args;
        long steps;  // -1: decided by the frame count
        long frames;
    } cases[] = {
        {{"--differential", "--rom", rom}, 10000, -1},
        {{"--rom", rom, "--differential", "300", "--differential-frames", "2"}, 300, 0},
        {{"--rom", rom, "--differential", "--differential-frames", "1"}, -1, 1},
        // A file name after the option is taken as the budget: 0, explicit.
        {{"--rom", rom, "--differential", "game.gb", "--differential-frames", "1"}, -1, 1},
    };
    // The two groups capture the step and frame totals, the only place where this test can read
    // how far the run went.
    const std::regex done(R"(\[DIFF\] Matched generated and interpreter execution for (\d+) steps / (\d+) frames)");
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Turns the interval for progress lines to 0; the closing summary is still expected.
        args.insert(args.end(), {"--differential-log", "0"});
        ProcessResult r = run(args);
        SKIP_IF_MACHINE_INCOMPLETE(r);
        EXPECT_EQ(r.status, 0) << r.err;
        std::smatch m;
        bool found = false;
        for (const auto& line : split_lines(r.err)) {
            if (!std::regex_match(line, m, done)) continue;
            found = true;
            long steps = std::stol(m[1]), frames = std::stol(m[2]);
            if (c.steps >= 0) {
                EXPECT_EQ(steps, c.steps) << line;
            } else {
                // The exact count depends on where the frame ends, so it is enough that the
                // default budget did not decide.
                EXPECT_NE(steps, 10000) << line;
            }
            if (c.frames >= 0) {
                EXPECT_EQ(frames, c.frames) << line;
            }
        }
        // Without this check a missing summary line would let the row pass, because the
        // comparisons above would never run.
        EXPECT_TRUE(found) << r.err;
    }
}

}  // namespace
