// DMG OAM corruption: row selection and the write and read patterns.
#include <gtest/gtest.h>
#include <array>
#include <string>
#include "oam_bug.h"
#include "ppu_test_machine.h"
#include "tick.h"

namespace {

using Oam = std::array<uint8_t, 160>;

// Reads the little-endian 16-bit word at byte offset k. Offsets throughout are bytes, so a row is
// 8 long and holds four words.
uint16_t W(const Oam& o, int k) { return uint16_t(o[k] | (o[k + 1] << 8)); }
void set_W(Oam& o, int k, uint16_t v) {
    o[k] = uint8_t(v);
    o[k + 1] = uint8_t(v >> 8);
}
void copy_row(Oam& o, int to, int from) {
    for (int i = 0; i < 8; ++i) o[to + i] = o[from + i];
}

// Repeatable pseudo-random OAM contents from an xorshift generator. The + 1 matters for seed 0,
// which the write test uses at dot 0: a zero state would stay zero and fill OAM with equal bytes.
Oam pattern(uint32_t seed) {
    Oam o;
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : o) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return o;
}

// Puts a DMG machine into mode 2 of line 20 at the given dot.
void to_oam_scan(PpuMachine& m, uint32_t dot) {
    m.to_frame_start();
    m.to_line(20);
    m.tick(dot);
}

