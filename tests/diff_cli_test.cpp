// Differential runs from the command line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/process_runner.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

}  // namespace

// Both contexts of a differential run would write the same trace files; only
// the translated-code context opens them, so the trace reads as one run's.
TEST(DifferentialRun, OnlyTheTranslatedContextWritesTraces) {
    const std::string dir = make_temp_dir("diff_traces");
    const std::string ppu = dir + "/ppu.txt", entries = dir + "/entries.txt";
    ProcessEnv env;
    env.set = {{"TSRT_PPU_TRACE", ppu}, {"TSRT_PPU_TRACE_FRAMES", "1"}};
    ProcessResult r = run_process(QUORLIN_DEMO_EXE,
                                  {"--rom", QUORLIN_DEMO_ROM, "--differential", "--differential-frames", "3",
                                   "--differential-log", "0", "--trace-entries", entries},
                                  env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "[TSRT] Tracing PPU state to "), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "[TSRT] Tracing entry points to "), 1u) << r.err;
    const std::string trace = slurp(ppu);
    EXPECT_EQ(count_of(trace, "[PPU-LINE] frame=1 "), 144u);
    EXPECT_EQ(slurp(entries).rfind("0:0100\n", 0), 0u);
}
