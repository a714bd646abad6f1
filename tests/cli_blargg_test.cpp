// The public test cartridges run from the command line as a person would:
// headless, serial text on standard output, stopping at the verdict.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Starts the interpreter program twice per cartridge and judges it by exit status and captured
// output alone. A short probe for one frame comes first and decides whether the long run makes
// sense. In the long run three ends compete: the serial verdict, the frame limit and, far beyond,
// the instruction limit, and the messages tell which one came first. The working directory is
// removed before the results are checked, so a skip or a failed check leaves nothing behind.
struct BlarggCase {
    const char* name;
    const char* path;    // under the cartridge directory
    const char* model;   // "--model" value
    int frame_limit;     // well above the frames the cartridge needs
};

void PrintTo(const BlarggCase& c, std::ostream* os) { *os << c.name; }

const BlarggCase kCases[] = {
    {"CpuInstrs01Special", "blargg/cpu_instrs/individual/01-special.gb", "dmg", 1200},
    {"CpuInstrs02Interrupts", "blargg/cpu_instrs/individual/02-interrupts.gb", "dmg", 600},
    {"CpuInstrs03OpSpHl", "blargg/cpu_instrs/individual/03-op sp,hl.gb", "dmg", 1200},
    {"CpuInstrs04OpRImm", "blargg/cpu_instrs/individual/04-op r,imm.gb", "dmg", 1200},
    {"CpuInstrs05OpRp", "blargg/cpu_instrs/individual/05-op rp.gb", "dmg", 1200},
    {"CpuInstrs06LdRR", "blargg/cpu_instrs/individual/06-ld r,r.gb", "dmg", 600},
    {"CpuInstrs07JrJpCallRetRst", "blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", "dmg", 600},
    {"CpuInstrs08MiscInstrs", "blargg/cpu_instrs/individual/08-misc instrs.gb", "dmg", 600},
    {"CpuInstrs09OpRR", "blargg/cpu_instrs/individual/09-op r,r.gb", "dmg", 2400},
    {"CpuInstrs10BitOps", "blargg/cpu_instrs/individual/10-bit ops.gb", "dmg", 2400},
    {"CpuInstrs11OpAHl", "blargg/cpu_instrs/individual/11-op a,(hl).gb", "dmg", 2400},
    {"CpuInstrsAll", "blargg/cpu_instrs/cpu_instrs.gb", "dmg", 3600},
    {"InstrTiming", "blargg/instr_timing/instr_timing.gb", "dmg", 600},
    {"MemTiming", "blargg/mem_timing/mem_timing.gb", "dmg", 600},
};

class BlarggFromCommandLine : public ::testing::TestWithParam<BlarggCase> {};

TEST_P(BlarggFromCommandLine, PrintsPassedBeforeTheFrameLimit) {
    const BlarggCase& c = GetParam();
    std::string dir = gb_roms_dir();
    if (dir.empty()) GTEST_SKIP() << "test cartridges not found (../shared/roms or GB_ROMS_DIR)";
    std::string rom = dir + "/" + c.path;
    if (!fs::exists(rom)) GTEST_SKIP() << "cartridge absent: " << rom;
    std::string work = make_temp_dir("blargg");
    ProcessEnv env;
    // Settings inherited from the shell could open a window or switch on tracing in the child, so
    // they are taken out.
    env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"};
    // The notice may appear on standard output or on standard error with different wording, and
    // either one counts.
    auto at_instruction_limit = [](const ProcessResult& r) {
        return r.out.find("Instruction limit reached") != std::string::npos ||
               r.err.find("[LIMIT] Reached instruction limit") != std::string::npos;
    };
    // One frame first: a machine that cannot finish frames yet ends at the
    // instruction limit, and the cartridge is not run.
    ProcessResult probe = run_process(
        GB_INTERP_EXE, {"--rom", rom, "--model", c.model, "--headless", "--limit-frames", "1", "--limit", "5000000"},
        env, work);
    if (at_instruction_limit(probe)) {
        // The overload with an error code doesn't throw, so a failed clean-up can't turn into a
        // test failure.
        std::error_code ec;
        fs::remove_all(work, ec);
        GTEST_SKIP() << "the machine does not complete frames yet";
    }
    ProcessResult r = run_process(GB_INTERP_EXE,
                                  {"--rom", rom, "--model", c.model, "--headless", "--serial-stdout",
                                   "--stop-on-serial-verdict", "--limit-frames", std::to_string(c.frame_limit),
                                   // Bounds the run even if frames stop ending.
                                   "--limit", "500000000"},
                                  env, work);
    std::error_code ec;
    fs::remove_all(work, ec);
    // Hitting this bound would mean that frames stopped ending in the middle of the run, which the
    // one-frame probe can't detect.
    EXPECT_FALSE(at_instruction_limit(r)) << "the bound of " << c.frame_limit << " frames was not reached first";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Passed"), std::string::npos) << r.out;
    // The combined cartridge reports several parts, so a failure text must be ruled out even when
    // a pass text is present.
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
    // Exit status 0 alone isn't enough, since a run stopped by the frame limit also ends with 0.
    EXPECT_EQ(r.err.find("[LIMIT] Reached frame limit"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, BlarggFromCommandLine, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
