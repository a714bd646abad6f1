// Dot timing of the picture processor: where modes and LY change, STAT
// interrupt requests per source, and the independence of the result from how
// the dots are handed over.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "dma.h"
#include "oam_bug.h"
#include "ppu_test_machine.h"

namespace {

// Three mode fields are kept apart because they change on different dots. On an ordinary line mode
// and irq go to 0 at dot 252 while vis and the STAT bits still show 3 until dot 253, so comparing
// one of them alone would miss that step.
struct Snap {
    uint32_t dot;
    uint32_t mode;
    uint32_t visible;
    uint32_t irq;
    uint32_t ly;
    uint32_t stat_low;  // STAT bits 0-2
    // The defaulted comparison includes dot, so two snapshots of an unchanged state taken at
    // different times are unequal. record() has to level the dots before it compares.
    bool operator==(const Snap&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snap& s) {
    return os << "{dot " << s.dot << " mode " << s.mode << " vis " << s.visible << " irq " << s.irq << " ly " << s.ly
              << " stat " << s.stat_low << "}";
}

Snap snap(const PpuMachine& m, uint32_t dot) {
    const GBPpu* p = m.ppu;
    // Only the two mode bits and the coincidence bit of STAT are kept. A value of 6 therefore
    // reads as mode 2 with LY equal to LYC, and 3 as mode 3 without a match.
    return {dot, p->mode, p->visible_mode, p->irq_mode, p->ly, p->stat & 7u};
}

// Steps one dot at a time and records every change of the observed state.
std::vector<Snap> record(PpuMachine& m, uint32_t dots) {
    std::vector<Snap> out;
    // The state at dot 0 is the baseline and is not recorded, which is why the expected lists
    // begin with the first change, usually dot 4.
    Snap last = snap(m, 0);
    for (uint32_t t = 1; t <= dots; ++t) {
        m.tick(1);
        Snap now = snap(m, t);
        Snap cmp = now;
        // With the dot copied from the previous snapshot, the comparison sees only the picture
        // processor's state. Without this each dot would count as a change.
        cmp.dot = last.dot;
        if (!(cmp == last)) out.push_back(now);
        last = now;
    }
    return out;
}

struct DotCase {
    const char* name;
    uint32_t model;
    uint32_t line;  // line to start at, from a frame start; ~0u: LCD switched on
    uint8_t lyc;
    uint32_t dots;
    std::vector<Snap> expected;
};

TEST(PpuTiming, ModeAndLyChangeDots) {
    const std::vector<DotCase> cases = {
        {"normal line 10, LYC 11",
         0,
         10,
         11,
         461,
         {{4, 2, 2, 2, 10, 2},
          {80, 3, 2, 3, 10, 2},
          {83, 3, 3, 3, 10, 3},
          {252, 0, 3, 0, 10, 3},
          {253, 0, 0, 0, 10, 0},
          {455, 0, 0, 2, 11, 0},  // LY early, coincidence deferred
          {456, 2, 0, 2, 11, 0},
          {460, 2, 2, 2, 11, 6}}},
        {"line 10 with a sprite: STAT shows mode 0 at once",
         0,
         ~1u,
         0,
         456,
         {{4, 2, 2, 2, 10, 2},
          {80, 3, 2, 3, 10, 2},
          {83, 3, 3, 3, 10, 3},
          {263, 0, 0, 0, 10, 0},
          {455, 0, 0, 2, 11, 0},
          {456, 2, 0, 2, 11, 0}}},
        {"line 143 on DMG",
         0,
         143,
         0,
         456,
         {{4, 2, 2, 2, 143, 2},
          {80, 3, 2, 3, 143, 2},
          {83, 3, 3, 3, 143, 3},
          {252, 0, 3, 0, 143, 3},
          {253, 0, 0, 0, 143, 0},
          {456, 1, 1, 1, 144, 1}}},
        {"line 143 on CGB",
         1,
         143,
         0,
         456,
         {{4, 2, 2, 2, 143, 2},
          {80, 3, 2, 3, 143, 2},
          {83, 3, 3, 3, 143, 3},
          {252, 0, 3, 0, 143, 3},
          {253, 0, 0, 0, 143, 0},
          {452, 0, 0, 2, 143, 0},
          {456, 1, 1, 1, 144, 1}}},
        {"line 153, LYC 0",
         0,
         153,
         0,
         460,
         {{4, 1, 1, 1, 0, 5}, {456, 2, 2, 2, 0, 6}}},
        {"startup line after LCD on",
         0,
         ~0u,
         5,
         457,
         {{79, 3, 3, 3, 0, 3},
          {251, 0, 3, 0, 0, 3},
          {252, 0, 0, 0, 0, 0},
          {452, 2, 0, 0, 1, 0},
          {455, 2, 0, 2, 1, 0},
          {456, 2, 2, 2, 1, 2}}},
    };
    for (const DotCase& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m(c.model);
        m.write(0xFF45, c.lyc);
        m.to_frame_start();
        if (c.line == ~1u) {
            m.ctx->oam[0] = 16 + 10;  // one sprite on line 10, aligned to its tile
            m.ctx->oam[1] = 8;
            m.write(0xFF40, 0x93);
            m.to_line(10);
        } else if (c.line == ~0u) {
            // Bit 7 of LCDC goes off and on again. The off-to-on step is what begins the startup
            // line, and recording then starts at the moment of switching on.
            m.write(0xFF40, 0x11);
            m.write(0xFF40, 0x91);
            EXPECT_EQ(m.ppu->lcd_startup_state, 1);
        } else {
            m.to_line(c.line);
        }
        EXPECT_EQ(record(m, c.dots), c.expected);
    }
}

// Counts STAT requests (IF bit 1 rising) over whole frames, for each source.
uint32_t stat_requests_per_frame(uint32_t model, uint8_t stat_enables, uint8_t lyc, uint32_t frames) {
    PpuMachine m(model);
    m.write(0xFF45, lyc);
    m.to_frame_start();
    m.write(0xFF41, stat_enables);
    // Clearing here and again after the settling frame keeps requests from the enable write or the
    // first frame out of the count.
    m.iflag() = 0;
    m.tick(456 * 154);  // settle one frame after the enable write
    m.iflag() = 0;
    uint32_t count = 0;
    for (uint32_t t = 0; t < frames * 456 * 154; ++t) {
        // Single dots are needed because the flag is one bit: two requests within one larger tick
        // would be counted once.
        m.tick(1);
        if (m.iflag() & 0x02) {
            ++count;
            // Dropping only bit 1 makes the next request visible as a new rise and leaves the
            // other interrupt flags alone.
            m.iflag() &= ~0x02;
        }
    }
    return count;
}

TEST(PpuTiming, StatRequestsPerFrameBySource) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t enables;
        uint8_t lyc;
        uint32_t per_frame;
    };
    const Case cases[] = {
        {"HBlank", 0, 0x08, 0, 144},
        {"VBlank", 0, 0x10, 0, 1},
        {"OAM DMG (lines 0-143 and VBlank entry)", 0, 0x20, 0, 145},
        {"OAM CGB (lines 0-143 and end of line 143)", 1, 0x20, 0, 145},
        // Line 0 gets none: the VBlank source keeps the line high into it.
        {"VBlank and OAM on DMG: one request at VBlank entry", 0, 0x30, 0, 144},
        {"HBlank and OAM merge across line ends", 0, 0x28, 0, 145},
        {"LY=LYC 10", 0, 0x40, 10, 1},
        {"LY=LYC 0 (from line 153 dot 4)", 0, 0x40, 0, 1},
        {"LY=LYC 153", 0, 0x40, 153, 1},
        {"LY=LYC 200 never", 0, 0x40, 200, 0},
        {"nothing enabled", 0, 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stat_requests_per_frame(c.model, c.enables, c.lyc, 2), 2 * c.per_frame);
    }
}

