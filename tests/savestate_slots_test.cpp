// The ten savestate slots: which file each slot is, the status line every
// operation leaves, and what a load brings back and resets in the front-end.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch.h"
#include "gb_context.h"
#include "platform_internal.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Points the process-wide persistence directory at a fresh temporary one and starts with an empty
// status line; the destructor undoes both, so no test sees another's files or messages. The path
// is made canonical because the tests compare whole path strings, and a symbolic link in the
// temporary path could make two spellings of one file differ.
struct SlotDir {
    std::string dir;
    explicit SlotDir(const std::string& tag) : dir(fs::canonical(make_temp_dir(tag)).string()) {
        EXPECT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));
        g_savestate_status.clear();
    }
    ~SlotDir() {
        gb_platform_set_persistence_dir(nullptr);
        g_savestate_status.clear();
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, which would end
        // the program if it left a destructor.
        fs::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Holds the ROM image and the context set up from it. The destructor body runs before the members
// go, so the bytes given to Quorlin_init outlive the context. It must not be copied, as each copy
// would destroy the same context.
struct Machine {
    std::vector<uint8_t> rom;
    GBContext* ctx = nullptr;
    explicit Machine(std::vector<uint8_t> image, const char* save_id = "Quorlin") : rom(std::move(image)) {
        GBConfig config{};
        config.model = 0;
        config.audio_enabled = 1;
        ctx = gb_context_create(&config);
        Quorlin_init(ctx, rom.data(), rom.size());
        // With a null save_id no identity is set here, which lets a test see the name taken from
        // the ROM title.
        if (save_id) gb_context_set_save_id(ctx, save_id);
    }
    ~Machine() { gb_context_destroy(ctx); }
};

// Clears all 16 title bytes before copying, so a shorter title is followed by zeros. The title may
// have at most 16 bytes. The program is a single jump to itself.
std::vector<uint8_t> titled_image(const std::vector<uint8_t>& title) {
    std::vector<uint8_t> rom = make_test_cartridge(0x00, {0x18, 0xFE});
    memset(&rom[0x134], 0, 16);
    memcpy(&rom[0x134], title.data(), title.size());
    return rom;
}

// Sound queued for the device: an id that is no device makes the output
// run, and a start threshold of the whole ring keeps it from starting.
struct QueuedSound {
    QueuedSound() {
        g_audio_device = 0x7FFFFFFF;
        g_audio_start_threshold = kAudioRingFrames;
        // Finding exactly 96 frames afterwards also requires that the ring was empty before. Tests
        // use this number to tell kept sound from dropped sound.
        for (int i = 0; i < 96; i++) on_audio_sample(nullptr, 1000, -1000);
        EXPECT_EQ(audio_ring_fill(), 96u);
    }
    ~QueuedSound() {
        // Takes the made-up id away again, so that later tests do not run as if a device were
        // open.
        g_audio_device = 0;
        reset_audio_output_buffer(false);
    }
};

std::string slot_path(const GBContext* ctx, int slot) {
    char buf[kPersistencePathSize];
    EXPECT_TRUE(sdl_get_savestate_path(buf, sizeof buf, ctx, slot));
    return buf;
}

}  // namespace

