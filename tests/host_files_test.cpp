// The front-end's persistence files: the directory, the names formed in it,
// loading only files of the exact size, and the staged replacement that keeps
// the stored file whole whatever fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gb_context.h"
#include "platform_internal.h"
#include "support/process_runner.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Points the persistence directory at a fresh directory for one test and
// clears it afterwards, so no test writes beside the test program.
struct PersistenceDir {
    std::string dir;
    // The canonical path has no symbolic links or dots, so expected paths can be compared as plain
    // strings. EXPECT is used because a constructor cannot hold ASSERT, which contains a return
    // with a value.
    explicit PersistenceDir(const std::string& tag) : dir(fs::canonical(make_temp_dir(tag)).string()) {
        EXPECT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));
    }
    ~PersistenceDir() {
        // The setting belongs to the whole process, so it is cleared before the directory goes; a
        // later test would otherwise inherit a path that no longer exists.
        gb_platform_set_persistence_dir(nullptr);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// A refused path fails the test here, so a case that expects a refusal calls
// sdl_get_persistent_path itself.
std::string persistent_path(const char* name, const char* ext) {
    char buf[kPersistencePathSize];
    EXPECT_TRUE(sdl_get_persistent_path(buf, sizeof buf, name, ext));
    return buf;
}

// Gives seed, seed + 7 and so on, modulo 256: pattern(4, 1) is 1, 8, 15, 22. Different seeds
// differ from the first byte, so old, new and stale contents cannot be mistaken for each other.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++) v[i] = uint8_t(seed + i * 7);
    return v;
}

}  // namespace

