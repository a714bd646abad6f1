// Battery RAM and the cartridge clock kept from one run of the program to the
// next through the files in the save directory, and stored files that are
// refused or cannot be replaced staying exactly as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kUnixTime = 1700000000;

// MBC1+RAM+BATTERY with 8 KiB: each run adds one to the first and the last
// byte of external RAM.
std::vector<uint8_t> battery_cartridge() {
    std::vector<uint8_t> rom = make_test_cartridge(0x00, {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable RAM
        0x21, 0x00, 0xA0, 0x34,        // INC (A000)
        0x21, 0xFF, 0xBF, 0x34,        // INC (BFFF)
        0x18, 0xFE,                    // JR $
    });
    set_test_cartridge_type(rom, 0x03, 0x02);
    return rom;
}

// MBC3+TIMER+RAM+BATTERY with 8 KiB: counts its runs in A000, and on the
// first run sets the clock's seconds to 10.
std::vector<uint8_t> clock_cartridge() {
    std::vector<uint8_t> rom = make_test_cartridge(0x00, {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable RAM and clock
        0xAF, 0xEA, 0x00, 0x40,        // RAM bank 0
        0xFA, 0x00, 0xA0, 0x3C,        // A = (A000) + 1
        0xEA, 0x00, 0xA0, 0x3D,        // (A000) = A; A -= 1
        0x20, 0x0A,                    // not the first run: skip
        0x3E, 0x08, 0xEA, 0x00, 0x40,  // select the seconds register
        0x3E, 0x0A, 0xEA, 0x00, 0xA0,  // seconds = 10
        0x18, 0xFE,                    // JR $
    });
    set_test_cartridge_type(rom, 0x10, 0x02);
    return rom;
}

// The interpreter-only program keeps each cartridge's files in a directory of
// its own inside the save directory.
struct ProgramRuns {
    std::string dir, rom, saves, own;
    explicit ProgramRuns(const std::string& tag, const std::vector<uint8_t>& image)
        : dir(make_temp_dir(tag)), own(interpreter_save_dir_name(image)) {
        rom = dir + "/game.gb";
        saves = dir + "/saves";
        fs::create_directory(saves);
        EXPECT_TRUE(write_file(rom, image));
    }
    ~ProgramRuns() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    ProcessResult operator()(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--rom", rom, "--headless", "--limit-frames", "2", "--save-dir", saves};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_process(GB_INTERP_EXE, args);
    }
    // The same on a disk that takes at most 4 KiB more per file.
    ProcessResult on_full_disk() const {
        return run_process("/bin/bash", {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"", GB_INTERP_EXE, "--rom",
                                         rom, "--headless", "--limit-frames", "2", "--save-dir", saves});
    }
    std::string file(const char* name) const { return saves + "/" + own + "/" + name; }
};

uint64_t read_u64(const std::vector<uint8_t>& v, size_t at) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; i--) x = x << 8 | v[at + i];
    return x;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(PersistenceRun, BatteryRamIsThereInTheNextRun) {
    ProgramRuns run("persist_battery", battery_cartridge());
    const std::string sav = run.file("Quorlin.sav");
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        ProcessResult r = run();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(has(r.out, "[TSRT] Loaded battery RAM for 'Quorlin'\n"), n > 1) << r.out;
        EXPECT_TRUE(has(r.out, "[TSRT] Saved battery RAM for 'Quorlin'\n")) << r.out << r.err;
        EXPECT_FALSE(has(r.out, "RTC"));
        const std::vector<uint8_t> bytes = read_file_bytes(sav);
        ASSERT_EQ(bytes.size(), 8192u);
        EXPECT_EQ(bytes[0], n);
        EXPECT_EQ(bytes[8191], n);
        EXPECT_EQ(names_containing(run.saves + "/" + run.own, ".tmp"), std::vector<std::string>{});
    }
}

TEST(PersistenceRun, WithoutASaveDirectoryFilesSitBesideTheProgram) {
    ProgramRuns run("persist_beside", clock_cartridge());
    const std::string program = run.dir + "/quorlin-copy";
    fs::copy_file(GB_INTERP_EXE, program);
    ProcessResult r = run_process(program, {"--rom", run.rom, "--headless", "--limit-frames", "1"}, {}, run.saves);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file_bytes(run.dir + "/" + run.own + "/Quorlin.sav").size(), 8192u);
    EXPECT_EQ(read_file_bytes(run.dir + "/" + run.own + "/Quorlin.rtc").size(), 40u);
    EXPECT_TRUE(fs::is_empty(run.saves));  // not the working directory
}