// Slots count from 0 and file names from 1, with slots out of range pulled to the nearest end: 12
// gives state10 and -3 gives state1. A save identity goes before the title, so the first machine
// is "Quorlin" although its title is ABC. Otherwise the title is used up to its first zero or
// unprintable byte, and "game" stands in when nothing is left or there is no context.
TEST(SavestateSlots, SlotFileNames) {
    SlotDir d("slots_names");
    Machine quorlin(titled_image({'A', 'B', 'C'}));
    Machine abc(titled_image({'A', 'B', 'C', 0x00, 'D'}), nullptr);
    Machine unprintable(titled_image({0x80, 'A', 'B'}), nullptr);
    Machine cut(titled_image({'X', 'Y', 0x7F, 'Z'}), nullptr);
    struct Case {
        const GBContext* ctx;
        int slot;
        const char* file;
    } cases[] = {
        {quorlin.ctx, 0, "Quorlin.state1"},  {quorlin.ctx, 9, "Quorlin.state10"},
        {quorlin.ctx, 12, "Quorlin.state10"}, {quorlin.ctx, -3, "Quorlin.state1"},
        {abc.ctx, 0, "ABC.state1"},           {abc.ctx, 9, "ABC.state10"},
        {unprintable.ctx, 4, "game.state5"},  {cut.ctx, 1, "XY.state2"},
        {nullptr, 2, "game.state3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " slot " + std::to_string(c.slot));
        EXPECT_EQ(slot_path(c.ctx, c.slot), d.path(c.file));
    }
}

// Unlike the file name, the number in the line is not limited to the ten slots: slot 12 reads as
// 13. An empty or null detail also drops the colon, and a null operation reads "Savestate". The
// text is cut at 511 characters, so after the 20 of "Load slot 1 failed: " 491 of the 600 letters
// remain.
TEST(SavestateSlots, StatusLine) {
    const std::string long_detail(600, 'p');
    struct Case {
        const char* operation;
        int slot;
        bool ok;
        const char* detail;
        std::string line;
    } cases[] = {
        {"Save", 0, true, "/x/Quorlin.state1", "Save slot 1 succeeded: /x/Quorlin.state1"},
        {"Load", 9, false, "/x/Quorlin.state10", "Load slot 10 failed: /x/Quorlin.state10"},
        {"Delete", 12, false, "", "Delete slot 13 failed"},
        {nullptr, 3, true, nullptr, "Savestate slot 4 succeeded"},
        {"Load", 0, false, long_detail.c_str(), ("Load slot 1 failed: " + long_detail).substr(0, 511)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        set_savestate_status(c.operation, c.slot, c.ok, c.detail);
        EXPECT_EQ(g_savestate_status, c.line);
    }
    // No SlotDir is in use here to clear the shared line.
    g_savestate_status.clear();
}

// The status must name the slot even when there is no machine, and the directory must stay empty,
// so the save is turned down before it creates a file.
TEST(SavestateSlots, WithoutAContextNothingIsTouched) {
    SlotDir d("slots_noctx");
    save_savestate_slot(nullptr, 2);
    EXPECT_EQ(g_savestate_status, "Save slot 3 failed: No active game context");
    load_savestate_slot(nullptr, 2);
    EXPECT_EQ(g_savestate_status, "Load slot 3 failed: No active game context");
    EXPECT_TRUE(fs::is_empty(d.dir));
}

// Changes the machine after saving, so that the values checked after the load can only have come
// from the file.
TEST(SavestateSlots, SaveThenLoadBringsTheMachineBack) {
    SlotDir d("slots_roundtrip");
    Machine m(make_test_cartridge(0x00, {0x18, 0xFE}));
    m.ctx->wram[0x123] = 0x42;
    m.ctx->completed_frames = 77;
    testing::internal::CaptureStdout();
    save_savestate_slot(m.ctx, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string file = d.path("Quorlin.state1");
    EXPECT_EQ(g_savestate_status, "Save slot 1 succeeded: " + file);
    EXPECT_EQ(out, "[TSRT] Saved state to " + file + "\n");
    ASSERT_TRUE(fs::exists(file));

    // The machine runs on, and a frame of its is kept for re-presenting.
    m.ctx->wram[0x123] = 0x99;
    m.ctx->completed_frames = 500;
    g_last_guest_framebuffer_valid = true;
    g_present_count = 612;
    QueuedSound sound;
    testing::internal::CaptureStdout();
    load_savestate_slot(m.ctx, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_savestate_status, "Load slot 1 succeeded: " + file);
    EXPECT_EQ(m.ctx->wram[0x123], 0x42);
    EXPECT_EQ(m.ctx->completed_frames, 77u);
    // The kept picture and the queued sound belong to the play that the load threw away, so both
    // are dropped. The present count follows the restored frame count and goes from 612 to 77.
    EXPECT_FALSE(g_last_guest_framebuffer_valid);
    EXPECT_EQ(g_present_count, 77u);
    EXPECT_EQ(audio_ring_fill(), 0u);
    g_present_count = 0;
}

// Each case fails at a different stage of loading, and after each one the machine, the kept
// picture, the present count and the queued sound must be as they were.
TEST(SavestateSlots, FailedLoadLeavesMachineAndFrontEndAlone) {
    SlotDir d("slots_failed");
    Machine m(make_test_cartridge(0x00, {0x18, 0xFE}));
    // A good slot 2 for cutting short, a file of another image in slot 3, a
    // directory in the way of slot 4; slot 10 does not exist.
    testing::internal::CaptureStdout();
    save_savestate_slot(m.ctx, 1);
    // Has the same save identity but another program, so its file gets the name m would use for
    // slot 3 while its ROM does not match.
    Machine other(make_test_cartridge(0x00, {0x00, 0x18, 0xFD}));
    save_savestate_slot(other.ctx, 2);
    testing::internal::GetCapturedStdout();
    std::vector<uint8_t> cut = read_file_bytes(d.path("Quorlin.state2"));
    // Half the file still holds the whole header, so loading gets as far as the data before it
    // runs out.
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(write_file(d.path("Quorlin.state2"), cut));
    fs::create_directory(d.path("Quorlin.state4"));

    struct Case {
        int slot;
        const char* file;
        const char* line;  // the savestate layer's line on standard error
    } cases[] = {
        {9, "Quorlin.state10", "[TSRT] Failed to open savestate for reading: "},
        {1, "Quorlin.state2", "[TSRT] Failed to load savestate data: "},
        {2, "Quorlin.state3", "[TSRT] Savestate ROM mismatch for "},
        {3, "Quorlin.state4", "[TSRT] Savestate is not a regular file: "},
    };
    // Lives across all the cases: the 96 frames are queued once, and a refusal that dropped them
    // would show at once.
    QueuedSound sound;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m.ctx->wram[0x10] = 0x37;
        m.ctx->completed_frames = 5;
        g_last_guest_framebuffer_valid = true;
        g_present_count = 9;
        testing::internal::CaptureStderr();
        load_savestate_slot(m.ctx, c.slot);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string path = d.path(c.file);
        // rfind from position 0 matches only at the start, so this compares the beginning of the
        // output and allows text after the path.
        EXPECT_EQ(err.rfind(std::string(c.line) + path, 0), 0u) << err;
        EXPECT_EQ(g_savestate_status, "Load slot " + std::to_string(c.slot + 1) + " failed: " + path);
        EXPECT_EQ(m.ctx->wram[0x10], 0x37);
        EXPECT_EQ(m.ctx->completed_frames, 5u);
        EXPECT_TRUE(g_last_guest_framebuffer_valid);
        EXPECT_EQ(g_present_count, 9u);
        EXPECT_EQ(audio_ring_fill(), 96u);
    }
    // These are globals and would carry over into the next test.
    g_last_guest_framebuffer_valid = false;
    g_present_count = 0;
    // The failed load must not have repaired, replaced or removed the cut file.
    EXPECT_EQ(read_file_bytes(d.path("Quorlin.state2")), cut);
}