TEST(HostFiles, PersistentPathNames) {
    PersistenceDir d("host_names");
    // A null or empty name becomes "game" and a null or empty extension becomes ".sav". Otherwise
    // the part after the last separator is used, so "AC/DC" gives "DC".
    struct Case {
        const char* name;
        const char* ext;
        std::string expected;
    } cases[] = {
        {"Quorlin", ".sav", d.path("Quorlin.sav")},
        {"Quorlin", ".rtc", d.path("Quorlin.rtc")},
        {"Quorlin", ".state10", d.path("Quorlin.state10")},
        {nullptr, nullptr, d.path("game.sav")},
        {"", ".rtc", d.path("game.rtc")},
        {"Quorlin", "", d.path("Quorlin.sav")},
        // A title with a separator stays inside the directory.
        {"AC/DC", ".sav", d.path("DC.sav")},
        {"../../etc/passwd", ".sav", d.path("passwd.sav")},
        // A name ending in a separator is used whole while it stays inside,
        // and replaced by "game" when it would leave the directory.
        {"ABC/", ".sav", d.path("ABC/.sav")},
        {"../", ".sav", d.path("game.sav")},
        {"/tmp/", ".sav", d.path("game.sav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(persistent_path(c.name, c.ext), c.expected);
    }
}

TEST(HostFiles, WithoutADirectoryFilesGoBesideTheProgram) {
    gb_platform_set_persistence_dir(nullptr);
    char* base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    const std::string expected = (fs::path(base) / "Quorlin.sav").lexically_normal().string();
    // SDL_GetBasePath hands its string to the caller, who must free it; expected already holds a
    // copy by now.
    SDL_free(base);
    EXPECT_EQ(persistent_path("Quorlin", ".sav"), expected);
}

TEST(HostFiles, PathThatDoesNotFitIsRefused) {
    // A cut path would name another file; the cut ".sav" and ".rtc" names of
    // a long directory could even be the same one.
    PersistenceDir d("host_long");
    // The three parts add 201 + 201 + 121 = 523 characters to the directory, more than the 511
    // that fit, while each part stays below the usual limit of 255 bytes for one name.
    const std::string sub = d.dir + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(120, 'f');
    ASSERT_TRUE(fs::create_directories(sub));
    ASSERT_TRUE(gb_platform_set_persistence_dir(sub.c_str()));
    char buf[kPersistencePathSize];
    EXPECT_FALSE(sdl_get_persistent_path(buf, sizeof buf, "Quorlin", ".sav"));
    // The buffer still holds the cut path with its terminator, so a caller must go by the result
    // and not by what the buffer contains.
    EXPECT_EQ(strlen(buf), size_t(kPersistencePathSize - 1));
    const std::vector<uint8_t> data(16, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Quorlin", data.data(), data.size()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is longer than 511 characters"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(sub));
}

TEST(HostFiles, SettingTheDirectory) {
    const std::string root = fs::canonical(make_temp_dir("host_setdir")).string();
    fs::create_directories(root + "/a/b");
    write_file(root + "/plain", {1});
    ScopedWorkDir work("host_setdir_cwd");
    ASSERT_FALSE(work.dir.empty());
    // The relative paths below start from root/a/b, and the loop never changes the working
    // directory: "../b/./" leads to root/a/b and "..//.." to root.
    fs::current_path(root + "/a/b");
    struct Case {
        const char* path;
        bool ok;
        std::string dir_after;  // the directory in effect afterwards
    } cases[] = {
        {"../b/./", true, root + "/a/b/"},
        {"..//..", true, root + "/"},
        {"../../plain", false, root + "/"},
        {"../../missing", false, root + "/"},
        {"", true, ""},
    };
    // The order of the cases matters: the two refused paths must leave root, set by the case
    // before them, in effect. For the empty path only the result is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(gb_platform_set_persistence_dir(c.path), c.ok);
        if (c.dir_after.empty()) continue;
        EXPECT_EQ(persistent_path("Quorlin", ".sav"), c.dir_after + "Quorlin.sav");
    }
    // Leaves root before removing it, so that the process does not stand in a deleted directory.
    fs::current_path(work.dir);
    fs::remove_all(root);
}

TEST(HostFiles, LoadTakesOnlyAFileOfTheExactSize) {
    PersistenceDir d("host_load");
    // A missing file is not a rejection: nothing is printed and persistence_rejected stays 0. A
    // file that is there but unusable sets the flag, and the message says that automatic saves
    // will not overwrite it.
    struct Case {
        const char* name;
        bool rtc;
        int stored;           // bytes in the stored file; -1: no file
        const char* special;  // "dir": a directory in the way, "loop": a link to itself
        bool loaded;
        bool rejected;
        const char* line;  // expected on standard error, "" for silence
    } cases[] = {
        {"exact", false, 8192, nullptr, true, false, ""},
        {"missing", false, -1, nullptr, false, false, ""},
        {"one short", false, 8191, nullptr, false, true, "[TSRT] Rejected battery RAM '%s': expected exactly 8192 bytes"},
        {"one long", false, 8193, nullptr, false, true, "[TSRT] Rejected battery RAM '%s': expected exactly 8192 bytes"},
        {"empty clock", true, 0, nullptr, false, true, "[TSRT] Rejected RTC data '%s': expected exactly 40 bytes"},
        {"clock", true, 40, nullptr, true, false, ""},
        {"directory", false, -1, "dir", false, true, "[TSRT] Rejected battery RAM '%s': not a regular file"},
        {"link loop", true, -1, "loop", false, true, "[TSRT] Rejected RTC data '%s': Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t size = c.rtc ? 40 : 8192;
        const std::string path = d.path(c.rtc ? "Quorlin.rtc" : "Quorlin.sav");
        fs::remove_all(path);
        const std::vector<uint8_t> stored = pattern(c.stored < 0 ? 0 : size_t(c.stored), 3);
        if (c.stored >= 0) {
            ASSERT_TRUE(write_file(path, stored));
        }
        if (c.special && std::string(c.special) == "dir") fs::create_directory(path);
        // A link to itself cannot be resolved, so opening it fails with ELOOP, whose text the case
        // expects. remove_all deletes the link itself and does not follow it.
        if (c.special && std::string(c.special) == "loop") fs::create_symlink(path, path);

        GBContext ctx{};
        // Filled with 0xEE so that a refused load which had already written into the buffer would
        // show up below.
        std::vector<uint8_t> dst(size, 0xEE);
        testing::internal::CaptureStderr();
        const bool loaded = c.rtc ? sdl_load_rtc_data(&ctx, "Quorlin", dst.data(), size)
                                  : sdl_load_battery_ram(&ctx, "Quorlin", dst.data(), size);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(ctx.persistence_rejected, c.rejected ? 1 : 0);
        EXPECT_EQ(dst, c.loaded ? stored : std::vector<uint8_t>(size, 0xEE));
        if (*c.line) {
            // rfind with position 0 can match only at the start, so this tests that the output
            // begins with the line.
            EXPECT_EQ(err.rfind(with_path(c.line, path), 0), 0u) << err;
            EXPECT_NE(err.find("; automatic persistence overwrite suppressed\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // Loading must leave the stored file as it was, whether it was accepted or refused.
        if (c.stored >= 0) {
            EXPECT_EQ(read_file_bytes(path), stored);
        }
        fs::remove_all(path);
    }
}

TEST(HostFiles, StagedReplacementKeepsTheOldFileOnEveryFailure) {
    PersistenceDir d("host_stage");
    const std::string target = d.path("Quorlin.sav");
    // The fixed stage name of older versions: whatever stands there is
    // another program's, and stays.
    const std::string old_stage = target + ".tmp-v1";
    struct Case {
        const char* name;
        GBPersistenceTestTarget kind;
        const char* setup;  // what is in the way
        bool ok;
        const char* line;  // the start of the expected line; "" for silence
    } cases[] = {
        {"plain", battery_ram, "", true, ""},
        {"stale stage", rtc_data, "stale", true, ""},
        {"old stage name is a directory", battery_ram, "stage-dir", true, ""},
        {"target is a directory", battery_ram, "target-dir", false,
         "[TSRT] battery RAM transaction v1 could not atomically replace '%s': not a regular file; previous file "
         "retained\n"},
    };
    const std::vector<uint8_t> old_bytes = pattern(100, 1), new_bytes = pattern(4096, 9);
    const std::vector<uint8_t> stale = pattern(9000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are cleared so that each case meets only what its own setup puts there.
        fs::remove_all(target);
        fs::remove_all(old_stage);
        const std::string setup = c.setup;
        if (setup == "target-dir") {
            // The directory has something in it, so the later check also shows that it was not
            // emptied or replaced.
            fs::create_directories(target + "/kept");
        } else {
            ASSERT_TRUE(write_file(target, old_bytes));
        }
        if (setup == "stale") {
            ASSERT_TRUE(write_file(old_stage, stale));
        }
        if (setup == "stage-dir") fs::create_directory(old_stage);

        testing::internal::CaptureStderr();
        const bool ok = write_persistence_transaction(target.c_str(), new_bytes.data(), new_bytes.size(), c.kind);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok);
        if (*c.line) {
            EXPECT_EQ(err.rfind(with_path(c.line, target), 0), 0u) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        if (c.ok) {
            EXPECT_EQ(read_file_bytes(target), new_bytes);
        } else if (setup == "target-dir") {
            EXPECT_TRUE(fs::is_directory(target + "/kept"));
        } else {
            EXPECT_EQ(read_file_bytes(target), old_bytes);
        }
        // No stage of this save is left; what stood at the old name stays.
        EXPECT_EQ(names_containing(d.dir, ".tmp-v1-"), std::vector<std::string>{});
        // The old name ends in ".tmp-v1" with no dash, so the search for ".tmp-v1-" above does not
        // count it. Its contents are checked here instead.
        if (setup == "stale") {
            EXPECT_EQ(read_file_bytes(old_stage), stale);
        }
        if (setup == "stage-dir") {
            EXPECT_TRUE(fs::is_directory(old_stage));
        }
    }
}

TEST(HostFiles, FullDiskRejectsTheStagedWrite) {
    PersistenceDir d("host_full");
    const std::string target = d.path("Quorlin.rtc");
    const std::vector<uint8_t> old_bytes = pattern(100, 1), new_bytes = pattern(4096, 9);
    ASSERT_TRUE(write_file(target, old_bytes));
    // A file size limit holds for a whole process and would also hit the test runner, so a child
    // takes it. 1024 bytes are too few for the 4096 to be written. The child returns 1 if the save
    // succeeded, so status 0 below means that it was refused.
    const ProcessResult r = run_in_child(
        [&] {
            limit_file_size(1024);
            return write_persistence_transaction(target.c_str(), new_bytes.data(), new_bytes.size(), rtc_data) ? 1
                                                                                                                : 0;
        },
        20);
    EXPECT_EQ(r.status, 0);
    // The stage name goes on after the dash with a part the test does not know, so the message is
    // matched in pieces. The number of bytes written is left open too.
    const std::string start = "[TSRT] RTC data transaction v1 rejected staged write '" + target + ".tmp-v1-";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("' (expected 4096 bytes, wrote "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("); previous file retained\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file_bytes(target), old_bytes);
    // Searched without the dash: nothing was put at the old name in this test, so no such name may
    // remain at all.
    EXPECT_EQ(names_containing(d.dir, ".tmp-v1"), std::vector<std::string>{});
}

TEST(HostFiles, MissingDirectoryFailsAtTheStage) {
    PersistenceDir d("host_gone");
    // The directory "gone" is never made. The stage is created beside the target, so the save
    // already fails there, before a byte is written.
    const std::string target = d.path("gone/Quorlin.rtc");
    const uint8_t byte = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_persistence_transaction(target.c_str(), &byte, 1, rtc_data));
    const std::string err = testing::internal::GetCapturedStderr();
    // The stage's name is its own; the line names it.
    EXPECT_EQ(err.rfind("[TSRT] RTC data transaction v1 could not stage '" + target + ".tmp-v1-", 0), 0u) << err;
    const std::string end = "': No such file or directory; previous file retained\n";
    // The sizes are compared first: with a shorter err the subtraction would wrap around and
    // compare would throw out_of_range.
    EXPECT_TRUE(err.size() > end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0) << err;
}

namespace {

// A cartridge's own directory: every persistence file goes there, and it is
// made by the first save, not by a load.
TEST(HostFiles, ACartridgesOwnDirectoryHoldsItsFiles) {
    PersistenceDir d("host_subdir");
    // A name with a separator and the parent directory are both refused, so these cannot take the
    // files out of a single directory below the one that was set.
    EXPECT_FALSE(gb_platform_set_persistence_subdir("a/b"));
    EXPECT_FALSE(gb_platform_set_persistence_subdir(".."));
    ASSERT_TRUE(gb_platform_set_persistence_subdir("GAME-0123456789abcdef"));
    const std::string own = d.path("GAME-0123456789abcdef");
    EXPECT_EQ(persistent_path("Quorlin", ".sav"), own + "/Quorlin.sav");
    uint8_t byte = 0;
    EXPECT_FALSE(sdl_load_battery_ram(nullptr, "Quorlin", &byte, 1));
    EXPECT_FALSE(fs::exists(own)) << "a load made the directory";
    const uint8_t record[40] = {1};
    EXPECT_TRUE(sdl_save_rtc_data(nullptr, "Quorlin", record, sizeof record));
    EXPECT_EQ(read_file_bytes(own + "/Quorlin.rtc").size(), 40u);
    // Goes back to the directory itself. PersistenceDir's destructor does not make this call, so
    // the test has to undo its own setting.
    EXPECT_TRUE(gb_platform_set_persistence_subdir(nullptr));
    EXPECT_EQ(persistent_path("Quorlin", ".sav"), d.path("Quorlin.sav"));
}

}  // namespace