// The row is a byte offset, ((2 * dot) & 0xF8) + 8 on an ordinary line: dot 10 gives 24 and dot 75
// gives 144 + 8 = 152, the last row. Dot 76 would give 160, past the end of OAM, so nothing is
// found although mode 2 is still on. The first row, offset 0, is never reported.
TEST(OamBug, RowUnderScan) {
    struct Case {
        const char* name;
        uint32_t model;
        int setup;  // 0 mode 2 at `dot`; 1 startup line at `dot`; 2 VBlank; 3 LCD off; 4 mode 3
        uint32_t dot;
        bool found;
        uint64_t row;
    };
    const Case cases[] = {
        {"dot 0", 0, 0, 0, true, 8},          {"dot 3", 0, 0, 3, true, 8},
        {"dot 4", 0, 0, 4, true, 16},         {"dot 10", 0, 0, 10, true, 24},
        {"dot 75", 0, 0, 75, true, 152},      {"dot 76", 0, 0, 76, false, 0},
        {"dot 79", 0, 0, 79, false, 0},       {"mode 3", 0, 4, 0, false, 0},
        {"startup dot 5", 0, 1, 5, false, 0}, {"startup dot 6", 0, 1, 6, true, 8},
        {"startup dot 20", 0, 1, 20, true, 32}, {"VBlank", 0, 2, 0, false, 0},
        {"LCD off", 0, 3, 0, false, 0},       {"CGB mode 2", 1, 0, 10, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m(c.model);
        switch (c.setup) {
            case 0: to_oam_scan(m, c.dot); break;
            case 1:
                // Clearing and setting LCDC bit 7 restarts the display on its startup line, where
                // the rows come later: dot 20 gives 32, not the 48 of an ordinary line.
                m.write(0xFF40, 0x11);
                m.write(0xFF40, 0x91);
                m.tick(c.dot);
                break;
            case 2: break;  // reset: line 145
            case 3:
                to_oam_scan(m, 10);
                m.write(0xFF40, 0x11);
                break;
            case 4: to_oam_scan(m, 100); break;
        }
        uint64_t row = 0;
        EXPECT_EQ(tsrt_dmg_accessed_oam_row(m.ctx, &row), c.found);
        if (c.found) {
            EXPECT_EQ(row, c.row);
        }
    }
    EXPECT_FALSE(tsrt_dmg_accessed_oam_row(nullptr, nullptr));
}

// Reference patterns written from the rules, applied to a copy.
Oam expect_write(Oam o, int r) {
    // a is the first word of the scanned row, b and c are the first and third words of the row
    // before it.
    const uint16_t a = W(o, r), b = W(o, r - 8), c = W(o, r - 4);
    // This is a bitwise majority of the three words: a = 0xF0, b = 0xCC and c = 0xAA give 0xE8.
    // The other three words are copied from the row before.
    set_W(o, r, uint16_t(((a ^ c) & (b ^ c)) ^ c));
    set_W(o, r + 2, W(o, r - 6));
    set_W(o, r + 4, W(o, r - 4));
    set_W(o, r + 6, W(o, r - 2));
    return o;
}

// The row offset modulo 32 picks one of three patterns. Each changes the first word of the
// preceding row and then copies that whole row over the scanned one and, in two of them, over
// earlier rows. Inputs come from the untouched copy, so the order of the writes cannot affect the
// formulas.
Oam expect_read(Oam o, int r) {
    const Oam old = o;
    auto w = [&](int k) { return uint32_t(W(old, k)); };
    if ((r & 0x18) == 0x08 || (r & 0x18) == 0x18) {
        set_W(o, r - 8, uint16_t(w(r - 8) | (w(r) & w(r - 4))));
        copy_row(o, r, r - 8);
    } else if ((r & 0x18) == 0x10) {
        // Taken for offsets 16, 48, 80, 112 and 144; the preceding row also replaces the one
        // before it.
        set_W(o, r - 8, uint16_t((w(r - 8) & (w(r - 16) | w(r) | w(r - 4))) | (w(r - 16) & w(r) & w(r - 4))));
        copy_row(o, r - 16, r - 8);
        copy_row(o, r, r - 8);
    } else {
        uint32_t v = 0;
        // Only offsets 32, 64, 96 and 128 get here, since rows start at 8 and end at 152, and each
        // has a formula of its own.
        if (r == 32) v = (w(24) & (w(16) | w(0) | w(28) | w(32))) | (w(32) & w(0) & w(16) & w(28));
        if (r == 64) v = (w(56) & (w(60) | w(48) | w(32) | (w(50) & ~w(58)) | w(64))) | (w(60) & w(48) & w(32));
        if (r == 96) v = (w(88) & (w(80) | w(64) | w(96) | w(92))) | (w(80) & w(92) & w(64));
        if (r == 128) v = w(120) | (w(112) & w(124) & w(96) & w(128));
        set_W(o, r - 8, uint16_t(v));
        copy_row(o, r - 16, r - 8);
        copy_row(o, r - 32, r - 8);
        copy_row(o, r, r - 8);
        if (r == 128) copy_row(o, 0, 128);
    }
    return o;
}

TEST(OamBug, WriteAndReadPatternsOnEveryRow) {
    // Four dots make one row, so dots 0 to 72 visit offsets 8 to 152 once each.
    for (uint32_t dot = 0; dot < 76; dot += 4) {
        const int r = int(((2 * dot) & 0xF8) + 8);
        for (int access = 0; access < 2; ++access) {
            SCOPED_TRACE(testing::Message() << (access ? "read" : "write") << " row offset " << r);
            PpuMachine m;
            to_oam_scan(m, dot);
            const Oam before = pattern(dot * 2 + access);
            // OAM is filled once the machine stands at the dot, and each access has its own
            // machine, so no earlier damage carries over.
            memcpy(m.ctx->oam, before.data(), 160);
            if (access)
                tsrt_trigger_oam_bug_read(m.ctx, 0xFE40);
            else
                tsrt_trigger_oam_bug_write(m.ctx, 0xFEFF);  // any address of the page
            const Oam want = access ? expect_read(before, r) : expect_write(before, r);
            EXPECT_EQ(0, memcmp(m.ctx->oam, want.data(), 160));
        }
    }
}

TEST(OamBug, NamedEdgeCases) {
    {
        // A write at row offset 8 leaves words 1-3 of row 1 equal to row 0's.
        PpuMachine m;
        to_oam_scan(m, 0);
        const Oam before = pattern(7);
        memcpy(m.ctx->oam, before.data(), 160);
        tsrt_trigger_oam_bug_write(m.ctx, 0xFE00);
        // Skips the first word of both rows, because a write merges that one instead of copying
        // it.
        EXPECT_EQ(0, memcmp(m.ctx->oam + 10, m.ctx->oam + 2, 6));
    }
    {
        // A read at row offset 128 finally makes row 0 equal to the new row 16.
        PpuMachine m;
        // Dot 60 gives ((2 * 60) & 0xF8) + 8 = 128.
        to_oam_scan(m, 60);
        memcpy(m.ctx->oam, pattern(9).data(), 160);
        tsrt_trigger_oam_bug_read(m.ctx, 0xFE00);
        EXPECT_EQ(0, memcmp(m.ctx->oam, m.ctx->oam + 128, 8));
        EXPECT_EQ(0, memcmp(m.ctx->oam + 120, m.ctx->oam + 128, 8));
    }
}

TEST(OamBug, NoCorruptionOutsideTheRule) {
    struct Case {
        const char* name;
        uint32_t model;
        uint32_t dot;
        uint16_t address;
    };
    const Case cases[] = {
        {"CGB", 1, 10, 0xFE10},
        {"address below FE00", 0, 10, 0xFDFF},
        {"address above FEFF", 0, 10, 0xFF00},
        {"high memory", 0, 10, 0xFFFE},
        {"mode 3", 0, 90, 0xFE10},
        {"late in mode 2", 0, 78, 0xFE10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m(c.model);
        to_oam_scan(m, c.dot);
        const Oam before = pattern(3);
        memcpy(m.ctx->oam, before.data(), 160);
        // Both accesses can share one OAM image because neither may change it.
        tsrt_trigger_oam_bug_write(m.ctx, c.address);
        tsrt_trigger_oam_bug_read(m.ctx, c.address);
        EXPECT_EQ(0, memcmp(m.ctx->oam, before.data(), 160));
    }
}

// The line is written even when no row is found, as the CGB case shows with row=none/0.
TEST(OamBug, TraceLines) {
    struct Case {
        const char* name;
        uint32_t model;
        bool read;
        const char* expected;
    };
    const Case cases[] = {
        {"DMG write", 0, false,
         "[OAM-BUG] access=write addr=FE10 model=0 ly=20 mode=2 visible=2 startup=0 dot=10 row=24 cycles=0 pc=0150\n"},
        {"CGB read, no row", 1, true,
         "[OAM-BUG] access=read addr=FE10 model=1 ly=20 mode=2 visible=2 startup=0 dot=10 row=none/0 cycles=0 "
         "pc=0150\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m(c.model);
        to_oam_scan(m, 10);
        // pc and cycles appear in the text, so they are pinned to known values.
        m.ctx->pc = 0x150;
        m.ctx->cycles = 0;
        const uint8_t saved = tsrt_trace_enabled;
        // Tracing and the capture start only after the machine has reached dot 10, so the output
        // compared is that of the trigger alone. The flag is global and is restored before the
        // check.
        tsrt_trace_enabled = 1;
        testing::internal::CaptureStderr();
        if (c.read)
            tsrt_trigger_oam_bug_read(m.ctx, 0xFE10);
        else
            tsrt_trigger_oam_bug_write(m.ctx, 0xFE10);
        const std::string out = testing::internal::GetCapturedStderr();
        tsrt_trace_enabled = saved;
        EXPECT_EQ(out, c.expected);
    }
}

}  // namespace
