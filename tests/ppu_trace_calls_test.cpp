// The picture processor's trace calls: which lines a traced line of the
// picture produces, in which order and with which reasons.
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#include "ppu_test_machine.h"
#include "support/process_runner.h"
#include "support/test_support.h"
#include "trace.h"

namespace {

// Traces into a temporary file for the life of the object.
struct TraceCapture {
    PpuMachine& m;
    FILE* file;
    char* saved_name;
    uint64_t saved_start, saved_end;
    // The trace switch needs a file name; a context created while the
    // capture lives opens it, so it lies in this process's own directory.
    static char* name() {
        static std::string path = make_temp_dir("ppu-trace") + "/ppu-trace-test";
        return path.data();
    }

    explicit TraceCapture(PpuMachine& machine) : m(machine), file(tmpfile()) {
        saved_name = tsrt_ppu_trace_filename;
        saved_start = tsrt_ppu_trace_start_frame;
        saved_end = tsrt_ppu_trace_end_frame;
        tsrt_ppu_trace_filename = name();
        tsrt_ppu_trace_start_frame = tsrt_ppu_trace_end_frame = 0;
        m.ctx->ppu_trace_file = file;
    }
    ~TraceCapture() {
        m.ctx->ppu_trace_file = nullptr;
        tsrt_ppu_trace_filename = saved_name;
        tsrt_ppu_trace_start_frame = saved_start;
        tsrt_ppu_trace_end_frame = saved_end;
        if (file) fclose(file);
    }
    // Tag and reason of every line written so far ("[OAM]" lines omitted).
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        fflush(file);
        rewind(file);
        char buf[512];
        while (fgets(buf, sizeof buf, file)) {
            std::string line(buf);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            const std::string tag = line.substr(0, line.find(' '));
            if (tag == "[OAM]") continue;
            const size_t r = line.find("reason=");
            out.push_back(r == std::string::npos ? tag
                                                 : tag + " " + line.substr(r + 7, line.find(' ', r) - (r + 7)));
        }
        return out;
    }
};

TEST(PpuTraceCalls, OneLineOfThePicture) {
    // The second machine below is created while a capture lives and opens
    // the trace file by name: nothing of it lands in the working directory.
    ScopedWorkDir cwd("ppu-trace-cwd");
    ASSERT_FALSE(cwd.dir.empty());
    PpuMachine m;
    m.write(0xFF45, 6);
    m.to_frame_start();
    m.to_line(5);
    m.tick(455);  // to the early LY step of line 5
    TraceCapture t(m);
    m.tick(1 + 455);
    const std::vector<std::string> want = {
        "[STAT-CHECK] hblank->next", "[STAT-CHECK] oam-dot4",     "[STAT-REQ] oam-dot4",
        "[STAT-CHECK] oam->draw",    "[PPU-LINE]",                "[STAT-CHECK] draw->hblank",
        "[STAT-CHECK] oam-irq-early",
    };
    // STAT-REQ only with the LY=LYC source enabled; first without it.
    std::vector<std::string> without = want;
    without.erase(without.begin() + 2);
    EXPECT_EQ(t.lines(), without);

    PpuMachine n;
    n.write(0xFF45, 6);
    n.write(0xFF41, 0x40);
    n.to_frame_start();
    n.to_line(5);
    n.tick(455);
    TraceCapture u(n);
    n.tick(1 + 455);
    EXPECT_EQ(u.lines(), want);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.dir));
}

TEST(PpuTraceCalls, LineZeroSnapshotAndRegisterWrites) {
    PpuMachine m;
    m.to_frame_start();
    TraceCapture t(m);
    m.tick(300);
    m.write(0xFF44, 0x12);
    m.write(0xFF40, 0x11);
    const std::vector<std::string> want = {
        "[STAT-CHECK] oam->draw", "[OAM-SNAPSHOT] scanline-0", "[PPU-LINE]", "[STAT-CHECK] draw->hblank",
        "[PPU-WRITE]",            "[PPU-WRITE]",
    };
    EXPECT_EQ(t.lines(), want);
}

TEST(PpuTraceCalls, StartupAndVBlankReasons) {
    PpuMachine m(0);
    m.to_frame_start();
    m.write(0xFF40, 0x11);
    TraceCapture t(m);
    m.write(0xFF40, 0x91);
    m.tick(452 + 4);  // the startup line and the start of line 1
    std::vector<std::string> got = t.lines();
    const std::vector<std::string> want = {
        "[STAT-CHECK] lcd-enable-lyc", "[PPU-WRITE]",    "[STAT-CHECK] lcd-startup-draw", "[OAM-SNAPSHOT] scanline-0", "[PPU-LINE]",
        "[STAT-CHECK] draw->hblank",   "[STAT-CHECK] lcd-startup-line1", "[STAT-CHECK] oam-irq-early",
        "[STAT-CHECK] oam-dot4",
    };
    EXPECT_EQ(got, want);

    PpuMachine d(0), c(1);
    for (PpuMachine* x : {&d, &c}) {
        x->to_frame_start();
        x->to_line(143);
        x->tick(300);
    }
    TraceCapture td(d), tc(c);
    d.tick(156 + 10 * 456);
    c.tick(156 + 10 * 456);
    auto count = [](const std::vector<std::string>& v, const std::string& s) {
        return std::count(v.begin(), v.end(), s);
    };
    const auto dl = td.lines(), cl = tc.lines();
    EXPECT_EQ(count(dl, "[STAT-CHECK] vblank-oam-dmg-end"), 1);
    EXPECT_EQ(count(cl, "[STAT-CHECK] vblank-oam-dmg-end"), 0);
    EXPECT_EQ(count(cl, "[STAT-CHECK] vblank-oam-cgb-early"), 1);
    EXPECT_EQ(count(dl, "[STAT-CHECK] ly153-dot4"), 1);
    EXPECT_EQ(count(dl, "[STAT-CHECK] vblank->next"), 10);
}

}  // namespace
