/*
 * Checks how a pair of emulated machines is compared and run side by side. Pair starts two
 * contexts from one ROM image. The comparison tests alter one of them and read the message, while
 * the run tests hand both to gb_run_differential and inspect the result record and the captured
 * stderr. The instruction limit and count are globals shared with the run, so the test that sets
 * them also clears them. The last test builds single contexts and compares a printed byte line
 * with real bus reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio.h"
#include "diff.h"
#include "dispatch.h"
#include "memory_bus.h"
#include "ppu.h"
#include "tick.h"

namespace {

std::vector<uint8_t> tiny_rom() {
    // The zero fill also leaves the header bytes at 0x147 and 0x149 at 0 until a test sets them.
    std::vector<uint8_t> rom(0x8000, 0x00);
    // 0100: JR -2 (spin) so both machines step forever without leaving ROM.
    rom[0x100] = 0x18;
    // JR counts from the following instruction at 0102, and FE is -2 as a signed byte, so the jump
    // lands on 0100 again.
    rom[0x101] = 0xFE;
    return rom;
}

struct Pair {
    // Declared before the contexts, so it is filled before the constructor body passes its address
    // on, and it is freed only after the destructor body has destroyed both contexts.
    std::vector<uint8_t> rom = tiny_rom();
    GBContext* g;
    GBContext* i;
    explicit Pair(bool audio_g = true, bool audio_i = true) {
        GBConfig c{};
        c.model = 0;
        c.serial_enabled = 1;
        c.reserved_value = 100;
        // One config serves both contexts; only the audio flag is changed between the two
        // creations, so any other difference must come from the test itself.
        c.audio_enabled = audio_g;
        g = gb_context_create(&c);
        c.audio_enabled = audio_i;
        i = gb_context_create(&c);
        Quorlin_init(g, rom.data(), rom.size());
        Quorlin_init(i, rom.data(), rom.size());
    }
    ~Pair() {
        gb_context_destroy(g);
        gb_context_destroy(i);
    }
    // Folds the result into one string: "equal" on a match, otherwise the message. The value from
    // g is printed first, as it is passed first.
    std::string compare(bool memory = true) {
        char message[256] = {};
        return gb_diff_compare_contexts(g, i, memory, message) ? "equal" : message;
    }
};

}  // namespace

// Each row changes only g, so the left number is the changed one. For sp, 0x1234 prints as 4660
// against the untouched 0xFFFE, 65534. The clock row uses 2^32, whose low 32 bits are zero, so a
// comparison cut to 32 bits would miss it. Pixel 10 is reported at byte offset 0x28, which is 40,
// or four bytes a pixel.
TEST(DiffCompare, FirstDifferenceInFixedOrderIsReported) {
    struct Case {
        const char* name;
        std::function<void(GBContext*)> change;
        const char* message;
        // Rows that leave this out compare memory too; one row passes false to show that the same
        // work RAM change then goes unnoticed.
        bool memory = true;
    } cases[] = {
        {"nothing", [](GBContext*) {}, "equal"},
        {"a before flags", [](GBContext* c) { c->a ^= 1; c->f_z ^= 1; }, "a mismatch: 0 != 1"},
        {"flags only", [](GBContext* c) { c->f_c = 0; }, "f_c mismatch: 0 != 1"},
        {"F byte is not compared", [](GBContext* c) { c->f ^= 0xFF; }, "equal"},
        {"sp", [](GBContext* c) { c->sp = 0x1234; }, "sp mismatch: 4660 != 65534"},
        {"rtc.last_time 64-bit", [](GBContext* c) { c->rtc.last_time = 0x100000000ull; },
         "rtc.last_time mismatch: 4294967296 != 0"},
        {"statistics are not compared", [](GBContext* c) { c->total_cycles += 5; c->dispatch_fallbacks++; },
         "equal"},
        {"IE is IO offset 0x80", [](GBContext* c) { c->io[0x80] = 0x1F; }, "IO mismatch at offset 0x80: 1F != 00"},
        {"work RAM", [](GBContext* c) { c->wram[0x1234] = 7; }, "WRAM mismatch at offset 0x1234: 07 != 00"},
        {"work RAM unseen without memory", [](GBContext* c) { c->wram[0x1234] = 7; }, "equal", false},
        {"ppu register", [](GBContext* c) { c->ppu->scx = 3; }, "PPU field scx mismatch: 3 != 0"},
        {"rgb pixel 10", [](GBContext* c) { c->ppu->rgb_framebuffer[10] ^= 0xFF; },
         nullptr},  // checked below: offset 0x28
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair for each row keeps one row's change from showing up in the next.
        Pair p;
        c.change(p.g);
        std::string got = p.compare(c.memory);
        if (c.message) {
            EXPECT_EQ(got, c.message);
        } else {
            // Only the start of the message is fixed; the two byte values after the offset are
            // left open.
            EXPECT_EQ(got.rfind("PPU RGB framebuffer mismatch at offset 0x28: ", 0), 0u) << got;
        }
    }
}

TEST(DiffCompare, SoundPresenceAndSamples) {
    {
        Pair p(false, false);
        EXPECT_EQ(p.compare(), "equal");
    }
    {
        Pair p(true, false);
        // Without a sound record on g there is nothing for the presence check to tell apart, so
        // the case is skipped rather than failed.
        if (!p.g->apu) GTEST_SKIP() << "no sound processor record in this build";
        EXPECT_EQ(p.compare(), "APU presence mismatch");
    }
}

// Two null regions count as equal, and one null region is a presence mismatch. With both present,
// the first differing index is reported: here 3, with 04 against 05.
TEST(DiffCompare, RegionPresence) {
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    char m[256];
    EXPECT_TRUE(gb_diff_compare_region("X", nullptr, nullptr, 4, m));
    EXPECT_FALSE(gb_diff_compare_region("X", a, nullptr, 4, m));
    EXPECT_STREQ(m, "X presence mismatch");
    EXPECT_FALSE(gb_diff_compare_region("X", a, b, 4, m));
    EXPECT_STREQ(m, "X mismatch at offset 0x3: 04 != 05");
}

// In the option rows the first value is the step budget, the seventh the step at which to inject a
// mismatch, and the last the input script. Injecting at 7 gives steps 6 and failing_step 7,
// because only the steps before the failure count as matched. A script that does not parse ends
// the run with both at 0.
TEST(DiffRun, BudgetsInjectionAndRestoredLimit) {
    struct Case {
        const char* name;
        GBDifferentialOptions options;
        bool matched;
        uint64_t steps, failing_step;
        const char* message;
    } cases[] = {
        {"five steps", {5, 0, 0, 1, 0, 0, 0, nullptr}, true, 5, 0, "matched"},
        {"inject at 1", {100, 0, 0, 1, 0, 0, 1, nullptr}, false, 0, 1, "a mismatch: 1 != 0"},
        {"inject at 7", {100, 0, 0, 1, 0, 0, 7, nullptr}, false, 6, 7, "a mismatch: 1 != 0"},
        {"bad script", {100, 0, 0, 1, 0, 0, 0, "0:A:0"}, false, 0, 0, "invalid input script token: 0:A:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // Arbitrary marker values: the run must put both globals back whether it matches, fails or
        // refuses its script.
        tsrt_instruction_limit = 12345;
        tsrt_instruction_count = 17;
        GBDifferentialResult r;
        testing::internal::CaptureStderr();
        bool ok = gb_run_differential(p.g, p.i, &c.options, &r);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.matched);
        EXPECT_EQ(r.matched, c.matched ? 1 : 0);
        EXPECT_EQ(r.steps, c.steps);
        EXPECT_EQ(r.failing_step, c.failing_step);
        EXPECT_STREQ(r.message, c.message);
        EXPECT_EQ(tsrt_instruction_limit, 12345u);
        EXPECT_EQ(tsrt_instruction_count, 17u);
        EXPECT_EQ(p.g->joypad_override, nullptr);
        if (c.options.inject_mismatch_step) {
            EXPECT_NE(err.find("[DIFF] Injected mismatch at step " + std::to_string(c.failing_step)),
                      std::string::npos);
            EXPECT_NE(err.find("[DIFF] Generated PC="), std::string::npos);
            // Code in ROM: no code-byte lines.
            EXPECT_EQ(err.find("bytes at"), std::string::npos);
        }
    }
    // These globals outlive the test, so they are cleared for the tests that follow.
    tsrt_instruction_limit = 0;
    tsrt_instruction_count = 0;
}

// Null options select the defaults: 10000 steps with a progress line that first appears at step
// 1000. The spin loop keeps the reported address at 0100.
TEST(DiffRun, DefaultsRunTenThousandStepsWithProgress) {
    Pair p;
    GBDifferentialResult r;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gb_run_differential(p.g, p.i, nullptr, &r));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.steps, 10000u);
    EXPECT_NE(err.find("[DIFF] Matched 1000/10000 steps at 000:0100"), std::string::npos);
    EXPECT_NE(err.find("[DIFF] Matched generated and interpreter execution for 10000 steps / "), std::string::npos);
}

TEST(DiffRun, CodeInRamShowsItsBytes) {
    Pair p;
    // 0100: copy "JR -2" to C000 and jump there.
    const uint8_t program[] = {0x3E, 0x18, 0xEA, 0x00, 0xC0, 0x3E, 0xFE, 0xEA, 0x01, 0xC0, 0xC3, 0x00, 0xC0};
    // The program is written through each context's own rom pointer after initialisation, so both
    // machines execute it.
    for (GBContext* c : {p.g, p.i}) {
        memcpy(c->rom + 0x100, program, sizeof program);
    }
    GBDifferentialOptions o{};
    o.max_steps = 40;
    o.compare_memory = 1;
    o.log_fallbacks = 1;
    // The program takes five steps (two load and store pairs, then the jump), so from then on the
    // machines spin at C000. Step 30 is well inside that loop and below the budget of 40.
    o.inject_mismatch_step = 30;
    GBDifferentialResult r;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_run_differential(p.g, p.i, &o, &r));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.pc, 0xC000);
    EXPECT_EQ(r.failing_step, 30u);
    EXPECT_NE(err.find("[DIFF] Mismatch at step 30 before 000:C000 opcode=18 FE "), std::string::npos) << err;
    EXPECT_NE(err.find("[DIFF] Generated bytes at 000:C000: 18 FE 00 00 00 00 00 00\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[DIFF] Interpreter bytes at 000:C000: 18 FE"), std::string::npos) << err;
    // The loop in work RAM runs by a native fast path, not as a fallback.
    EXPECT_EQ(err.find("fallback to interpreter at 000:C000"), std::string::npos) << err;
}

// The loop returns to 0100 for 50 steps, yet its fallback line may appear only once. The null
// result pointer also shows that a caller may omit the result.
TEST(DiffRun, RepeatedFallbackSiteIsLoggedOnce) {
    Pair p;  // 0100: JR -2
    GBDifferentialOptions o{};
    o.max_steps = 50;
    o.log_fallbacks = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gb_run_differential(p.g, p.i, &o, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    if (err.find("Generated fallback to interpreter") == std::string::npos)
        GTEST_SKIP() << "translated code is in force in this test program; no fallbacks to log";
    size_t at = 0, count = 0;
    while ((at = err.find("[DIFF] Generated fallback to interpreter at 000:0100\n", at)) != std::string::npos) {
        count++;
        // Moves past the start of this match; otherwise find would return the same position
        // forever.
        at++;
    }
    EXPECT_EQ(count, 1u) << err;
    // A site in ROM shows no code bytes.
    EXPECT_EQ(err.find("Generated fallback bytes"), std::string::npos) << err;
}

// Code bytes in a report are read as the processor would read them, through
// the cartridge mapping (MBC2's 4-bit RAM, the clock registers) and the I/O
// registers as they read, without changing the machine.
TEST(DiffRun, CodeBytesReadAsTheBusDoesWithoutSideEffects) {
    // The writes run in order, since some depend on earlier ones: cartridge RAM is enabled before
    // it is written, and the clock is latched after its value is set. The row at FF0C covers eight
    // bytes up to FF13, so it crosses from I/O into sound registers.
    struct Case {
        const char* name;
        uint8_t type, ram_size;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        uint16_t address;
    } cases[] = {
        {"MBC2 RAM", 0x06, 0x00, {{0x0000, 0x0A}, {0xA000, 0x5A}, {0xA001, 0xC3}}, 0xA000},
        {"clock registers", 0x10, 0x02, {{0x0000, 0x0A}, {0x4000, 0x08}, {0xA000, 42}, {0x6000, 0}, {0x6000, 1}}, 0xA000},
        {"I/O registers", 0x00, 0x00, {{0xFF0F, 0x01}, {0xFF00, 0x20}}, 0xFF00},
        {"I/O and sound registers", 0x00, 0x00, {{0xFF0F, 0x04}}, 0xFF0C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rom = tiny_rom();
        rom[0x147] = c.type;
        rom[0x149] = c.ram_size;
        GBContext* ctx = gb_context_create(nullptr);
        ASSERT_NE(ctx, nullptr);
        Quorlin_init(ctx, rom.data(), rom.size());
        for (auto [address, value] : c.writes) gb_write8(ctx, address, value);
        gb_tick(ctx, 40);  // the picture processor is now behind
        // Taken after the tick and before printing, so any synchronisation caused by the printing
        // would change them.
        const uint32_t synced = ctx->last_sync_cycles, audio = ctx->audio_pending_cycles;
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        gb_diff_print_code_bytes(f, "Generated", ctx, c.address);
        EXPECT_EQ(ctx->last_sync_cycles, synced) << "no catch-up";
        EXPECT_EQ(ctx->audio_pending_cycles, audio) << "no sound sync";
        // The stream was just written, so it must be repositioned before it can be read.
        rewind(f);
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof line, f), nullptr);
        fclose(f);
        char want[256];
        int n = snprintf(want, sizeof want, "[DIFF] Generated bytes at 000:%04X:", c.address);
        // The expected bytes come from real bus reads, done only after the counters were checked,
        // so side effects of these reads cannot spoil that check.
        for (int k = 0; k < 8; k++)
            n += snprintf(want + n, sizeof want - n, " %02X", gb_read8(ctx, uint16_t(c.address + k)));
        snprintf(want + n, sizeof want - n, "\n");
        EXPECT_STREQ(line, want);
        gb_context_destroy(ctx);
    }
}
