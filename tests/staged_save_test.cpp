// Every staged save (battery RAM and clock records, savestates and slots, the
// JSON dump, the preferences) writes through a stage file of its own: a link
// keeps pointing at the file it names, which is updated; a target that may
// not be written, or that is not a regular file, is refused and stays; a
// failure part-way keeps the previous file; two saves at once never mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "gb_context.h"
#include "platform_internal.h"
#include "savestate.h"
#include "state_json.h"
#include "support/image_machine.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kTimeout = 20;

struct Dir {
    std::string dir = fs::canonical(make_temp_dir("staged")).string();
    ~Dir() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// One writer that takes its target path; true when it reported success.
struct Writer {
    const char* name;
    std::function<bool(GBContext*, const std::string&)> save;
};

const std::vector<uint8_t> kBytes(8192, 0x42);

const Writer kWriters[] = {
    {"battery RAM",
     [](GBContext*, const std::string& path) {
         return write_persistence_transaction(path.c_str(), kBytes.data(), kBytes.size(), battery_ram);
     }},
    {"clock record",
     [](GBContext*, const std::string& path) {
         return write_persistence_transaction(path.c_str(), kBytes.data(), 40, rtc_data);
     }},
    {"savestate", [](GBContext* ctx, const std::string& path) { return gb_context_save_state_file(ctx, path.c_str()); }},
    {"JSON dump", [](GBContext* ctx, const std::string& path) { return gb_context_write_state_json(ctx, path.c_str()); }},
};

bool quietly(const Writer& w, GBContext* ctx, const std::string& path) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = w.save(ctx, path);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return ok;
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

TEST(StagedSave, ALinkKeepsPointingAtTheFileItNamesWhichIsUpdated) {
    LoopingMachine m;
    for (const Writer& w : kWriters) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (dangling ? ", dangling link" : ", link to a file"));
            Dir d;
            fs::create_directory(d.path("real"));
            const std::string real = d.path("real/file");
            if (!dangling) {
                ASSERT_TRUE(write_file(real, kOld));
            }
            const std::string link = d.path("link");
            fs::create_symlink("real/file", link);  // relative to the link's directory
            EXPECT_TRUE(quietly(w, m.ctx, link));
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link), "real/file");
            ASSERT_TRUE(fs::is_regular_file(real));
            EXPECT_NE(read_file_bytes(real), kOld);
            EXPECT_EQ(names_containing(d.dir, ".tmp"), std::vector<std::string>{});
            EXPECT_EQ(names_containing(d.path("real"), ".tmp"), std::vector<std::string>{});
        }
    }
}

TEST(StagedSave, SlotsAndPreferencesFollowALinkToo) {
    LoopingMachine m;
    Dir d;
    ASSERT_TRUE(gb_platform_set_persistence_dir(d.dir.c_str()));
    char slot[kPersistencePathSize];
    ASSERT_TRUE(sdl_get_savestate_path(slot, sizeof slot, m.ctx, 2));
    ASSERT_TRUE(write_file(d.path("kept.state"), kOld));
    fs::create_symlink("kept.state", slot);
    testing::internal::CaptureStdout();
    save_savestate_slot(m.ctx, 2);
    testing::internal::GetCapturedStdout();
    gb_platform_set_persistence_dir(nullptr);
    EXPECT_EQ(g_savestate_status, std::string("Save slot 3 succeeded: ") + slot);
    EXPECT_TRUE(fs::is_symlink(slot));
    EXPECT_GT(fs::file_size(d.path("kept.state")), 1000u);

    const std::string prefs = runtime_preferences_path();
    std::error_code ec;
    fs::remove_all(prefs, ec);
    // Reading the preferences no longer makes their directory; the test does.
    fs::create_directories(fs::path(prefs).parent_path(), ec);
    ASSERT_TRUE(write_file(d.path("prefs.ini"), kOld));
    fs::create_symlink(d.path("prefs.ini"), prefs);
    g_savestate_slot = 7;
    save_runtime_preferences();
    EXPECT_TRUE(fs::is_symlink(prefs));
    EXPECT_NE(read_file_text(d.path("prefs.ini")).find("savestate.slot=7\n"), std::string::npos);
    fs::remove(prefs);
    g_savestate_slot = 0;
    g_savestate_status.clear();
}

// The child runs as an unprivileged user when the suite runs as root, so the
// file's permissions count.
bool drop_privileges() {
    if (geteuid() != 0) return true;
    return setgid(65534) == 0 && setuid(65534) == 0;
}

