// The program's command line, run as a process: exit status and output lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/process_runner.h"
#include "support/test_cartridge.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory with the image files the cases name:
//   {dir}      the directory itself
//   {rom}      a DMG cartridge (0x143 = 00) that loops forever
//   {cgb_only} the same with 0x143 = C0
//   {short}    a 0x100-byte image (no header flags)
//   {empty}    an empty file
//   {big}      one byte more than 8 MiB
//   {missing}  a path that does not exist
class CliFixture : public ::testing::Test {
protected:
    // A failed ASSERT here returns from SetUp and GoogleTest skips the test body, but TearDown
    // still runs. That is why TearDown has to cope with an empty dir_.
    void SetUp() override {
        dir_ = make_temp_dir("cli");
        ASSERT_FALSE(dir_.empty());
        // The jump offset is signed and counts from the byte after this two-byte instruction, so
        // 0xFE (-2) lands on the jump itself. A case that names such an image therefore needs some
        // other reason to end.
        const std::vector<uint8_t> loop = {0x18, 0xFE};  // JR -2
        ASSERT_TRUE(write_file(path("rom"), make_test_cartridge(0x00, loop)));
        ASSERT_TRUE(write_file(path("cgb_only"), make_test_cartridge(0xC0, loop)));
        // Offset 0x143 lies past the 256 bytes written, so this image has no byte from which a
        // model flag could be read.
        ASSERT_TRUE(write_file(path("short"), std::vector<uint8_t>(0x100, 0)));
        ASSERT_TRUE(write_file(path("empty"), {}));
        // resize_file needs an existing file, hence the empty one created first. It then grows to
        // 8388609 bytes, one above the 8388608 quoted by the OversizedRom case.
        std::ofstream(path("big")).close();
        fs::resize_file(path("big"), 8u * 1024 * 1024 + 1);
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing, and the result is dropped
        // on purpose: leftovers do not fail a test.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Only builds the name and never checks the disk, so path("missing") is usable although SetUp
    // writes no such file.
    std::string path(const std::string& name) const { return dir_ + "/" + name + ".gb"; }

    // Replaces every {name} by its path.
    std::string expand(std::string text) const {
        // Each {name} used in a case table must be listed here; one that is not stays in the text
        // as literal braces.
        static const char* names[] = {"rom", "cgb_only", "short", "empty", "big", "missing"};
        // {dir} is handled apart from the names because it maps to the bare directory, without the
        // ".gb" that path() adds. The search restarts at the front after each replacement, so it
        // ends only because dir_ itself does not contain "{dir}".
        for (;;) {
            size_t at = text.find("{dir}");
            if (at == std::string::npos) break;
            text.replace(at, 5, dir_);
        }
        for (const char* name : names) {
            std::string key = std::string("{") + name + "}";
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), path(name));
        }
        return text;
    }

    // Arguments are expanded here, so callers may mix placeholders with ready-made paths; text
    // without a known placeholder passes through as it is.
    ProcessResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded;
        for (const auto& a : args) expanded.push_back(expand(a));
        ProcessEnv env;
        // No dialog may open: the command line decides everything.
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"};
        return run_process(GB_INTERP_EXE, expanded, env, dir_);
    }

    // Set by SetUp. GoogleTest builds a new fixture object for each test, so no two tests share
    // files through it.
    std::string dir_;
};

// True when `wanted` appear among `lines` in this order (others may lie between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // `at` is the index of the next wanted line. One output line satisfies at most one entry, so
    // wanting "Trace enabled" twice needs two such lines. Taking the earliest match is enough for
    // an ordered search, and an empty `wanted` is true at once.
    size_t at = 0;
    for (const auto& line : lines) {
        if (at < wanted.size() && line == wanted[at]) ++at;
    }
    return at == wanted.size();
}

// Compares whole lines, so a longer line that merely contains the text does not count.
bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// comparison in the caller. Binary mode keeps the bytes exactly as written.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Start-up cases that end before any frame runs.
struct StartupCase {
    // Becomes part of the GoogleTest name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> args;
    int status;
    // This list and `err` are minimum demands: extra lines are tolerated and an empty list checks
    // nothing. Use `absent` to rule a line out.
    std::vector<std::string> out;         // lines of standard output, in order
    std::vector<std::string> err;         // lines of standard error, in order
    std::vector<std::string> absent;      // lines on neither stream
};

