// Scheduling inside a run: between events a tick only counts and the
// components catch up when looked at. Whole cartridges run the same with it
// as with every tick on the full path (which a set "--limit" forces).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "savestate.h"
#include "support/image_machine.h"
#include "support/test_support.h"
#include "tick.h"

namespace {

struct Outcome {
    std::vector<uint8_t> state;  // the savestate file at the end
    std::string serial;
    std::vector<std::pair<int16_t, int16_t>> samples;
};

Outcome run_cartridge(const std::vector<uint8_t>& rom, uint32_t model, uint32_t frames, bool every_tick_full,
                      const std::string& state_path) {
    Outcome out;
    const uint64_t saved_limit = tsrt_instruction_limit, saved_count = tsrt_instruction_count;
    if (every_tick_full) {
        tsrt_instruction_limit = ~0ull;
        tsrt_instruction_count = 0;
    }
    {
        ImageMachine m(rom, model, true);
        m.keep_samples = true;
        if (m.image_loaded(rom)) {
            m.run_frames(frames, [] { return false; });
            if (gb_context_save_state_file(m.ctx, state_path.c_str())) out.state = read_file_bytes(state_path);
            out.serial = m.serial;
            out.samples = m.samples;
        }
    }
    tsrt_instruction_limit = saved_limit;
    tsrt_instruction_count = saved_count;
    return out;
}

TEST(Scheduling, CartridgesRunAsWithEveryTickOnTheFullPath) {
    const std::string dir = gb_roms_dir();
    if (dir.empty()) GTEST_SKIP() << "test cartridges absent (no ../shared/roms and no GB_ROMS_DIR)";
    ScopedWorkDir work("scheduling");
    ASSERT_FALSE(work.dir.empty());
    // Timer, serial, interrupts, HALT, OAM DMA, sound, the OAM corruption, a
    // DMG game and a CGB game with HDMA and double speed.
    struct Case {
        const char* path;
        uint32_t model, frames;
    } cases[] = {
        {"blargg/instr_timing/instr_timing.gb", 0, 120},
        {"blargg/mem_timing/mem_timing.gb", 0, 120},
        {"blargg/cpu_instrs/individual/02-interrupts.gb", 0, 60},
        {"blargg/halt_bug.gb", 0, 60},
        {"blargg/interrupt_time/interrupt_time.gb", 1, 60},
        {"blargg/oam_bug/rom_singles/2-causes.gb", 0, 60},
        {"blargg/dmg_sound/rom_singles/01-registers.gb", 0, 60},
        {"games/tobu.gb", 0, 240},
        {"games/aevilia.gbc", 1, 240},
    };
    int ran = 0;
    for (const Case& k : cases) {
        const std::string path = dir + "/" + k.path;
        if (!std::filesystem::is_regular_file(path)) continue;
        SCOPED_TRACE(k.path);
        const std::vector<uint8_t> rom = read_file_bytes(path);
        const Outcome full = run_cartridge(rom, k.model, k.frames, true, (work.dir / "full.state").string());
        const Outcome scheduled = run_cartridge(rom, k.model, k.frames, false, (work.dir / "scheduled.state").string());
        ASSERT_FALSE(full.state.empty());
        EXPECT_TRUE(full.state == scheduled.state) << "savestates differ";
        EXPECT_EQ(full.serial, scheduled.serial);
        EXPECT_EQ(full.samples.size(), scheduled.samples.size());
        EXPECT_TRUE(full.samples == scheduled.samples) << "sound samples differ";
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "none of the cartridges present";
}

}  // namespace