TEST(StagedSave, ATargetThatMayNotBeWrittenIsRefusedAndStays) {
    LoopingMachine m;
    const char* lines[] = {
        "[TSRT] battery RAM transaction v1 could not atomically replace '%s': Permission denied; previous file "
        "retained\n",
        "[TSRT] RTC data transaction v1 could not atomically replace '%s': Permission denied; previous file retained\n",
        "[TSRT] Failed to open savestate for writing: %s\n",
        "",
    };
    int i = 0;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        Dir d;
        // The directory may be written by anyone, the file by nobody.
        fs::permissions(d.dir, fs::perms::all);
        const std::string target = d.path("target");
        ASSERT_TRUE(write_file(target, kOld));
        fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const ProcessResult r = run_in_child(
            [&] {
                if (!drop_privileges()) return 3;
                return w.save(m.ctx, target) ? 1 : 0;
            },
            kTimeout);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, with_path(lines[i++], target));
        EXPECT_EQ(read_file_bytes(target), kOld);
        EXPECT_EQ(names_containing(d.dir, ".tmp"), std::vector<std::string>{});
    }
}

// A FIFO and a device node (where this host lets the test make one) as the
// target: refused without blocking, and still there afterwards.
TEST(StagedSave, ATargetThatIsNoRegularFileIsRefusedAndStays) {
    LoopingMachine m;
    for (const Writer& w : kWriters) {
        for (const char* kind : {"fifo", "device"}) {
            SCOPED_TRACE(std::string(w.name) + ", " + kind);
            Dir d;
            const std::string target = d.path("target");
            if (std::string(kind) == "fifo") {
                ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
            } else if (mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {  // like /dev/full
                continue;
            }
            const ProcessResult r = run_in_child([&] { return w.save(m.ctx, target) ? 1 : 0; }, kTimeout);
            ASSERT_NE(r.status, -1) << "the save hung";
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st;
            ASSERT_EQ(lstat(target.c_str(), &st), 0) << "the target was removed";
            EXPECT_EQ(std::string(kind) == "fifo" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode), true);
            EXPECT_EQ(names_containing(d.dir, ".tmp"), std::vector<std::string>{});
        }
    }
}

// A FIFO that somebody reads is a stream the JSON dump goes into whole (the
// savestate and battery writers still refuse it, as above).
TEST(StagedSave, AJsonDumpGoesIntoAFifoThatIsRead) {
    LoopingMachine m;
    Dir d;
    const std::string fifo = d.path("fifo"), file = d.path("state.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(gb_context_write_state_json(m.ctx, file.c_str()));
    const size_t size = read_file_text(file).size();
    // The reader runs in a child so that a writer that blocks fails by timeout.
    // It is open before the writer starts (a FIFO nobody reads is refused at
    // once), with room for the whole dump, and reads once the writer is done.
    const ProcessResult reader = run_in_child(
        [&] {
            const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            if (in < 0 || fcntl(in, F_SETPIPE_SZ, 1 << 20) < static_cast<int>(size)) return 2;
            const pid_t writer = fork();
            if (writer == 0) _exit(gb_context_write_state_json(m.ctx, fifo.c_str()) ? 0 : 1);
            int status = 0;
            waitpid(writer, &status, 0);
            std::string text;
            char buffer[4096];
            for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
            close(in);
            fputs(text.c_str(), stdout);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
        },
        kTimeout);
    EXPECT_EQ(reader.status, 0) << reader.err;
    EXPECT_EQ(reader.out, read_file_text(file));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_containing(d.dir, ".tmp"), std::vector<std::string>{});
}

TEST(StagedSave, AJsonDumpThatFailsPartWayKeepsThePreviousDump) {
    LoopingMachine m;
    Dir d;
    const std::string target = d.path("state.json");
    ASSERT_TRUE(gb_context_write_state_json(m.ctx, target.c_str()));
    const std::string before = read_file_text(target);
    m.ctx->a = 0x5A;
    const ProcessResult r = run_in_child(
        [&] {
            limit_file_size(4096);  // the dump is far larger
            return gb_context_write_state_json(m.ctx, target.c_str()) ? 1 : 0;
        },
        kTimeout);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file_text(target), before);
    EXPECT_EQ(names_containing(d.dir, ".tmp"), std::vector<std::string>{});
}

TEST(StagedSave, TwoSavesAtOnceNeverMix) {
    Dir d;
    const std::string target = d.path("Quorlin.sav");
    constexpr int kRounds = 60;
    const std::vector<uint8_t> a(256 * 1024, 0xAA), b(256 * 1024, 0xBB);
    std::vector<pid_t> children;
    for (const std::vector<uint8_t>* bytes : {&a, &b}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(kTimeout);
            int failures = 0;
            for (int i = 0; i < kRounds; ++i)
                if (!write_persistence_transaction(target.c_str(), bytes->data(), bytes->size(), battery_ram))
                    ++failures;
            _exit(failures ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed or hung";
    }
    const std::vector<uint8_t> result = read_file_bytes(target);
    EXPECT_TRUE(result == a || result == b) << "the saved file mixes both saves";
    EXPECT_EQ(names_containing(d.dir, ".tmp"), std::vector<std::string>{});
}

}  // namespace