// The dot (from the start of the frame) at which IF bit 1 is first raised.
int64_t first_stat_request_dot(uint32_t model, uint8_t enables, uint8_t lyc, uint32_t from_line = 0) {
    PpuMachine m(model);
    m.write(0xFF45, lyc);
    m.to_frame_start();
    // One whole frame passes with the source still disabled, so the enable write falls on dot 0 of
    // a frame.
    m.tick(456 * 154);
    m.write(0xFF41, enables);
    m.to_line(from_line);
    // The first 100 dots of the starting line are skipped and the flag cleared, so a request from
    // the start of that line is not mistaken for the one sought. A request at dot 100 or earlier
    // of that line is therefore not reported.
    m.tick(100);
    m.iflag() = 0;
    // t is the dot count after the tick in the loop body, hence 101 for the first one. The last
    // value, 70224, is dot 0 of the next frame; if nothing was requested by then the result is -1.
    for (uint32_t t = from_line * 456 + 101; t <= 456 * 154; ++t) {
        m.tick(1);
        if (m.iflag() & 0x02) return t;
    }
    return -1;
}

TEST(PpuTiming, StatRequestDots) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t enables;
        uint8_t lyc;
        int64_t dot;
        uint32_t from_line = 0;
    };
    const Case cases[] = {
        // The coincidence is requested as soon as it shows, at dot 4 of the
        // line, so a raster handler runs before the line is drawn.
        {"LYC 11 at dot 4 of line 11", 0, 0x40, 11, 11 * 456 + 4},
        {"LYC 1 at dot 4 of line 1", 1, 0x40, 1, 456 + 4},
        {"LYC 143 at dot 4 of line 143", 0, 0x40, 143, 143 * 456 + 4},
        {"LYC 0 at dot 4 of line 153", 0, 0x40, 0, 153 * 456 + 4},
        {"LYC 150 at line 150 start", 0, 0x40, 150, 150 * 456},
        {"OAM: line 1 one dot early", 0, 0x20, 0, 456 - 1},
        {"HBlank on line 0 after mode 3", 0, 0x08, 0, 80 + 172},
        {"VBlank source at line 144", 0, 0x10, 0, 144 * 456},
        {"OAM source at VBlank entry on DMG", 0, 0x20, 0, 144 * 456, 143},
        {"OAM source four dots before line 144 on CGB", 1, 0x20, 0, 144 * 456 - 4, 143},
        {"HBlank after a longer mode 3 (SCX 0)", 0, 0x08, 0, 5 * 456 + 80 + 172, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_stat_request_dot(c.model, c.enables, c.lyc, c.from_line), c.dot);
    }
}

