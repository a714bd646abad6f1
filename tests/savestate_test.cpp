/*
 * Tests saving and loading directly on a context: where each field lands in the core record, the
 * round trip through a file, and the refusal of files that don't fit. Machine builds a context
 * from a bare ROM image, scribble fills it with values that depend on a seed, and snapshot
 * flattens it into bytes, so a test can compare the state before and after a call. The refusal
 * cases damage one good file at fixed offsets and so rely on the layout that the core record test
 * pins down. Results are also judged by the exact text printed, which is why calls sit between
 * gtest's capture functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio.h"
#include "dispatch.h"
#include "memory_bus.h"
#include "ppu.h"
#include "savestate.h"
#include "support/process_runner.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A 32 KiB image with just the header bytes the tests need: cartridge type, ROM size code 0, which
// matches 0x8000 bytes, and RAM size code. It holds no program, since these tests don't run the
// processor.
std::vector<uint8_t> make_rom(uint8_t type, uint8_t ram_code, uint8_t fill) {
    std::vector<uint8_t> rom(0x8000, fill);
    rom[0x147] = type;
    rom[0x148] = 0;
    rom[0x149] = ram_code;
    memcpy(&rom[0x134], "STATETEST", 9);
    return rom;
}

// The unnamed namespace keeps this type apart from the Machine of the slot tests. Audio can be
// turned off to get a context without a sound record, and reserved_value is 100 so that a
// different value from a loaded state stands out. The context is destroyed before the ROM bytes it
// was set up with.
struct Machine {
    GBContext* ctx = nullptr;
    std::vector<uint8_t> rom;
    explicit Machine(std::vector<uint8_t> image, bool audio = true) : rom(std::move(image)) {
        GBConfig config{};
        config.model = 0;
        config.audio_enabled = audio ? 1 : 0;
        config.serial_enabled = 1;
        config.reserved_value = 100;
        ctx = gb_context_create(&config);
        Quorlin_init(ctx, rom.data(), rom.size());
    }
    ~Machine() { gb_context_destroy(ctx); }
};

// Saves without letting the "Saved state" line into the test's output.
bool save_quietly(GBContext* ctx, const fs::path& file) {
    // gtest allows one capture of standard output at a time, so this must not be called while a
    // test is already capturing it.
    testing::internal::CaptureStdout();
    const bool saved = gb_context_save_state_file(ctx, file.c_str());
    testing::internal::GetCapturedStdout();
    return saved;
}

// Everything a load may change, to prove a refusal changed nothing.
std::vector<uint8_t> snapshot(const GBContext* ctx) {
    GBCoreState core;
    tsrt_capture_core_state(ctx, &core);
    std::vector<uint8_t> out(sizeof core.bytes);
    memcpy(out.data(), core.bytes, sizeof core.bytes);
    auto add = [&](const void* p, size_t n) {
        // A cartridge without RAM has no buffer to add. Its absence also makes the result shorter,
        // so two snapshots are equal only if the same regions exist.
        if (!p) return;
        size_t at = out.size();
        out.resize(at + n);
        memcpy(out.data() + at, p, n);
    };
    add(ctx->eram, ctx->eram_size);
    add(ctx->wram, 0x8000);
    add(ctx->vram, 0x4000);
    add(ctx->oam, 160);
    add(ctx->hram, 127);
    add(ctx->io, 129);
    if (ctx->ppu) add(ctx->ppu, ppu_record_size());
    return out;
}

// The seed is added or XORed into each memory byte, so two different seeds leave no byte of these
// regions the same, and a load that skips one shows up. The factors 7, 3, 1 and 5 give regions
// different patterns, which would reveal two of them being swapped.
void scribble(GBContext* ctx, uint8_t seed) {
    for (int i = 0; i < 0x8000; i++) ctx->wram[i] = uint8_t(i * 7 + seed);
    for (int i = 0; i < 0x4000; i++) ctx->vram[i] = uint8_t(i * 3 + seed);
    for (int i = 0; i < 160; i++) ctx->oam[i] = uint8_t(i + seed);
    for (int i = 0; i < 127; i++) ctx->hram[i] = uint8_t(i ^ seed);
    if (ctx->eram)
        for (uint64_t i = 0; i < ctx->eram_size; i++) ctx->eram[i] = uint8_t(i * 5 + seed);
    ctx->a = seed;
    ctx->pc = uint16_t(0x1234 + seed);
    ctx->div_counter = uint16_t(0xBEEF + seed);
    // Needs more than 32 bits, so a counter cut to 32 bits on the way through the file would be
    // noticed.
    ctx->total_cycles = 0x123456789ull + seed;
    ctx->hotspots[3].used = 1;
    ctx->hotspots[3].entries = 99 + seed;
    // Must stay within 1 to 7, because a load refuses other work RAM banks.
    ctx->wram_bank = 3;
}

// Gives each test its own directory. If it cannot be made, the fatal assertion in SetUp keeps the
// test body from running.
class SavestateTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = make_temp_dir("savestate");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

// Fixes the byte offsets of the core record, which saved files depend on: moving a field would
// make older files load wrong values. Most fields get a value of their own, often with differing
// bytes, so swapped fields or a wrong width are seen.
TEST_F(SavestateTest, CoreStateFieldsLandAtTheirOffsets) {
    Machine m(make_rom(0x00, 0, 0));
    GBContext* ctx = m.ctx;
    ctx->f = 0x11; ctx->h = 0x88; ctx->sp = 0xA1B2; ctx->pc = 0xC3D4;
    ctx->cgb_system_cycle_remainder = 1;
    // 0x1FF needs nine bits, so this bank number only survives if both bytes are stored.
    ctx->rom_bank = 0x1FF; ctx->rtc_reg = 0x0C; ctx->last_joypad = 0x5A;
    ctx->last_fallback_bank = 0x0102; ctx->frame_last_fallback_address = 0x0304;
    ctx->div_counter = 0xABCD; ctx->tima_reload_state = int8_t(0x83);
    ctx->dma.cycles_remaining = 0x0280; ctx->hdma.dest = 0x9ABC; ctx->in_deferred_tick = 1;
    ctx->serial_cycles_remaining = 0x01020304; ctx->rtc.latch_state = 1; ctx->rtc.last_time = 0x1122334455667788ull;
    ctx->rtc.active = 1; ctx->cycles = 0xDEADBEEF; ctx->run_start_cycles = 0x0BADF00D;
    ctx->last_lcd_off_span = 0x77; ctx->total_lcd_spans = 0x99; ctx->frame_fallbacks = 0x42;
    ctx->frame_interpreter_cycles = 0x5555; ctx->coverage_gap.address = 0x4321;
    ctx->hotspots[15].last_frame = 0xFEEDull; ctx->completed_frames = 0x0102030405060708ull;
    GBCoreState core;
    tsrt_capture_core_state(ctx, &core);
    auto u8 = [&](size_t o) { return core.bytes[o]; };
    // Puts the low byte first, while the wider readers below copy in the host's order.
    auto u16 = [&](size_t o) { return uint16_t(core.bytes[o] | core.bytes[o + 1] << 8); };
    auto u32 = [&](size_t o) { uint32_t v; memcpy(&v, core.bytes + o, 4); return v; };
    auto u64 = [&](size_t o) { uint64_t v; memcpy(&v, core.bytes + o, 8); return v; };
    EXPECT_EQ(u8(0x000), 0x11);
    EXPECT_EQ(u8(0x007), 0x88);
    EXPECT_EQ(u16(0x008), 0xA1B2);
    EXPECT_EQ(u16(0x00A), 0xC3D4);
    EXPECT_EQ(u8(0x018), 1);
    // The blocks follow each other without a gap: 0x20 + 256 = 0x120, where the save identity
    // starts, and 0x120 + 64 = 0x160, where the bank fields start.
    EXPECT_EQ(0, memcmp(core.bytes + 0x20, &ctx->config, 256));
    EXPECT_EQ(0, memcmp(core.bytes + 0x120, ctx->save_id, 64));
    EXPECT_EQ(u16(0x160), 0x1FF);
    EXPECT_EQ(u8(0x16C), 0x0C);
    EXPECT_EQ(u8(0x16D), 0x5A);
    EXPECT_EQ(u16(0x170), 0x0102);
    EXPECT_EQ(u16(0x17E), 0x0304);
    EXPECT_EQ(u16(0x180), 0xABCD);
    EXPECT_EQ(u8(0x182), 0x83);
    EXPECT_EQ(u16(0x18A), 0x0280);
    EXPECT_EQ(u16(0x190), 0x9ABC);
    EXPECT_EQ(u8(0x198), 1);
    EXPECT_EQ(u32(0x1A0), 0x01020304u);
    EXPECT_EQ(u8(0x1B2), 1);
    EXPECT_EQ(u64(0x1B8), 0x1122334455667788ull);
    EXPECT_EQ(u8(0x1C0), 1);
    EXPECT_EQ(u32(0x1C8), 0xDEADBEEFu);
    EXPECT_EQ(u32(0x1E4), 0x0BADF00Du);
    EXPECT_EQ(u32(0x200), 0x77u);
    EXPECT_EQ(u64(0x218), 0x99u);
    EXPECT_EQ(u32(0x220), 0x42u);
    EXPECT_EQ(u64(0x250), 0x5555u);
    EXPECT_EQ(u16(0x258), 0x4321);
    // The entries are 40 bytes each, so the last of 16 ends at 0x260 + 640 = 0x4E0, exactly where
    // completed_frames begins. Its 8 bytes end the record at 0x4E8, the 1256 bytes counted in the
    // file size.
    EXPECT_EQ(u64(0x260 + 15 * 40 + 32), 0xFEEDu);
    EXPECT_EQ(u64(0x4E0), 0x0102030405060708ull);
    // Padding between fields stays zero.
    EXPECT_EQ(u8(0x019), 0);
    EXPECT_EQ(u8(0x16F), 0);
    EXPECT_EQ(u8(0x25A), 0);
}

// The cartridge type and RAM code give this machine cartridge RAM, so that the optional region is
// covered too. Seed 9 is saved, seed 77 overwrites it, and the load must bring seed 9 back.
TEST_F(SavestateTest, SaveThenLoadRestoresEverything) {
    Machine m(make_rom(0x03, 0x02, 0));
    scribble(m.ctx, 9);
    fs::path file = dir / "a.state";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TSRT] Saved state to " + file.string() + "\n");
    std::vector<uint8_t> saved = snapshot(m.ctx);

    // The parts in file order: header, core record, cartridge RAM, work RAM, video RAM, object
    // memory, high RAM and I/O registers, then the picture and sound records if they exist. The
    // refusal test computes its offsets from the same sequence.
    size_t expected = 56 + 1256 + m.ctx->eram_size + 0x8000 + 0x4000 + 160 + 127 + 129 +
                      (m.ctx->ppu ? ppu_record_size() : 0) + (m.ctx->apu ? gb_audio_state_size() : 0);
    EXPECT_EQ(fs::file_size(file), expected);
    // A save is staged under a temporary name, and none of that may remain after success.
    EXPECT_EQ(names_containing(dir.string(), ".tmp"), std::vector<std::string>{});

    scribble(m.ctx, 77);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_state_file(m.ctx, file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TSRT] Loaded state from " + file.string() + "\n");
    EXPECT_EQ(snapshot(m.ctx), saved);
    // Sound timing starts afresh at the load. Its reference equals the restored divider, 0xBEEF +
    // 9 = 0xBEF8, and no cycles from before the load are still owed.
    EXPECT_EQ(m.ctx->audio_span_div_counter, m.ctx->div_counter);
    EXPECT_EQ(m.ctx->audio_pending_cycles, 0u);
}

// These calls return false without printing, unlike a failure on a real path.
TEST_F(SavestateTest, MissingPathOrContextDoesNothing) {
    Machine m(make_rom(0x00, 0, 0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_state_file(m.ctx, ""));
    EXPECT_FALSE(gb_context_save_state_file(m.ctx, nullptr));
    EXPECT_FALSE(gb_context_load_state_file(m.ctx, ""));
    EXPECT_FALSE(gb_context_save_state_file(nullptr, "x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The message must name the path the caller asked for, not a temporary name.
TEST_F(SavestateTest, SaveIntoMissingDirectoryFails) {
    Machine m(make_rom(0x00, 0, 0));
    fs::path file = dir / "nope" / "a.state";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_state_file(m.ctx, file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TSRT] Failed to open savestate for writing: " + file.string() + "\n");
}

// The new state is written beside the old file and takes its place only when complete, so a save
// that breaks off must leave the old bytes and no temporary file.
TEST_F(SavestateTest, FailedSaveKeepsThePreviousFile) {
    Machine m(make_rom(0x00, 0, 0));
    fs::path file = dir / "a.state";
    ASSERT_TRUE(save_quietly(m.ctx, file));
    std::vector<uint8_t> before = read_file_bytes(file);
    // A disk that fills up part-way through the stage makes the save fail.
    scribble(m.ctx, 5);
    // The size limit applies to a whole process, so it is set in a child to leave the other tests
    // alone. The child returns 0 when the save fails, which makes status 0 the expected result.
    const ProcessResult r = run_in_child(
        [&] {
            // Work RAM alone takes 32768 bytes, so writing starts well and then stops part-way.
            limit_file_size(4096);
            return gb_context_save_state_file(m.ctx, file.c_str()) ? 1 : 0;
        },
        20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[TSRT] Failed to write savestate: " + file.string() + "\n");
    EXPECT_EQ(read_file_bytes(file), before);
    EXPECT_EQ(names_containing(dir.string(), ".tmp"), std::vector<std::string>{});
    // A directory where the target is cannot be replaced.
    const fs::path in_the_way = dir / "b.state";
    fs::create_directory(in_the_way);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_state_file(m.ctx, in_the_way.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TSRT] Failed to open savestate for writing: " + in_the_way.string() + "\n");
    EXPECT_TRUE(fs::is_directory(in_the_way));
}

// One way to damage a good file and the message it must cause. The function edits the bytes in
// place and may also shorten them.
struct Refusal {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    const char* message;  // text before the path; empty for a silent refusal
};

// Loading is all or nothing: whatever is wrong, and however far into the file it is, the context
// must keep every byte that snapshot sees.
TEST_F(SavestateTest, MalformedFilesAreRefusedAndChangeNothing) {
    Machine m(make_rom(0x03, 0x02, 0));
    scribble(m.ctx, 1);
    fs::path good = dir / "good.state";
    ASSERT_TRUE(save_quietly(m.ctx, good));
    const std::vector<uint8_t> image = read_file_bytes(good);
    const size_t core = 56;
    auto put32 = [](std::vector<uint8_t>& d, size_t off, uint32_t v) { memcpy(&d[off], &v, 4); };
    // With 8 KiB of cartridge RAM, work RAM starts at 56 + 1256 + 8192 = 9504 and the picture
    // record at 9504 + 32768 + 16384 + 416 = 59072.
    const size_t wram_off = 56 + 1256 + m.ctx->eram_size;
    const size_t ppu_off = wram_off + 0x8000 + 0x4000 + 160 + 127 + 129;
    const size_t apu_off = ppu_off + ppu_record_size();
    // Without a sound record apu_off would be the end of the file, and the sound cases would write
    // past the vector.
    ASSERT_NE(m.ctx->apu, nullptr);

    const Refusal cases[] = {
        {"truncated header", [](auto& d) { d.resize(40); }, "Failed to read savestate header: "},
        {"wrong magic", [](auto& d) { d[0] = 'X'; }, "Savestate has invalid magic: "},
        {"other rom", [](auto& d) { d[8] ^= 1; }, "Savestate ROM mismatch for "},
        {"other rom size", [&](auto& d) { put32(d, 16, 0x10000); }, "Savestate ROM mismatch for "},
        {"eram size", [&](auto& d) { put32(d, 20, 0x4000); }, "Savestate memory layout mismatch for "},
        {"wram size", [&](auto& d) { put32(d, 24, 0x2000); }, "Savestate memory layout mismatch for "},
        {"io size", [&](auto& d) { put32(d, 40, 128); }, "Savestate memory layout mismatch for "},
        {"ppu size", [&](auto& d) { put32(d, 44, 12); }, "Savestate PPU layout mismatch for "},
        {"apu size", [&](auto& d) { put32(d, 48, 191); }, "Savestate APU layout mismatch for "},
        {"short core", [&](auto& d) { d.resize(core + 100); }, ""},
        {"cut in work RAM", [&](auto& d) { d.resize(wram_off + 100); }, "Failed to load savestate data: "},
        {"wram bank 0", [&](auto& d) { d[core + 0x163] = 0; }, "Savestate has out-of-range state (wram_bank): "},
        {"wram bank 8", [&](auto& d) { d[core + 0x163] = 8; }, "Savestate has out-of-range state (wram_bank): "},
        {"vram bank 2", [&](auto& d) { d[core + 0x164] = 2; }, "Savestate has out-of-range state (vram_bank): "},
        {"ram bank past any controller", [&](auto& d) { d[core + 0x162] = 16; },
         "Savestate has out-of-range state (ram_bank): "},
        {"dma progress", [&](auto& d) { d[core + 0x188] = 161; }, "Savestate has out-of-range state (dma.progress): "},
        {"dma cycles", [&](auto& d) { d[core + 0x18A] = 0xFF; d[core + 0x18B] = 0xFF; },
         "Savestate has out-of-range state (dma.cycles_remaining): "},
        {"dma delay", [&](auto& d) { d[core + 0x18C] = 200; }, "Savestate has out-of-range state (dma.start_delay): "},
        {"hdma blocks", [&](auto& d) { d[core + 0x192] = 129; },
         "Savestate has out-of-range state (hdma.blocks_remaining): "},
        {"dma pending without delay", [&](auto& d) { d[core + 0x185] = 1; d[core + 0x18C] = 0; },
         "Savestate has out-of-range state (dma.pending): "},
        {"hdma active without HBlank mode", [&](auto& d) { d[core + 0x192] = 4; d[core + 0x193] = 1; d[core + 0x194] = 0; },
         "Savestate has out-of-range state (hdma.active): "},
        {"hdma active without blocks", [&](auto& d) { d[core + 0x192] = 0; d[core + 0x193] = 1; d[core + 0x194] = 1; },
         "Savestate has out-of-range state (hdma.active): "},
        {"clock cycles past a second", [&](auto& d) { d[core + 0x1B8 + 7] = 0x80; },
         "Savestate has out-of-range state (rtc.last_time): "},
        {"picture processor far behind", [&](auto& d) { d[core + 0x1DC + 3] ^= 0x80; },
         "Savestate has out-of-range state (last_sync_cycles): "},
        {"other bank controller", [&](auto& d) { d[core + 0x165] = 0x13; },
         "Savestate has out-of-range state (mbc_type): "},
        {"ppu mode", [&](auto& d) { d[ppu_off + 28] = 4; }, "Savestate has out-of-range state (ppu.mode): "},
        {"ppu line", [&](auto& d) { d[ppu_off + 5] = 154; }, "Savestate has out-of-range state (ppu.line_counter): "},
        {"ppu objects", [&](auto& d) { d[ppu_off + 48] = 11; }, "Savestate has out-of-range state (ppu.sprites): "},
        {"ppu object index", [&](auto& d) { d[ppu_off + 48] = 1; d[ppu_off + 49] = 40; },
         "Savestate has out-of-range state (ppu.sprites): "},
        {"apu duty", [&](auto& d) { d[apu_off + 40] = 8; },
         "Savestate has out-of-range state (apu.ch1_duty_position): "},
        {"apu phase", [&](auto& d) { d[apu_off + 168 + 2] = 0x40; },
         "Savestate has out-of-range state (apu.sample_phase): "},
        {"timer state", [&](auto& d) { d[core + 0x182] = 0x40; },
         "Savestate has out-of-range state (tima_reload_state): "},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that damage does not add up.
        std::vector<uint8_t> bad = image;
        c.corrupt(bad);
        fs::path file = dir / "bad.state";
        write_file(file, bad);
        // The file holds seed 1 and the machine now seed 2, so even a partly applied load would
        // change the snapshot.
        scribble(m.ctx, 2);
        std::vector<uint8_t> before = snapshot(m.ctx);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_load_state_file(m.ctx, file.c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        // An empty message means that just the refusal is checked, not what was printed.
        if (*c.message) {
            EXPECT_EQ(err, std::string("[TSRT] ") + c.message + file.string() + "\n");
        }
        EXPECT_EQ(snapshot(m.ctx), before);
        EXPECT_EQ(read_file_bytes(file), bad);
    }
}

// The save identity also names the slot files, so taking it from the state would send later saves
// to the other program's files. The clock override belongs to how the program was started, and
// here it must stay off.
TEST_F(SavestateTest, ALoadKeepsTheRunningProgramsSaveIdentityAndClockOverride) {
    // A state saved by a run with another identity and "--rtc-unix-time".
    Machine saver(make_rom(0x10, 0x02, 0));
    gb_context_set_save_id(saver.ctx, "Elsewhere");
    saver.ctx->config.rtc_override = 1;
    saver.ctx->config.rtc_unix_time = 1000;
    saver.ctx->config.reserved_value = 55;
    fs::path file = dir / "host.state";
    ASSERT_TRUE(save_quietly(saver.ctx, file));

    Machine m(make_rom(0x10, 0x02, 0));
    gb_context_set_save_id(m.ctx, "Quorlin");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_state_file(m.ctx, file.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(m.ctx->save_id, "Quorlin");
    EXPECT_EQ(m.ctx->config.rtc_override, 0);
    EXPECT_EQ(m.ctx->config.rtc_unix_time, 0u);
    // The rest of the configuration is the state's.
    EXPECT_EQ(m.ctx->config.reserved_value, 55u);
}

// A game may select a RAM bank its cartridge does not have; its state loads.
TEST_F(SavestateTest, ARamBankPastTheCartridgesRamStillLoads) {
    // The limit is what a bank controller can select, not what this cartridge has: bank 1 is
    // accepted with a single bank present, while the refusal test has 16 turned down.
    Machine m(make_rom(0x03, 0x02, 0));  // MBC1 with one 8 KiB bank
    gb_write8(m.ctx, 0x6000, 1);          // RAM banking mode
    gb_write8(m.ctx, 0x4000, 1);          // bank 1
    // Makes sure the two writes really selected the bank, without which the load would prove
    // nothing.
    ASSERT_EQ(m.ctx->ram_bank, 1);
    fs::path file = dir / "bank.state";
    ASSERT_TRUE(save_quietly(m.ctx, file));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_load_state_file(m.ctx, file.c_str()));
    testing::internal::GetCapturedStdout();
}

TEST_F(SavestateTest, VersionMismatchNamesBothVersions) {
    Machine m(make_rom(0x00, 0, 0));
    fs::path file = dir / "v.state";
    ASSERT_TRUE(save_quietly(m.ctx, file));
    std::vector<uint8_t> d = read_file_bytes(file);
    // The version follows the four magic bytes, and changing its low byte from 9 to 8 makes the
    // file one version older.
    d[4] = 8;
    write_file(file, d);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_load_state_file(m.ctx, file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TSRT] Savestate version mismatch for " + file.string() + " (got 8, expected 9)\n");
}

TEST_F(SavestateTest, ReservedFieldAndTrailingBytesAreAccepted) {
    Machine m(make_rom(0x00, 0, 0));
    fs::path file = dir / "t.state";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, file.c_str()));
    std::vector<uint8_t> d = read_file_bytes(file);
    // Offset 52 lies in the last four of the 56 header bytes, and a value there is ignored. So are
    // the 1000 bytes after the last record, which means that a load does not require an exact file
    // size.
    d[52] = 0x77;
    d.insert(d.end(), 1000, 0xAB);
    write_file(file, d);
    EXPECT_TRUE(gb_context_load_state_file(m.ctx, file.c_str()));
    testing::internal::GetCapturedStdout();
}

// The sound record must be present on both sides or absent on both. Each direction is tried, since
// a surplus record in the file and a lacking one are different mistakes with the same message.
TEST_F(SavestateTest, AudioPresenceMustMatch) {
    Machine with(make_rom(0x00, 0, 0), true);
    Machine without(make_rom(0x00, 0, 0), false);
    // If even the machine with audio has no sound record, the two files would not differ in this
    // respect and there is nothing to test.
    if (!with.ctx->apu) GTEST_SKIP() << "sound processor record not allocated by this build";
    fs::path a = dir / "with.state", b = dir / "without.state";
    ASSERT_TRUE(save_quietly(with.ctx, a));
    ASSERT_TRUE(save_quietly(without.ctx, b));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_load_state_file(without.ctx, a.c_str()));
    EXPECT_FALSE(gb_context_load_state_file(with.ctx, b.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[TSRT] Savestate APU layout mismatch for " + a.string() +
                                                          "\n[TSRT] Savestate APU layout mismatch for " + b.string() +
                                                          "\n");
}
