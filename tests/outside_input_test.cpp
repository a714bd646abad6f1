// Outside input that is not what it claims to be: a FIFO or a device in place
// of an input file is refused with its own line and never blocks the open.
// Every program run and every child has a timeout, so a regression fails
// instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch.h"
#include "gb_context.h"
#include "platform_internal.h"
#include "savestate.h"
#include "support/image_machine.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kTimeout = 20;

bool has_line(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = split_lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A cartridge that loops forever, with the given type and RAM-size code.
std::vector<uint8_t> cartridge(uint8_t type, uint8_t ram_code) {
    std::vector<uint8_t> rom = make_test_cartridge(0x00, {0x18, 0xFE});
    set_test_cartridge_type(rom, type, ram_code);
    return rom;
}

// A scratch directory with a cartridge, a save directory and a FIFO.
struct Scratch {
    std::string dir, rom, saves, fifo, own;
    explicit Scratch(const std::string& tag, const std::vector<uint8_t>& image = cartridge(0x00, 0x00))
        : dir(fs::canonical(make_temp_dir(tag)).string()), own(interpreter_save_dir_name(image)) {
        rom = dir + "/game.gb";
        saves = dir + "/saves";
        fifo = dir + "/pipe";
        fs::create_directory(saves);
        EXPECT_TRUE(write_file(rom, image));
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    ProcessResult run(std::vector<std::string> args) const {
        ProcessEnv env;
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"};
        env.timeout_seconds = kTimeout;
        return run_process(GB_INTERP_EXE, args, env, dir);
    }
    // Where the interpreter-only program keeps this cartridge's battery files.
    std::string battery_file(const char* name) const { return saves + "/" + own + "/" + name; }
};

// Start-up inputs that name the FIFO: each is refused with its own line and
// status 1 before any frame runs.
struct FifoStartupCase {
    const char* name;
    std::vector<std::string> args;  // "{fifo}" and "{rom}" are replaced
    std::vector<std::string> err;   // lines on standard error
};

const FifoStartupCase kFifoStartupCases[] = {
    {"Rom", {"--rom", "{fifo}", "--headless"}, {"ROM path is not a regular file: {fifo}"}},
    {"LoadStateFile",
     {"--rom", "{rom}", "--headless", "--limit-frames", "1", "--load-state-file", "{fifo}"},
     {"[TSRT] Savestate is not a regular file: {fifo}", "Failed to load execution state"}},
    {"DifferentialState",
     {"--rom", "{rom}", "--differential", "10", "--differential-state", "{fifo}"},
     {"[TSRT] Savestate is not a regular file: {fifo}", "Failed to load differential state: {fifo}"}},
    {"DataMod",
     {"--rom", "{rom}", "--headless", "--limit-frames", "1", "--data-mod", "{fifo}"},
     {"[DATA-MOD] Refused '{fifo}': not a regular file", "Data-mod activation failed: I/O error"}},
};

void PrintTo(const FifoStartupCase& c, std::ostream* os) { *os << c.name; }

class FifoStartup : public testing::TestWithParam<FifoStartupCase> {};

std::string expand(std::string text, const Scratch& s) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{fifo}", s.fifo}, {"{rom}", s.rom}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

TEST_P(FifoStartup, IsRefusedWithoutBlocking) {
    const FifoStartupCase& c = GetParam();
    Scratch s("fifo-startup");
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, s));
    const ProcessResult r = s.run(args);
    ASSERT_NE(r.status, -1) << "the program hung on the FIFO";
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& line : c.err) EXPECT_TRUE(has_line(r.err, expand(line, s))) << line << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(OutsideInput, FifoStartup, testing::ValuesIn(kFifoStartupCases),
                         [](const testing::TestParamInfo<FifoStartupCase>& info) { return info.param.name; });

// A FIFO in place of a battery or clock file: refused, the exit save
// suppressed (the FIFO stays), and the run goes on with status 0.
struct FifoBatteryCase {
    const char* name;
    uint8_t type, ram_code;
    const char* file;
    const char* word;
};