// Each row must make the program stop by itself, through a missing or bad image, a refused option
// or an unknown model. The rows also pin down number parsing: "--limit 12x" gives 12 and "abc"
// gives 0, while "--rtc-unix-time 12x" is refused. They fix the order of checks too: a bad
// presentation name stops before the ROM is opened, but a bad model is reported only after the ROM
// was read.
const StartupCase kStartupCases[] = {
    {"NoArgumentsAsksForRomAndGivesUp", {}, 1, {}, {"No ROM file selected. Exiting."}, {"Trace enabled"}},
    {"RomAsLastArgumentIsIgnored", {"--rom"}, 1, {}, {"No ROM file selected. Exiting."}, {}},
    {"UnknownArgumentsAreIgnored", {"-x", "{rom}"}, 1, {}, {"No ROM file selected. Exiting."}, {}},
    {"RomTakesTheNextArgumentWhateverItIs",
     {"--rom", "--trace"},
     1,
     {},
     {"Failed to open ROM file: --trace"},
     {"Trace enabled"}},
    {"MissingRom", {"--rom", "{missing}"}, 1, {}, {"Failed to open ROM file: {missing}"}, {}},
    {"EmptyRom", {"--rom", "{empty}"}, 1, {}, {"ROM file is empty: {empty}"}, {}},
    {"OversizedRom", {"--rom", "{big}"}, 1, {}, {"ROM file is larger than 8388608 bytes: {big}"}, {}},
    {"DirectoryAsRom", {"--rom", "{dir}"}, 1, {}, {"ROM path is not a regular file: {dir}"}, {}},
    {"UnknownModelAfterTheRomWasRead",
     {"--model", "DMG", "--rom", "{rom}"},
     1,
     {},
     {"Unknown model 'DMG' (expected auto, dmg, or cgb)"},
     {}},
    {"UnknownModelNotReportedWhenTheRomFails",
     {"--model", "DMG", "--rom", "{missing}"},
     1,
     {},
     {"Failed to open ROM file: {missing}"},
     {"Unknown model 'DMG' (expected auto, dmg, or cgb)"}},
    {"DmgModelRefusesCgbOnlyHeader",
     {"--model", "dmg", "--rom", "{cgb_only}"},
     1,
     {},
     {"CGB-only ROMs cannot run with --model dmg"},
     {}},
    {"ShortImageKeepsDefaultFlagsAndCountsAsCgbOnly",
     {"--model", "dmg", "--rom", "{short}"},
     1,
     {},
     {"CGB-only ROMs cannot run with --model dmg"},
     {}},
    {"InvalidRtcTime", {"--rtc-unix-time", "12x", "--rom", "{rom}"}, 1, {}, {"Invalid RTC Unix time: 12x"}, {}},
    {"EmptyRtcTime", {"--rtc-unix-time", "", "--rom", "{rom}"}, 1, {}, {"Invalid RTC Unix time: "}, {}},
    {"RtcTimeMinusOneIsTheLargestNumber",
     {"--rtc-unix-time", "-1", "--model", "x", "--rom", "{rom}"},
     1,
     {"[TSRT] RTC Unix time override: 18446744073709551615"},
     {"Unknown model 'x' (expected auto, dmg, or cgb)"},
     {}},
    {"RtcTimeZeroIsAnOverride",
     {"--rtc-unix-time", "0", "--model", "x", "--rom", "{rom}"},
     1,
     {"[TSRT] RTC Unix time override: 0"},
     {},
     {}},
    {"AtOnceFailureStopsBeforeLaterOptions",
     {"--native-presentation", "Native", "--rom", "{missing}", "--rtc-unix-time", "bad"},
     1,
     {},
     {"Unknown native presentation 'Native' (expected native or original)"},
     {"Failed to open ROM file: {missing}", "Invalid RTC Unix time: bad"}},
    {"DifferentialRefusesLoadStateFile",
     {"--differential", "--load-state-file", "{dir}/s.state", "--rom", "{rom}"},
     1,
     {},
     {"--load-state-file is for normal execution; use --differential-state in differential mode"},
     {}},
    {"RepeatedLimitNotes",
     {"--limit", "5", "--limit", "7", "--limit", "abc", "--limit", "12x", "--rom", "{missing}"},
     1,
     {"Instruction limit: 5", "Instruction limit: 7", "Instruction limit: 0", "Instruction limit: 12"},
     {"Failed to open ROM file: {missing}"},
     {}},
    {"FrameLimitNote", {"--limit-frames", "3", "--rom", "{missing}"}, 1, {"Frame limit: 3"}, {}, {}},
    {"RepeatedTraceNotes", {"--trace", "--trace", "--rom", "{missing}"}, 1, {"Trace enabled", "Trace enabled"}, {}, {}},
    {"ValueOptionTakesAnOptionLookingValue",
     {"--limit", "--trace", "--rom", "{missing}"},
     1,
     {"Instruction limit: 0"},
     {},
     {"Trace enabled"}},
    {"ValueOptionAsLastArgumentIsIgnored",
     {"--rom", "{missing}", "--limit"},
     1,
     {},
     {"Failed to open ROM file: {missing}"},
     {"Instruction limit: 0"}},
    {"EmptyLogFileMeansNoRedirection",
     {"--log-file", "", "--rom", "{missing}"},
     1,
     {},
     {"Failed to open ROM file: {missing}"},
     {}},
    {"InvalidInputScriptStopsAtOnce",
     {"--input", "f0:A:1, f10:a:5", "--rom", "{missing}"},
     1,
     {},
     {"[AUTO] Invalid input token ' f10:a:5'", "Invalid input script"},
     {"Failed to open ROM file: {missing}", "[AUTO] Installed 1 input entries"}},
    {"EmptyInputScriptToken",
     {"--input", "f0:A:1,,f2:B:1", "--rom", "{missing}"},
     1,
     {},
     {"[AUTO] Invalid input script: empty token", "Invalid input script"},
     {"Failed to open ROM file: {missing}"}},
    {"ValidInputScriptIsInstalled",
     {"--input", "f0:A:1,p0-100/6:B:5", "--rom", "{missing}"},
     1,
     {"[AUTO] Installed 2 input entries"},
     {"Failed to open ROM file: {missing}"},
     {"Invalid input script"}},
    {"SaveDirectoryThatIsAFile",
     {"--save-dir", "{rom}", "--rom", "{missing}"},
     1,
     {},
     {"Invalid save directory: {rom}"},
     {"Failed to open ROM file: {missing}"}},
    {"LogFileInMissingDirectory",
     {"--log-file", "{dir}/none/x.log", "--rom", "{missing}"},
     1,
     {},
     {"Failed to open log file '{dir}/none/x.log' for stdout redirection"},
     {"Failed to open ROM file: {missing}"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartupCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupCases : public CliFixture, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupCases, StatusAndLines) {
    const StartupCase& c = GetParam();
    ProcessResult r = run(c.args);
    auto out = split_lines(r.out), err = split_lines(r.err);
    std::vector<std::string> want_out, want_err;
    // The expected lines hold placeholders as well, since the scratch directory is known only at
    // run time: "{missing}" in a message must become the same path the program was given.
    for (const auto& l : c.out) want_out.push_back(expand(l));
    for (const auto& l : c.err) want_err.push_back(expand(l));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(in_order(out, want_out)) << "stdout:\n" << r.out;
    EXPECT_TRUE(in_order(err, want_err)) << "stderr:\n" << r.err;
    for (const auto& l : c.absent) {
        EXPECT_FALSE(contains_line(out, expand(l))) << l;
        EXPECT_FALSE(contains_line(err, expand(l))) << l;
    }
    // Start-up never writes a log note without "--log-file".
    for (const auto& line : err) EXPECT_NE(line.rfind("[LOG]", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Cli, StartupCases, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit note stands before the second --log-file on the command line yet must land in b, so
// redirection has to be settled before the other options are handled. File a must not even be
// created, which shows that the earlier name is dropped and not opened and then replaced.
TEST_F(CliFixture, LastLogFileWinsAndTakesBothStreams) {
    std::string a = dir_ + "/a.log", b = dir_ + "/b.log";
    ProcessResult r = run({"--log-file", a, "--limit", "3", "--log-file", b, "--rom", "{missing}"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(a));
    // Both streams, unbuffered, in the order written.
    EXPECT_EQ(read_text(b), "[LOG] Redirecting runtime output to " + b + "\nInstruction limit: 3\nFailed to open ROM file: " +
                                path("missing") + "\n");
}

// The same two words are read twice. The first pass sees "--log-file x" and redirects; the main
// pass gives "--log-file" to --rom as its value, so the open failure names that text and is itself
// written to x.
TEST_F(CliFixture, FirstPassSeesLogFileThatMainPassTakesAsValue) {
    std::string x = dir_ + "/x.log";
    ProcessResult r = run({"--rom", "--log-file", x});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_text(x), "[LOG] Redirecting runtime output to " + x + "\nFailed to open ROM file: --log-file\n");
}


// The open-file dialog through a stand-in desktop chooser on PATH: what it
// prints is the chosen path, its exit status 1 is a cancel. A headless run
// never starts it.
struct DialogCase {
    const char* name;
    // Placeholders are expanded before the text goes between single quotes in the shell script, so
    // it must not contain a single quote.
    const char* chooser_output;  // printed by the chooser
    int chooser_status;
    // Passed to the program as written, without expand(), so placeholders do not work here.
    std::vector<std::string> extra;  // more options
    bool chooser_runs;
    std::string err_line;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class DialogCases : public CliFixture, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogCases, ChooserDecidesTheRom) {
    const DialogCase& c = GetParam();
    // The script creates the marker file when it starts, so its presence tells whether the chooser
    // ran, whatever it printed.
    std::string bin = dir_ + "/bin", marker = dir_ + "/chooser-ran";
    fs::create_directory(bin);
    std::ofstream script(bin + "/zenity");
    script << "#!/bin/sh\ntouch '" << marker << "'\nprintf '%s\\n' '" << expand(c.chooser_output) << "'\nexit "
           << c.chooser_status << "\n";
    // Closing flushes the script to disk; it must be complete before the program can start it.
    script.close();
    // The execute permission is needed for the script to be started as a command through PATH.
    fs::permissions(bin + "/zenity", fs::perms::owner_all);
    std::vector<std::string> args = {"--model", "nonsense"};  // ends the run right after the image read
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessEnv env;
    const char* path = getenv("PATH");
    // The script's directory comes first so that it hides an installed zenity, and the old PATH
    // stays behind it so that the script can find touch. DISPLAY is set here, whereas run()
    // removes it, which is why this test calls run_process directly.
    env.set = {{"DISPLAY", ":77"}, {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}};
    env.unset = {"WAYLAND_DISPLAY"};
    ProcessResult r = run_process(GB_INTERP_EXE, args, env, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs::exists(marker), c.chooser_runs);
    // The model error proves that an image was read, because the model is checked only after that.
    // With no usable choice the run ends earlier, with "No ROM file selected".
    EXPECT_TRUE(contains_line(split_lines(r.err), expand(c.err_line))) << r.err;
}

// In the two "NeverAsks" rows the chooser would offer a valid image, so starting it by mistake
// would change both the marker and the error line. A directory picked in the dialog counts as no
// choice, unlike one given with --rom, which gets its own message.
const DialogCase kDialogCases[] = {
    {"ChosenRomIsRead", "{rom}", 0, {}, true, "Unknown model 'nonsense' (expected auto, dmg, or cgb)"},
    {"CancelGivesNoRom", "", 1, {}, true, "No ROM file selected. Exiting."},
    {"MissingChoiceGivesNoRom", "{missing}", 0, {}, true, "No ROM file selected. Exiting."},
    {"DirectoryChoiceGivesNoRom", "{dir}", 0, {}, true, "No ROM file selected. Exiting."},
    {"HeadlessNeverAsks", "{rom}", 0, {"--headless"}, false, "No ROM file selected. Exiting."},
    {"BenchmarkNeverAsks", "{rom}", 0, {"--benchmark"}, false, "No ROM file selected. Exiting."},
};

INSTANTIATE_TEST_SUITE_P(Cli, DialogCases, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
