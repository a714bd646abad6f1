// Entry-point trace, picture-processor trace writers and configuration, LCD
// transition notes and the performance-counter report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ppu.h"
#include "ppu_trace.h"
#include "support/process_runner.h"
#include "support/test_support.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;

// Tests the trace output by setting up a context, calling the writers directly and comparing the
// exact text they leave in a file or on stderr. The trace file name, the frame window and the LCD
// logging switch are process-wide, while the open files and counters belong to a context. For this
// reason the fixtures put the globals back after each test, and a test that picks a new trace name
// closes the context's files before it opens them again.
class TraceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("trace");
        ctx_ = gb_context_create(nullptr);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        // The files are closed while the context still exists, since the context holds them. The
        // name and the logging switch are reset because they outlive it and would carry over into
        // the next test.
        tsrt_close_trace_files(ctx_);
        gb_context_destroy(ctx_);
        tsrt_set_trace_file(nullptr);
        tsrt_log_lcd_transitions = 0;
        std::error_code ec;
        // The error code overload does not throw, so a directory that cannot be removed does not
        // fail the test.
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
    GBContext* ctx_ = nullptr;
};

TEST_F(TraceFixture, SetTraceFileKeepsACopy) {
    std::string name = dir_ + "/entries.txt";
    const char* kept = tsrt_set_trace_file(name.c_str());
    ASSERT_NE(kept, nullptr);
    // Compares the pointers, not the text: the caller's string may go away while the name stays in
    // use.
    EXPECT_NE(kept, name.c_str());
    EXPECT_STREQ(kept, name.c_str());
    EXPECT_EQ(tsrt_trace_filename, kept);
    EXPECT_EQ(tsrt_set_trace_file(nullptr), nullptr);
    EXPECT_EQ(tsrt_trace_filename, nullptr);
}