TEST(PpuTiming, OamSourceOnLineZeroAtFirstDot) {
    PpuMachine m;
    m.write(0xFF41, 0x20);
    m.to_frame_start();
    m.tick(153 * 456);  // to line 153 dot 0 of the next frame
    m.iflag() = 0;
    m.tick(455);
    EXPECT_EQ(m.iflag() & 2, 0);
    m.tick(1);  // line 0 begins
    EXPECT_EQ(m.iflag() & 2, 2);
    EXPECT_EQ(m.ppu->ly, 0);
}

TEST(PpuTiming, VBlankEntryFrameReadyAndConversion) {
    PpuMachine m;
    m.to_frame_start();
    m.ctx->frame_done = 0;
    m.ppu->color_framebuffer[5] = 0x001F;  // pure red
    m.tick(144 * 456);
    EXPECT_EQ(m.iflag() & 1, 1);
    EXPECT_EQ(m.ppu->frame_ready, 1);
    EXPECT_EQ(m.ctx->frame_done, 1);
    // Line 0 redraws pixel 5, so look at a row below the picture...
    EXPECT_EQ(m.ppu->rgb_framebuffer[143 * 160 + 3], ppu_rgb555_to_argb(m.ppu->color_framebuffer[143 * 160 + 3]));

    // While frame_ready stays set another VBlank converts nothing.
    m.iflag() = 0;
    m.ctx->frame_done = 0;
    m.ppu->color_framebuffer[0] = 0x7C00;
    const uint32_t before = m.ppu->rgb_framebuffer[0];
    // A full frame leads from one VBlank entry to the next. The interrupt comes regardless of
    // frame_ready; only frame_done and the conversion are held back.
    m.tick(154 * 456);
    EXPECT_EQ(m.iflag() & 1, 1);
    EXPECT_EQ(m.ctx->frame_done, 0);
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], before);

    // After the frame-ready flag is cleared the next VBlank converts.
    ppu_clear_frame_ready(m.ppu);
    m.tick(154 * 456);
    EXPECT_EQ(m.ctx->frame_done, 1);
    // A step of 997 is no multiple of the 160-pixel row, so the samples fall in different columns
    // as well as different rows.
    for (uint32_t i = 0; i < GB_SCREEN_PIXELS; i += 997)
        EXPECT_EQ(m.ppu->rgb_framebuffer[i], ppu_rgb555_to_argb(m.ppu->color_framebuffer[i])) << i;

    // With the conversion switched off nothing is written.
    ppu_clear_frame_ready(m.ppu);
    // The switch is global to the process, so it is put back right after the tick, before the
    // checks and before other tests run. frame_ready is still set while it is off.
    tsrt_rgb_framebuffer_enabled = 0;
    m.ppu->rgb_framebuffer[7] = 0x12345678;
    m.tick(154 * 456);
    tsrt_rgb_framebuffer_enabled = 1;
    EXPECT_EQ(m.ppu->frame_ready, 1);
    EXPECT_EQ(m.ppu->rgb_framebuffer[7], 0x12345678u);
}

