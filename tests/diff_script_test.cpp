/*
 * Checks the input script language, from text to entries to joypad state. The parse helper turns
 * text into a script or an error message, and most tests look at that outcome alone. The last test
 * goes on to apply a parsed script to a context, moving the frame and cycle counters by hand and
 * watching the pad bytes, the interrupt flag and the halt state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "diff.h"

namespace {

struct Parsed {
    bool ok;
    std::unique_ptr<GBDiffInputScript> script = std::make_unique<GBDiffInputScript>();
    std::string error;
};

Parsed parse(const std::string& text) {
    Parsed p;
    // Zeroed so that the error reads as an empty string if the parser writes nothing.
    char error[256] = {};
    p.ok = gb_diff_parse_input_script(text.c_str(), p.script.get(), error);
    p.error = error;
    return p;
}

}  // namespace

// The front-end's language: whatever "--input" accepts, the tester does.
TEST(DiffScript, TokensParseToEntries) {
    // Kind 0 counts frames and kind 1 counts cycles. Masks are active low: B and T clear bits 1
    // and 2, giving 0xF9. Entries without a period have end equal to start.
    struct Case {
        const char* text;
        int32_t kind;
        uint64_t start, end, period, duration;
        uint8_t dpad, buttons;
    } cases[] = {
        {"F0:A:1", 0, 0, 0, 0, 1, 0xFF, 0xFE},
        {"10:UR:5", 0, 10, 10, 0, 5, 0xFA, 0xFF},
        {"c100:S:50", 1, 100, 100, 0, 50, 0xFF, 0xF7},
        {"  C 7 : DLBT :  3  ", 1, 7, 7, 0, 3, 0xF5, 0xF9},
        {"p0-100000/5000:A:10", 1, 0, 100000, 5000, 10, 0xFF, 0xFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        ASSERT_TRUE(p.ok) << p.error;
        ASSERT_EQ(p.script->count, 1u);
        const GBDiffInputEntry& e = p.script->entries[0];
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.end, c.end);
        EXPECT_EQ(e.period, c.period);
        EXPECT_EQ(e.duration, c.duration);
        EXPECT_EQ(e.dpad, c.dpad);
        EXPECT_EQ(e.buttons, c.buttons);
    }
}

TEST(DiffScript, MalformedTokensAreRefusedWithTheToken) {
    const char* bad[] = {"0:A:0", "X5:A:1", "5:A", "5x:A:1", "5:A:1y", "   ", "F:A:1", ":A:1", "5:A:",
                         "1:A:99999999999999999999999", "f2::4", "1:Select:1", "p100-50/10:A:5"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The bad token sits between two good ones, so the message must single it out exactly,
        // blanks included.
        Parsed p = parse(std::string("0:A:1,") + text + ",2:B:1");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, std::string("invalid input script token: ") + text);
    }
}

// A leading, trailing or doubled comma leaves an empty token, which has its own message; a token
// of blanks is reported as malformed instead.
TEST(DiffScript, EmptyTokensAreRefused) {
    for (const char* text : {",,,", "0:A:1,,1:B:1", "0:A:1,", ",0:A:1"}) {
        SCOPED_TRACE(text);
        Parsed p = parse(text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, "invalid input script: empty token");
    }
}

TEST(DiffScript, ScriptsOfAnyLengthParse) {
    std::string text;
    // The first entry gets no comma, since a leading one would be refused as an empty token.
    for (int i = 0; i < 5000; i++) text += (i ? ",c" : "c") + std::to_string(i) + ":A:1";
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.script->count, 5000u);
    EXPECT_EQ(p.script->entries[4999].start, 4999u);
}

TEST(DiffScript, TrimCutsBothEnds) {
    char a[] = "  \t hello world \n ";
    EXPECT_STREQ(gb_diff_trim_ascii(a), "hello world");
    char b[] = " \t\n";
    EXPECT_STREQ(gb_diff_trim_ascii(b), "");
}

// Active spans leave out their end: A holds for frames 0 to 9, B for 5 to 14, and S for cycles 100
// to 149. At frame 9 and cycle 120 the three clear bits 0, 1 and 3, giving 0xF4. The rows depend
// on their order, because a press is new only against the state the previous row left.
TEST(DiffScript, ApplyingCombinesActiveEntriesAndRaisesJoypadOnNewPresses) {
    Parsed p = parse("0:A:10,5:B:10,c100:S:50");
    ASSERT_TRUE(p.ok);
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    uint8_t pad[2] = {0xFF, 0xFF};
    struct Step {
        uint64_t frame, cycles;
        uint8_t p1;
        uint8_t buttons;
        bool irq;
    } steps[] = {
        {0, 0, 0x10, 0xFE, true},     // A newly pressed, buttons selected
        {5, 0, 0x10, 0xFC, true},     // B joins A
        {9, 120, 0x10, 0xF4, true},   // Start by cycles
        {12, 160, 0x10, 0xFD, false}, // A released: releases never interrupt
        {15, 160, 0x10, 0xFF, false},
        {0, 0, 0x20, 0xFE, false},    // A pressed while only directions are selected
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame);
        p.script->frame = s.frame;
        ctx->total_cycles = s.cycles;
        ctx->io[0x00] = s.p1;
        // The interrupt flag and halt state are reset for each row, so what is read afterwards
        // comes from this call alone.
        ctx->io[0x0F] = 0;
        ctx->halted = 1;
        gb_diff_apply_input_state(p.script.get(), ctx, pad);
        EXPECT_EQ(pad[1], s.buttons);
        EXPECT_EQ(pad[0], 0xFF);
        EXPECT_EQ(ctx->last_joypad, s.buttons);
        EXPECT_EQ((ctx->io[0x0F] & 0x10) != 0, s.irq);
        // A press that raises the interrupt also wakes the halted processor; otherwise it stays
        // halted.
        EXPECT_EQ(ctx->halted, s.irq ? 0 : 1);
    }
    gb_context_destroy(ctx);
}