TEST(PersistenceRun, ClockRecordCarriesTheClockAcrossRuns) {
    ProgramRuns run("persist_clock", clock_cartridge());
    ProcessResult first = run({"--rtc-unix-time", std::to_string(kUnixTime)});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(has(first.out, "[TSRT] Saved RTC data for 'Quorlin' (serialization v2)\n")) << first.out << first.err;
    const std::vector<uint8_t> record = read_file_bytes(run.file("Quorlin.rtc"));
    ASSERT_EQ(record.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 8),
              (std::vector<uint8_t>{0x43, 0x54, 0x52, 0x47, 2, 0, 0, 0}));
    EXPECT_EQ(read_u64(record, 8), kUnixTime);
    EXPECT_EQ(record[24], 10);  // seconds

    // 65 seconds later by the host clock: the clock has caught up, and the
    // RAM counter shows the second run.
    ProcessResult second = run({"--rtc-unix-time", std::to_string(kUnixTime + 65), "--dump-state",
                                run.dir + "/state.json"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(has(second.out, "[TSRT] Loaded RTC data for 'Quorlin' (serialization v2)\n")) << second.out;
    EXPECT_TRUE(has(read_file_text(run.dir + "/state.json"), "\"rtc\": {\"seconds\": 15, \"minutes\": 1, \"hours\": 0,"))
        << read_file_text(run.dir + "/state.json");
    EXPECT_EQ(read_u64(read_file_bytes(run.file("Quorlin.rtc")), 8), kUnixTime + 65);
    EXPECT_EQ(read_file_bytes(run.file("Quorlin.sav")).at(0), 2);
}

TEST(PersistenceRun, RefusedOrUnreplaceableFilesAreKept) {
    struct Case {
        const char* name;
        bool clock;
        const char* file;          // the stored file
        size_t stored;             // its size
        bool full_disk;            // the save runs out of space
        const char* err_line;      // expected on standard error
        const char* out_line;      // expected on standard output, or ""
    } cases[] = {
        {"battery file too short", false, "Quorlin.sav", 8191, false,
         "[TSRT] Rejected battery RAM '%s': expected exactly 8192 bytes; automatic persistence overwrite suppressed\n",
         ""},
        {"battery file too long", false, "Quorlin.sav", 8193, false,
         "[TSRT] Rejected battery RAM '%s': expected exactly 8192 bytes; automatic persistence overwrite suppressed\n",
         ""},
        {"clock record too short", true, "Quorlin.rtc", 39, false,
         "[TSRT] Rejected RTC data '%s': expected exactly 40 bytes; automatic persistence overwrite suppressed\n", ""},
        {"disk full while staging", false, "Quorlin.sav", 8192, true,
         "[TSRT] battery RAM transaction v1 rejected staged write '%s.tmp-v1-",
         "[TSRT] Failed to save battery RAM for 'Quorlin'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRuns run(std::string("persist_kept_") + (c.clock ? "clock" : "battery"),
                c.clock ? clock_cartridge() : battery_cartridge());
        const std::string path = run.file(c.file);
        std::vector<uint8_t> stored(c.stored, 0x5A);
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(write_file(path, stored));
        ProcessResult r = c.full_disk ? run.on_full_disk() : run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, with_path(c.err_line, path))) << r.err;
        if (*c.out_line) {
            EXPECT_TRUE(has(r.out, c.out_line)) << r.out;
        }
        const bool refused = !c.full_disk;
        EXPECT_EQ(has(r.err, "[TSRT] Automatic persistence save suppressed because persisted data was rejected during "
                             "load\n"),
                  refused)
            << r.err;
        // Neither file was written after a refusal.
        if (refused) {
            EXPECT_FALSE(has(r.out, "[TSRT] Saved"));
        }
        EXPECT_EQ(read_file_bytes(path), stored);
    }
}

// The interpreter-only program runs any cartridge: two games with battery RAM
// of the same size in one save directory each keep their own file.
TEST(PersistenceRun, TwoCartridgesInOneSaveDirectoryKeepTheirOwnFiles) {
    std::vector<uint8_t> first = battery_cartridge(), second = battery_cartridge();
    memcpy(&second[0x134], "OTHER", 5);
    set_test_cartridge_type(second, 0x03, 0x02);  // header checksum again
    ProgramRuns a("persist_two", first);
    ProgramRuns b("persist_two_b", second);
    b.saves = a.saves;  // one save directory for both
    ASSERT_NE(a.own, b.own);
    for (int n = 0; n < 2; ++n) ASSERT_EQ(a().status, 0);
    const ProcessResult r = b();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "[TSRT] Loaded battery RAM")) << r.out;
    EXPECT_EQ(read_file_bytes(a.file("Quorlin.sav")).at(0), 2);
    EXPECT_EQ(read_file_bytes(b.file("Quorlin.sav")).at(0), 1);
    EXPECT_FALSE(fs::exists(a.saves + "/Quorlin.sav"));
}