// The VBlank conversion gives every RGB555 value, with bit 15 set or clear,
// the colour ppu_rgb555_to_argb gives it.
TEST(PpuTiming, VBlankConversionOfEveryColour) {
    // A frame holds 160 * 144 = 23040 pixels, so three passes starting at 0, 23040 and 46080 cover
    // the 65536 values. The last pass runs over the end, and the cast to 16 bits wraps it round to
    // low values already tested.
    for (uint32_t first = 0; first < 0x10000; first += GB_SCREEN_PIXELS) {
        PpuMachine m;
        m.to_frame_start();
        m.ctx->frame_done = 0;
        m.tick(144 * 456 - 8);  // the end of line 143: nothing more is drawn
        // If frame_ready were already set, the next VBlank would convert nothing and the
        // comparison below would test stale pixels.
        ASSERT_EQ(m.ppu->frame_ready, 0);
        for (uint32_t i = 0; i < GB_SCREEN_PIXELS; ++i)
            m.ppu->color_framebuffer[i] = static_cast<uint16_t>(first + i);
        m.tick(8);
        ASSERT_EQ(m.ppu->frame_ready, 1);
        for (uint32_t i = 0; i < GB_SCREEN_PIXELS; ++i)
            ASSERT_EQ(m.ppu->rgb_framebuffer[i], ppu_rgb555_to_argb(static_cast<uint16_t>(first + i))) << first + i;
    }
}

TEST(PpuTiming, LongModeThreeGivesZeroHBlank) {
    // Ten sprites on one line, each in its own tile column and aligned to it,
    // stretch mode 3 past 376 dots.
    PpuMachine m(1);
    // X bytes 8, 24, 40 and so on give columns 0, 16, 32 up to 144, so no two sprites share a tile
    // column.
    for (int i = 0; i < 10; ++i) {
        m.ctx->oam[i * 4] = 16 + 20;                      // covers line 20
        m.ctx->oam[i * 4 + 1] = static_cast<uint8_t>(8 + 16 * i);
    }
    m.write(0xFF40, 0x93);
    m.to_frame_start();
    m.to_line(20);
    m.tick(80);
    uint32_t dots = 0;
    while (m.ppu->mode == 3) {
        m.tick(1);
        ++dots;
    }
    // Each aligned sprite adds 11 dots to the base of 172, so ten give 282. The loop counts this
    // from outside and mode3_dots must agree.
    EXPECT_EQ(dots, 172u + 10 * 11);
    EXPECT_EQ(m.ppu->mode3_dots, 282);
}