TEST_F(TraceFixture, EntryLinesFormat) {
    std::string name = dir_ + "/entries.txt";
    tsrt_set_trace_file(name.c_str());
    tsrt_close_trace_files(ctx_);  // creation may have opened an older name
    testing::internal::CaptureStderr();
    tsrt_open_trace_files(ctx_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[TSRT] Tracing entry points to " + name + "\n");
    ASSERT_EQ(ctx_->trace_entries_enabled, 1);
    // The bank is printed in decimal and the address as four lower-case hex digits, so bank 12 at
    // 0xFF80 gives "12:ff80". The last row has the largest 16-bit bank and an address that is all
    // padding.
    struct { uint16_t bank, address; const char* line; } cases[] = {
        {0, 0x0150, "0:0150"}, {12, 0xFF80, "12:ff80"}, {5, 0x4A2F, "5:4a2f"}, {65535, 0x0000, "65535:0000"}};
    std::string want;
    for (auto c : cases) {
        tsrt_log_trace(ctx_, c.bank, c.address);
        want += std::string(c.line) + "\n";
    }
    tsrt_close_trace_files(ctx_);
    EXPECT_EQ(read_file_text(name), want);
    // Closed: nothing more is written.
    tsrt_log_trace(ctx_, 1, 1);
    EXPECT_EQ(read_file_text(name), want);
}

TEST_F(TraceFixture, UnopenableTraceIsSilentlyOff) {
    // The directory "missing" is never created, so the file cannot be opened for writing.
    std::string name = dir_ + "/missing/entries.txt";
    tsrt_set_trace_file(name.c_str());
    tsrt_close_trace_files(ctx_);
    testing::internal::CaptureStderr();
    tsrt_open_trace_files(ctx_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx_->trace_entries_enabled, 0);
    // Nothing is checked after this call; it shows that logging with the trace off returns
    // normally.
    tsrt_log_trace(ctx_, 0, 0x100);
}

TEST_F(TraceFixture, SecondLiveContextLeavesTheFileToTheFirst) {
    std::string name = dir_ + "/entries.txt";
    tsrt_set_trace_file(name.c_str());
    tsrt_close_trace_files(ctx_);
    testing::internal::CaptureStderr();
    tsrt_open_trace_files(ctx_);
    // Created while the first context holds the file open. The explicit close and open that follow
    // put the second context through the same steps as the first, and it must still end up without
    // the trace.
    GBContext* other = gb_context_create(nullptr);
    tsrt_close_trace_files(other);
    tsrt_open_trace_files(other);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(other->trace_entries_enabled, 0);
    tsrt_log_trace(ctx_, 1, 0x4000);
    tsrt_log_trace(other, 2, 0x4000);
    // Closing and destroying the second context must leave the first one's file intact: the line
    // logged for bank 1 is expected in it, and the one for bank 2 is not.
    tsrt_close_trace_files(other);
    gb_context_destroy(other);
    tsrt_close_trace_files(ctx_);
    EXPECT_EQ(read_file_text(name), "1:4000\n");
}

// The frame window of TSRT_PPU_TRACE_FRAMES.
struct WindowCase {
    const char* value;  // null: unset
    uint64_t start, end;
};

TEST(PpuTraceConfig, FrameWindowParsing) {
    // A single number sets both ends, and a side that is missing or not a number becomes 0. So
    // "7-x" gives 7 and 0, just like an open "7-", while "abc" gives 0 and 0, the same as no
    // setting.
    const WindowCase cases[] = {{nullptr, 0, 0}, {"", 0, 0},   {"12", 12, 12}, {"10-20", 10, 20},
                                {"5-", 5, 0},    {"-5", 0, 5}, {"abc", 0, 0},  {"7-x", 7, 0}};
    for (const WindowCase& c : cases) {
        // Each round leaves "99" in the variable, so the null case has to remove it rather than
        // leave it alone.
        if (c.value)
            setenv("TSRT_PPU_TRACE_FRAMES", c.value, 1);
        else
            unsetenv("TSRT_PPU_TRACE_FRAMES");
        setenv("TSRT_PPU_TRACE", "/tmp/unused-trace", 1);
        // Clearing the flag makes the next load read the environment again. The second load below
        // leaves the flag set, so it must keep the old window.
        tsrt_ppu_trace_config_loaded = 0;
        tsrt_load_ppu_trace_config();
        EXPECT_EQ(tsrt_ppu_trace_start_frame, c.start) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(tsrt_ppu_trace_end_frame, c.end) << (c.value ? c.value : "(unset)");
        EXPECT_STREQ(tsrt_ppu_trace_filename, "/tmp/unused-trace");
        // Read once per process: a change afterwards is not seen.
        setenv("TSRT_PPU_TRACE_FRAMES", "99", 1);
        tsrt_load_ppu_trace_config();
        EXPECT_EQ(tsrt_ppu_trace_start_frame, c.start);
    }
    // An empty path counts as no path, and the name becomes null.
    setenv("TSRT_PPU_TRACE", "", 1);
    tsrt_ppu_trace_config_loaded = 0;
    tsrt_load_ppu_trace_config();
    EXPECT_EQ(tsrt_ppu_trace_filename, nullptr);
    unsetenv("TSRT_PPU_TRACE");
    unsetenv("TSRT_PPU_TRACE_FRAMES");
    // Loads once more with both variables unset, so later tests in this process do not inherit the
    // path or the window.
    tsrt_ppu_trace_config_loaded = 0;
    tsrt_load_ppu_trace_config();
}

class PpuTraceWriters : public TraceFixture {
protected:
    void SetUp() override {
        // Must come first: it creates the directory and the context that the lines below use.
        TraceFixture::SetUp();
        path_ = dir_ + "/ppu.txt";
        saved_name_ = tsrt_ppu_trace_filename;
        // The global now points into the buffer of path_, so path_ must not change until TearDown
        // puts the saved pointer back.
        tsrt_ppu_trace_filename = const_cast<char*>(path_.c_str());
        tsrt_ppu_trace_start_frame = tsrt_ppu_trace_end_frame = 0;
        // Closes a file that the context may already hold, since the next line overwrites the only
        // pointer to it seen here.
        if (ctx_->ppu_trace_file) fclose(ctx_->ppu_trace_file);
        ctx_->ppu_trace_file = fopen(path_.c_str(), "w");
        ASSERT_NE(ctx_->ppu_trace_file, nullptr);
    }
    void TearDown() override {
        if (ctx_->ppu_trace_file) fclose(ctx_->ppu_trace_file);
        // Set to null because the base TearDown still closes trace files and destroys the context,
        // and must not find a pointer to a closed file.
        ctx_->ppu_trace_file = nullptr;
        tsrt_ppu_trace_filename = saved_name_;
        tsrt_ppu_trace_start_frame = tsrt_ppu_trace_end_frame = 0;
        TraceFixture::TearDown();
    }
    std::string text() {
        // Lines may still sit in the stream's buffer, and the read below goes through the path,
        // not the stream. The stream stays open, so a test can write and read in turns.
        fflush(ctx_->ppu_trace_file);
        return read_file_text(path_);
    }
    std::string path_;
    char* saved_name_ = nullptr;
};

TEST_F(PpuTraceWriters, LineFormats) {
    // Frames are numbered from 1, so the frame in progress is one more than the completed ones.
    ctx_->completed_frames = 6;  // frame 7
    ctx_->frame_cycles = 1234;
    ctx_->pc = 0x0150;  // bank 0 below 0x4000
    // The writers that take no line or mode read them from here: 0x45 gives ly=69 and the low two
    // bits of 0x83 give mode=3. The others print the 10 and the mode they are passed, so the
    // expected text shows which source each one uses.
    ctx_->io[0x44] = 0x45;
    ctx_->io[0x41] = 0x83;
    ctx_->io[0x0F] = 0xE2;
    ctx_->io[0x80] = 0x03;
    for (int i = 0; i < 160; ++i) ctx_->oam[i] = static_cast<uint8_t>(i);
    GBPpu* p = ctx_->ppu;
    // Without a picture processor object the scanline line takes both modes from the mode argument
    // and prints zeros for the dots and sprites. The expected text below has a version for each
    // case.
    if (p) {
        p->visible_mode = 3; p->irq_mode = 2; p->mode3_dots = 174; p->hblank_dots = 202; p->sprites = 4;
    }
    tsrt_log_ppu_scanline(ctx_, 10, 3, 0x91, 0x83, 1, 2, 7, 0, 0xE4, 0xD2, 0x1B, 9, 1);
    // The old and new values are equal, yet the write is still logged.
    tsrt_log_ppu_register_write(ctx_, 0xFF44, 0x0A, 0x0A, 10, 2);
    tsrt_log_stat_irq_check(ctx_, "mode2", 10, 2, 0xA2, 0x5, 0x4, 0x4, 0, 1);
    // A null reason is printed as "-".
    tsrt_log_stat_irq_check(ctx_, nullptr, 10, 2, 0xA2, 0x5, 0x4, 0x4, 1, 1);
    tsrt_log_stat_irq_request(ctx_, "lyc", 10, 2, 0xA6, 0x4, 0xE0, 0xE2);
    // The pc and sp in this line come from the arguments, so 0200 is expected although the
    // context's pc is 0150.
    tsrt_log_interrupt_service(ctx_, "VBLANK", 0x40, 0xE1, 0x01, 0x01, 0x0200, 0xFFFE);
    tsrt_log_vram_write(ctx_, 0x8000, 0xAB, 0, "mode-blocked");
    tsrt_log_oam_write(ctx_, 0xFE00, 0x12, 1, "cpu");
    tsrt_log_dma_start(ctx_, 0xC1);
    tsrt_log_oam_snapshot(ctx_, "scanline-0");
    std::string want;
    want += p ? "[PPU-LINE] frame=7 cyc=1234 ly=10 mode=3 visible_mode=3 irq_mode=2 mode3_dots=174 hblank_dots=202 "
                "sprites=4 "
              : "[PPU-LINE] frame=7 cyc=1234 ly=10 mode=3 visible_mode=3 irq_mode=3 mode3_dots=0 hblank_dots=0 "
                "sprites=0 ";
    want += "lcdc=91 stat=83 scx=1 scy=2 wx=7 wy=0 bgp=E4 obp0=D2 obp1=1B window_line=9 window_triggered=1\n";
    want += "[PPU-WRITE] frame=7 cyc=1234 ly=10 mode=2 addr=FF44 old=0A new=0A\n";
    want += "[STAT-CHECK] frame=7 cyc=1234 pc=0150 bank=0 ly=10 mode=2 stat=A2 if=E2 ie=03 reason=mode2 state=5 "
            "enable=4 active=4 prev=0 line=1\n";
    want += "[STAT-CHECK] frame=7 cyc=1234 pc=0150 bank=0 ly=10 mode=2 stat=A2 if=E2 ie=03 reason=- state=5 "
            "enable=4 active=4 prev=1 line=1\n";
    want += "[STAT-REQ] frame=7 cyc=1234 pc=0150 bank=0 ly=10 mode=2 stat=A6 reason=lyc active=4 if_before=E0 "
            "if_after=E2\n";
    want += "[IRQ-SVC] frame=7 cyc=1234 pc=0200 bank=0 sp=FFFE vec=0040 name=VBLANK bit=01 if_before=E1 ie=01\n";
    want += "[VRAM-WRITE] frame=7 cyc=1234 pc=0150 bank=0 ly=69 mode=3 addr=8000 val=AB accepted=0 "
            "reason=mode-blocked\n";
    want += "[OAM-WRITE] frame=7 cyc=1234 pc=0150 bank=0 ly=69 mode=3 addr=FE00 val=12 accepted=1 reason=cpu\n";
    want += "[DMA-START] frame=7 cyc=1234 pc=0150 bank=0 ly=69 mode=3 src=C100\n";
    want += "[OAM-SNAPSHOT] frame=7 cyc=1234 pc=0150 bank=0 ly=69 mode=3 reason=scanline-0\n";
    char line[128];
    // Each OAM byte holds its own index, so sprite i must show 4i to 4i+3: sprite 39 prints 9C,
    // 9D, 9E and 9F. A wrong offset or a swapped field would change the text.
    for (int i = 0; i < 40; ++i) {
        snprintf(line, sizeof line, "[OAM] frame=7 idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", i, i * 4, i * 4 + 1,
                 i * 4 + 2, i * 4 + 3);
        want += line;
    }
    EXPECT_EQ(text(), want);
}

TEST_F(PpuTraceWriters, FrameWindowAndConditions) {
    // A window of 0 and 0 lets every frame through; otherwise the frame must lie between start and
    // end, both included. With start 5 and end 0 no frame can do so, and frames 5 and 100 are
    // expected to write nothing.
    struct { uint64_t start, end, frame; bool written; } cases[] = {
        {0, 0, 1, true},    {12, 12, 12, true}, {12, 12, 11, false}, {12, 12, 13, false},
        {10, 20, 10, true}, {10, 20, 20, true}, {10, 20, 21, false}, {5, 0, 5, false},
        {5, 0, 100, false}, {0, 5, 1, true},    {0, 5, 6, false}};
    for (auto c : cases) {
        tsrt_ppu_trace_start_frame = c.start;
        tsrt_ppu_trace_end_frame = c.end;
        ctx_->completed_frames = c.frame - 1;
        std::string before = text();
        tsrt_log_dma_start(ctx_, 0xC0);
        EXPECT_EQ(text() != before, c.written) << c.start << "-" << c.end << " frame " << c.frame;
    }
    // Without a configured path, or without the open file, nothing is written.
    tsrt_ppu_trace_start_frame = tsrt_ppu_trace_end_frame = 0;
    std::string before = text();
    char* name = tsrt_ppu_trace_filename;
    tsrt_ppu_trace_filename = nullptr;
    tsrt_log_dma_start(ctx_, 0xC0);
    tsrt_ppu_trace_filename = name;
    // The path is back in place here, so the missing context alone has to keep this call silent.
    tsrt_log_dma_start(nullptr, 0xC0);
    EXPECT_EQ(text(), before);
}

// LCD switches: counts, spans and the optional [LCD] lines.
TEST_F(TraceFixture, LcdTransitionsCountAndMeasure) {
    ctx_->cycles = 1000;
    ctx_->frame_cycles = 70000;
    tsrt_log_lcd_transitions = 1;
    testing::internal::CaptureStderr();
    tsrt_note_lcd_transition(ctx_, 0, 0x91, 0x11, 0, 0);
    EXPECT_EQ(ctx_->lcd_off_span_active, 1);
    ctx_->cycles = 1000 + 5000;
    // The span in frame cycles is 800 - 70000 in 32 bits, which wraps to 4294898096. The span in
    // total cycles is unaffected: 6000 - 1000 = 5000.
    ctx_->frame_cycles = 800;  // across a frame start: unsigned difference
    ctx_->frame_lcd_off_cycles = 321;
    tsrt_note_lcd_transition(ctx_, 1, 0x11, 0x91, 0, 2);
    // Counts as a transition but not as a span, which is why three transitions go with one span.
    // Its line prints zero lengths, while last_lcd_off_span keeps the 5000 of the real span.
    tsrt_note_lcd_transition(ctx_, 1, 0x11, 0x91, 0, 7);  // on without an open span
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx_->frame_lcd_transitions, 3u);
    EXPECT_EQ(ctx_->total_lcd_transitions, 3u);
    EXPECT_EQ(ctx_->frame_lcd_spans, 1u);
    EXPECT_EQ(ctx_->total_lcd_spans, 1u);
    EXPECT_EQ(ctx_->last_lcd_off_span, 5000u);
    EXPECT_EQ(ctx_->lcd_off_span_active, 0);
    EXPECT_EQ(err,
              "[LCD] OFF cyc=1000 frame_cycles=70000 ly=0 mode=HBLANK old=91 new=11 transition=1\n"
              "[LCD] ON cyc=6000 frame_cycles=800 ly=0 mode=OAM old=11 new=91 span_cycles=5000 "
              "span_frame_cycles=" + std::to_string(static_cast<uint32_t>(800u - 70000u)) +
                  " frame_lcd_off_cycles=321 span_index=1\n"
                  "[LCD] ON cyc=6000 frame_cycles=800 ly=0 mode=UNKNOWN old=11 new=91 span_cycles=0 "
                  "span_frame_cycles=0 frame_lcd_off_cycles=321 span_index=1\n");
    // Without logging the counting goes on silently.
    tsrt_log_lcd_transitions = 0;
    testing::internal::CaptureStderr();
    tsrt_note_lcd_transition(ctx_, 0, 0x91, 0x11, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx_->total_lcd_transitions, 4u);
    // A null context is accepted and ignored.
    tsrt_note_lcd_transition(nullptr, 0, 0, 0, 0, 0);
}

TEST_F(TraceFixture, PerformanceCounterReport) {
    // Each counter gets its position plus one, so a counter printed under the wrong name or left
    // out changes the text.
    for (int i = 0; i < GB_PERF_COUNTER_COUNT; ++i) ctx_->perf_counters[i] = static_cast<uint64_t>(i + 1);
    testing::internal::CaptureStderr();
    tsrt_report_performance_counters(ctx_);
    // Must print nothing: the expected text holds the one report of the call above.
    tsrt_report_performance_counters(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=1 tick_cycles=2 generated_safepoints=3 direct_transitions=4 "
              "indirect_dispatches=5 generic_reads=6 specialized_reads=7 generic_writes=8 specialized_writes=9 "
              "interpreter_fallbacks=10 ppu_tick_calls=11 ppu_dots=12 ppu_draw_dots=13 ppu_rendered_pixels=14 "
              "ppu_stable_spans=15 ppu_stable_span_dots=16 audio_samples=17\n");
}

}  // namespace