const FifoBatteryCase kFifoBatteryCases[] = {
    {"BatteryRam", 0x03, 0x02, "Quorlin.sav", "battery RAM"},
    {"ClockRecord", 0x0F, 0x00, "Quorlin.rtc", "RTC data"},
};

void PrintTo(const FifoBatteryCase& c, std::ostream* os) { *os << c.name; }

class FifoBattery : public testing::TestWithParam<FifoBatteryCase> {};

TEST_P(FifoBattery, IsRefusedAndKept) {
    const FifoBatteryCase& c = GetParam();
    Scratch s("fifo-battery", cartridge(c.type, c.ram_code));
    // The battery file's own FIFO in the save directory.
    const std::string target = s.battery_file(c.file);
    fs::create_directories(fs::path(target).parent_path());
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    const ProcessResult r = s.run({"--rom", s.rom, "--headless", "--limit-frames", "2", "--save-dir", s.saves});
    ASSERT_NE(r.status, -1) << "the program hung on the FIFO";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, std::string("[TSRT] Rejected ") + c.word + " '" + target +
                                    "': not a regular file; automatic persistence overwrite suppressed"))
        << r.err;
    EXPECT_TRUE(has_line(
        r.err, "[TSRT] Automatic persistence save suppressed because persisted data was rejected during load"))
        << r.err;
    EXPECT_TRUE(fs::is_fifo(target));
}

INSTANTIATE_TEST_SUITE_P(OutsideInput, FifoBattery, testing::ValuesIn(kFifoBatteryCases),
                         [](const testing::TestParamInfo<FifoBatteryCase>& info) { return info.param.name; });

TEST(OutsideInput, SlotLoadRefusesAFifo) {
    Scratch s("fifo-slot");
    LoopingMachine m;
    ASSERT_TRUE(gb_platform_set_persistence_dir(s.saves.c_str()));
    char path[kPersistencePathSize];
    ASSERT_TRUE(sdl_get_savestate_path(path, sizeof path, m.ctx, 0));
    ASSERT_EQ(mkfifo(path, 0600), 0);
    const ProcessResult r = run_in_child(
        [&] {
            load_savestate_slot(m.ctx, 0);
            return g_savestate_status == std::string("Load slot 1 failed: ") + path ? 0 : 2;
        },
        kTimeout);
    gb_platform_set_persistence_dir(nullptr);
    ASSERT_NE(r.status, -1) << "the slot load hung on the FIFO";
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.err, std::string("[TSRT] Savestate is not a regular file: ") + path)) << r.err;
}

TEST(OutsideInput, PreferencesRefuseAFifo) {
    const std::string path = runtime_preferences_path();
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(fs::path(path).parent_path(), ec);  // a save makes it; reading does not
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const ProcessResult r = run_in_child(
        [] {
            g_audio_volume_percent = 7;
            load_runtime_preferences();
            return g_audio_volume_percent == 100 ? 0 : 2;
        },
        kTimeout);
    fs::remove_all(path, ec);
    ASSERT_NE(r.status, -1) << "reading the preferences hung on the FIFO";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");  // like an unreadable file: the defaults, silently
}

}  // namespace

namespace {

uint64_t le64_at(const std::vector<uint8_t>& v, size_t at) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = x << 8 | v[at + size_t(i)];
    return x;
}

TEST(OutsideInput, AStateSavedWithAClockOverrideDoesNotCarryItIntoALaterRun) {
    Scratch s("state-host", cartridge(0x0F, 0x00));  // MBC3 with a clock, no RAM
    const std::string state = s.dir + "/s.state";
    ProcessResult r = s.run({"--rom", s.rom, "--headless", "--limit-frames", "2", "--save-dir", s.saves,
                             "--rtc-unix-time", "1000", "--save-state-file", state});
    ASSERT_EQ(r.status, 0) << r.err;
    const uint64_t before = uint64_t(time(nullptr));
    r = s.run({"--rom", s.rom, "--headless", "--limit-frames", "2", "--save-dir", s.saves, "--load-state-file", state});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> record = read_file_bytes(s.battery_file("Quorlin.rtc"));
    ASSERT_EQ(record.size(), 40u);
    // The host's time of this run, not the override of the run that saved the state.
    EXPECT_GE(le64_at(record, 8), before);
}

}  // namespace