TEST(PpuTiming, ModeThreeOf380DotsMakesA460DotLine) {
    // No real scene draws that long, so the drawing state is set directly:
    // one selected sprite that is never drawn, column 159 due on dot 380.
    PpuMachine m;
    m.to_frame_start();
    m.to_line(30);
    m.tick(80);
    ASSERT_EQ(m.ppu->mode, 3u);
    // Three dots move past dot 83, where the visible mode catches up, before the drawing state is
    // overwritten.
    m.tick(3);
    m.ppu->sprites = 1;
    m.ppu->sprite_x[0] = 200;
    m.ppu->sprite_y[0] = 0;
    m.ppu->start_delay = 0;
    m.ppu->pixel_x = 159;
    // The next tick draws column 159 as dot 380 of mode 3. After the 80 dots of OAM scan a 456-dot
    // line has only 376 left, so HBlank must come out as 0 rather than as a negative length.
    m.ppu->mode_cycles = 379;
    m.tick(1);
    EXPECT_EQ(m.ppu->mode, 0u);
    EXPECT_EQ(m.ppu->mode3_dots, 380);
    EXPECT_EQ(m.ppu->hblank_dots, 0);
    // The zero-length HBlank ends before the next dot: line 31 began at dot 460.
    m.tick(1);
    EXPECT_EQ(m.ppu->line_counter, 31);
    EXPECT_EQ(m.ppu->mode, 2u);
    EXPECT_EQ(m.ppu->mode_cycles, 1u);
}

struct Scene {
    const char* name;
    uint32_t model;
    uint8_t compat;
    // Values are positional in kScenes and go to the registers unchanged. The second scene reads
    // as LCDC 0xF3, SCX 5, SCY 0, WX 50, WY 30, STAT 0x68 (LYC, OAM and HBlank sources) and LYC
    // 40.
    uint8_t lcdc, scx, scy, wx, wy, stat, lyc;
    int sprites;
};

void build_scene(PpuMachine& m, const Scene& s) {
    // The fixed seed gives two machines built from the same scene identical memory, which the
    // comparisons rely on. Adding or reordering rng() calls changes the contents of the scenes.
    std::mt19937 rng(1234);
    for (int i = 0; i < 0x4000; ++i) m.ctx->vram[i] = static_cast<uint8_t>(rng());
    // Entries beyond the scene's sprite count stay at Y 0, which lies wholly above the picture, so
    // they are not selected on any line.
    for (int i = 0; i < 160; ++i) m.ctx->oam[i] = 0;
    for (int i = 0; i < s.sprites; ++i) {
        m.ctx->oam[i * 4] = static_cast<uint8_t>(rng() % 170);
        m.ctx->oam[i * 4 + 1] = static_cast<uint8_t>(rng() % 176);
        m.ctx->oam[i * 4 + 2] = static_cast<uint8_t>(rng());
        m.ctx->oam[i * 4 + 3] = static_cast<uint8_t>(rng());
    }
    for (int i = 0; i < 64; ++i) {
        m.ppu->bg_palette_ram[i] = static_cast<uint8_t>(rng());
        m.ppu->obj_palette_ram[i] = static_cast<uint8_t>(rng());
    }
    m.write(0xFF42, s.scy);
    m.write(0xFF43, s.scx);
    m.write(0xFF4A, s.wy);
    m.write(0xFF4B, s.wx);
    m.write(0xFF45, s.lyc);
    m.write(0xFF41, s.stat);
    m.write(0xFF47, 0xE4);
    m.write(0xFF48, 0xD2);
    m.write(0xFF49, 0x1B);
    // LCDC comes last so that the other registers are in place first. For the scene with LCDC 0
    // this write switches the LCD off, and the callers switch it on again with 0xF3.
    m.write(0xFF40, s.lcdc);
}

const Scene kScenes[] = {
    {"DMG background scrolled", 0, 0, 0x91, 3, 17, 0, 0, 0x08, 0, 0},
    {"DMG window and sprites", 0, 0, 0xF3, 5, 0, 50, 30, 0x68, 40, 40},
    {"DMG 8x16 sprites, WX 0, fine scroll", 0, 0, 0xF7, 6, 9, 0, 70, 0x28, 70, 25},
    {"CGB window, sprites, attributes", 1, 0, 0xE3, 7, 4, 3, 12, 0x78, 100, 40},
    {"CGB master priority off", 1, 0, 0xE2, 1, 0, 160, 2, 0x50, 7, 30},
    {"compatibility sprites", 1, 1, 0xD3, 2, 0, 7, 0, 0x20, 0, 30},
    {"LCD switched on mid-frame", 0, 0, 0x00, 4, 0, 20, 20, 0x68, 0, 20},
    {"DMG sprites selected but disabled", 0, 0, 0xB1, 3, 0, 60, 50, 0x08, 0, 35},
    {"CGB sprites selected but disabled", 1, 0, 0xB1, 6, 0, 30, 10, 0x08, 0, 35},
    {"DMG few sprites, long spans between", 0, 0, 0x93, 0, 0, 0, 0, 0x08, 0, 6},
};

