// Public processor test cartridges run through the interpreter alone (the
// interpreter-only program has no translated code). Each run is bounded in
// guest cycles; the cartridges are read from the shared directory and the
// tests skip when it is absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cartridge_harness.h"
#include "support/test_support.h"

namespace {

// Turns each row of a table into one test: the row's model and time bound become run options, the
// shared harness runs the file, and the returned record is judged. The checks on directory, file
// and machine core come first, because a missing one must end as a skip and not as a failure. A
// run that reaches its bound without a verdict shows up as not passed, while one that reported an
// error also sets failed, so the two outcomes can be told apart.
struct CartridgeCase {
    const char* name;   // test name
    const char* path;   // below the cartridge directory
    uint32_t model;     // 0 DMG, 1 CGB
    uint32_t seconds;   // bound in emulated seconds
};

// The Game Boy clock runs at 2^22 cycles a second. The 64-bit type makes the product with the
// 32-bit seconds a 64-bit one: 70 seconds give 293,601,280 cycles.
constexpr uint64_t kCyclesPerSecond = 4194304;

// Names become part of the test name, so they must be unique and hold just letters, digits and
// underscores.
const CartridgeCase kCases[] = {
    {"cpu_01_special", "blargg/cpu_instrs/individual/01-special.gb", 0, 10},
    {"cpu_02_interrupts", "blargg/cpu_instrs/individual/02-interrupts.gb", 0, 10},
    {"cpu_03_op_sp_hl", "blargg/cpu_instrs/individual/03-op sp,hl.gb", 0, 10},
    {"cpu_04_op_r_imm", "blargg/cpu_instrs/individual/04-op r,imm.gb", 0, 10},
    {"cpu_05_op_rp", "blargg/cpu_instrs/individual/05-op rp.gb", 0, 10},
    {"cpu_06_ld_r_r", "blargg/cpu_instrs/individual/06-ld r,r.gb", 0, 10},
    {"cpu_07_jr_jp_call_ret_rst", "blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", 0, 10},
    {"cpu_08_misc_instrs", "blargg/cpu_instrs/individual/08-misc instrs.gb", 0, 10},
    {"cpu_09_op_r_r", "blargg/cpu_instrs/individual/09-op r,r.gb", 0, 20},
    {"cpu_10_bit_ops", "blargg/cpu_instrs/individual/10-bit ops.gb", 0, 20},
    {"cpu_11_op_a_hl", "blargg/cpu_instrs/individual/11-op a,(hl).gb", 0, 30},
    {"cpu_instrs_all", "blargg/cpu_instrs/cpu_instrs.gb", 0, 70},
    {"instr_timing", "blargg/instr_timing/instr_timing.gb", 0, 10},
    {"mem_timing", "blargg/mem_timing/mem_timing.gb", 0, 10},
    {"mem_timing_2", "blargg/mem_timing-2/mem_timing.gb", 0, 10},
    {"halt_bug", "blargg/halt_bug.gb", 0, 10},
    {"interrupt_time_cgb", "blargg/interrupt_time/interrupt_time.gb", 1, 10},
};

class BlarggCartridge : public testing::TestWithParam<CartridgeCase> {};

TEST_P(BlarggCartridge, PassesThroughTheInterpreter) {
    const CartridgeCase& c = GetParam();
    std::string dir = gb_roms_dir();
    if (dir.empty()) GTEST_SKIP() << "test cartridges absent (no ../shared/roms and no GB_ROMS_DIR)";
    std::string path = dir + "/" + c.path;
    if (!std::filesystem::is_regular_file(path)) GTEST_SKIP() << "cartridge absent: " << path;
    if (!cartridge_machine_ready()) GTEST_SKIP() << "machine core (bus) not built yet";

    CartridgeRunOptions options;
    options.model = c.model;
    options.max_cycles = c.seconds * kCyclesPerSecond;
    CartridgeRun run = run_cartridge(path, options);
    // This has to be fatal: without a loaded cartridge the verdict flags below say nothing.
    ASSERT_TRUE(run.loaded) << run.error;
    EXPECT_TRUE(run.passed) << c.path << " did not pass within " << c.seconds << " emulated seconds ("
                            << run.cycles << " cycles); it reported:\n"
                            << run.text();
    EXPECT_FALSE(run.failed) << run.text();
}

INSTANTIATE_TEST_SUITE_P(Interpreter, BlarggCartridge, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CartridgeCase>& info) { return std::string(info.param.name); });

}  // namespace