struct Snapshot {
    std::vector<uint8_t> ppu;
    uint8_t iflag;
};

Snapshot run_scene(const Scene& s, const std::vector<uint32_t>& chunks) {
    PpuMachine m(s.model, s.compat);
    build_scene(m, s);
    if (s.lcdc == 0) m.write(0xFF40, 0xF3);  // startup line
    for (uint32_t c : chunks) m.tick(c);
    Snapshot out;
    // The raw bytes of the whole struct are taken, so counters and internal drawing state are
    // compared along with the picture.
    out.ppu.assign(reinterpret_cast<uint8_t*>(m.ppu), reinterpret_cast<uint8_t*>(m.ppu) + sizeof(GBPpu));
    out.iflag = m.iflag();
    return out;
}

TEST(PpuTiming, ChunkInvariance) {
    // The extra 12345 dots are 27 lines and 33 dots, so the run stops inside a line and
    // half-finished line state is compared too.
    const uint32_t total = 2 * 154 * 456 + 12345;
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.name);
        const Snapshot whole = run_scene(s, {total});
        // Parentheses matter: this builds total elements of value 1. With braces it would be a
        // list of two chunks, total and 1.
        const Snapshot single = run_scene(s, std::vector<uint32_t>(total, 1));
        std::mt19937 rng(99);
        std::vector<uint32_t> random_chunks;
        for (uint32_t left = total; left;) {
            // Chunks of up to 700 dots can span more than a line of 456, while about a quarter are
            // 1 to 7 dots and cut into single steps. The last one is clipped so that the sum is
            // exactly total.
            uint32_t c = 1 + rng() % 700;
            if (rng() % 4 == 0) c = 1 + rng() % 7;
            if (c > left) c = left;
            random_chunks.push_back(c);
            left -= c;
        }
        const Snapshot random = run_scene(s, random_chunks);
        EXPECT_EQ(whole.iflag, single.iflag);
        EXPECT_EQ(whole.iflag, random.iflag);
        EXPECT_TRUE(whole.ppu == single.ppu) << "one call differs from single dots";
        EXPECT_TRUE(whole.ppu == random.ppu) << "one call differs from random chunks";
    }
}

TEST(PpuTiming, FastPathMatchesSingleDotPath) {
    // An open trace file forces every pixel through the single-dot path.
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.name);
        PpuMachine fast(s.model, s.compat), slow(s.model, s.compat);
        build_scene(fast, s);
        build_scene(slow, s);
        FILE* sink = tmpfile();
        ASSERT_NE(sink, nullptr);
        // The trace file is attached only after the scene is built, so both machines start from
        // the same state.
        slow.ctx->ppu_trace_file = sink;
        if (s.lcdc == 0) {
            fast.write(0xFF40, 0xF3);
            slow.write(0xFF40, 0xF3);
        }
        std::vector<uint16_t> fast_dots, slow_dots;
        for (int line = 0; line < 2 * 154; ++line) {
            fast.tick(456);
            slow.tick(456);
            // Mode 3 lengths are collected line by line because a timing difference need not show
            // in the pixels.
            fast_dots.push_back(fast.ppu->mode3_dots);
            slow_dots.push_back(slow.ppu->mode3_dots);
        }
        // The context outlives the file, so the pointer is cleared before the file is closed.
        slow.ctx->ppu_trace_file = nullptr;
        fclose(sink);
        EXPECT_EQ(fast_dots, slow_dots);
        EXPECT_EQ(0, memcmp(fast.ppu->framebuffer, slow.ppu->framebuffer, sizeof fast.ppu->framebuffer));
        EXPECT_EQ(0, memcmp(fast.ppu->color_framebuffer, slow.ppu->color_framebuffer,
                            sizeof fast.ppu->color_framebuffer));
    }
}

TEST(PpuTiming, NothingAdvancesWhileLcdOff) {
    PpuMachine m;
    m.to_frame_start();
    m.tick(1000);
    m.write(0xFF40, 0x11);
    // The copy is taken after the switch-off, so whatever that write changes belongs to the
    // baseline. Only changes made by the three frames of ticks can fail the comparison.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(m.ppu), reinterpret_cast<uint8_t*>(m.ppu) + sizeof(GBPpu));
    m.iflag() = 0;
    m.tick(70224 * 3);
    EXPECT_EQ(0, memcmp(before.data(), m.ppu, sizeof(GBPpu)));
    EXPECT_EQ(m.iflag(), 0);
}

}  // namespace

namespace {

// A savestate may hold any bytes: the picture processor must keep to its
// buffers and settle into its frame cycle.
TEST(PpuTiming, ForeignRecordBytesStayInBounds) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // Seeds divisible by 3 run as model 1, and those also divisible by 6 in compatibility
        // mode, so compatibility is not combined with model 0.
        PpuMachine m(seed % 3 == 0 ? 1 : 0, seed % 6 == 0 ? 1 : 0);
        std::mt19937 rng(seed);
        uint8_t* raw = reinterpret_cast<uint8_t*>(m.ppu);
        // Random bytes go before framebuffer and from bg_palette_ram onwards; what lies between is
        // left as it was.
        for (size_t i = 0; i < offsetof(GBPpu, framebuffer); ++i) raw[i] = static_cast<uint8_t>(rng());
        for (size_t i = offsetof(GBPpu, bg_palette_ram); i < sizeof(GBPpu); ++i) raw[i] = static_cast<uint8_t>(rng());
        // With bit 7 of LCDC clear nothing would advance and the random state could not settle.
        m.ppu->lcdc |= 0x80;
        for (int i = 0; i < 160; ++i) m.ctx->oam[i] = static_cast<uint8_t>(rng());
        for (uint32_t left = 3 * 70224; left;) {
            uint32_t c = 1 + rng() % 900;
            if (c > left) c = left;
            m.tick(c);
            left -= c;
        }
        EXPECT_LE(m.ppu->mode, 3u);
        EXPECT_LE(m.ppu->sprites, 10);
        EXPECT_LE(m.ppu->line_counter, 153);
        uint64_t row = 0;
        tsrt_dmg_accessed_oam_row(m.ctx, &row);
        // OAM is 160 bytes in rows of eight, so the last row starts at 152.
        EXPECT_LE(row, 152u);
    }
}

}  // namespace

namespace {

TEST(PpuTiming, EachEndOfModeThreeStartsOneHBlankBlock) {
    PpuMachine m(1);
    for (int i = 0; i < 32; ++i) m.ctx->wram[i] = static_cast<uint8_t>(0xA0 + i);
    // The four registers hold source 0xC000, the start of work RAM, and destination offset 0x0040
    // in video RAM. Bit 7 of 0x81 selects HBlank transfer, and the low bits hold the block count
    // minus one.
    m.ctx->io[0x51] = 0xC0;
    m.ctx->io[0x52] = 0x00;
    m.ctx->io[0x53] = 0x00;
    m.ctx->io[0x54] = 0x40;
    gb_hdma_start(m.ctx, 0x81);  // two blocks, one per HBlank
    m.to_frame_start();
    m.tick(80 + 171);
    EXPECT_EQ(m.ctx->vram[0x40], 0);  // mode 3 still runs
    m.tick(1);
    ASSERT_EQ(m.ppu->mode, 0u);
    EXPECT_EQ(m.ctx->vram[0x40], 0xA0);
    EXPECT_EQ(m.ctx->vram[0x4F], 0xAF);
    // Byte 0x50 belongs to the second block. Its being 0 shows that one HBlank moved 16 bytes and
    // no more.
    EXPECT_EQ(m.ctx->vram[0x50], 0);
    EXPECT_EQ(m.ctx->deferred_cycles, 32);
    // Resetting the count lets the check after the next line show the second block's 32 cycles
    // alone instead of a sum of 64.
    m.ctx->deferred_cycles = 0;
    m.tick(456);
    EXPECT_EQ(m.ctx->vram[0x5F], 0xBF);
    EXPECT_EQ(m.ctx->deferred_cycles, 32);
}

}  // namespace
