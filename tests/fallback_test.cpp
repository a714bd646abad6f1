// Fallback accounting: reason names, the site inventory with and without
// tracking, the hotspot table's choice and order, and the "[INTERP]" report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu_test_machine.h"
#include "fallback.h"
#include "interpreter.h"
#include "tick.h"

namespace {

// Restores the process-wide switches a test changes.
struct Switches {
    // The members read the globals when the object is built, so it has to be declared before the
    // test changes any of them.
    uint8_t tracking = tsrt_dispatch_fallback_tracking_enabled;
    GBContext* ctx = tsrt_interpreter_summary_ctx;
    uint8_t enabled = tsrt_interpreter_summary_enabled;
    uint32_t limit = tsrt_interpreter_summary_limit;
    void (*callback)(void) = tsrt_instruction_limit_callback;
    // Runs on an early return from a failed ASSERT too. Declared ahead of the machine, the object
    // is destroyed after it, so the report's context no longer points at the test's machine once
    // the test is over.
    ~Switches() {
        tsrt_dispatch_fallback_tracking_enabled = tracking;
        tsrt_interpreter_summary_ctx = ctx;
        tsrt_interpreter_summary_enabled = enabled;
        tsrt_interpreter_summary_limit = limit;
        tsrt_instruction_limit_callback = callback;
    }
};

// A fallback whose interpreter session runs nothing (`stopped` is set), so
// only the accounting moves.
void empty_fallback(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason, uint16_t variants = 0) {
    // Set before the call so that the session ends at once. It still counts as an entry, with 0
    // instructions and 0 cycles, and takes a place in the hotspot table. Clearing the flag
    // afterwards leaves the context ready to run.
    ctx->stopped = 1;
    tsrt_execute_dispatch_fallback(ctx, bank, address, reason, variants);
    ctx->stopped = 0;
}

// A closing newline adds no empty last line, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Arms the report and flushes it at once. A flush that prints also disarms, so all three switches
// are set again on every call.
std::string report(GBContext* ctx, uint32_t limit) {
    tsrt_interpreter_summary_ctx = ctx;
    tsrt_interpreter_summary_enabled = 1;
    tsrt_interpreter_summary_limit = limit;
    testing::internal::CaptureStderr();
    tsrt_flush_interpreter_summary();
    return testing::internal::GetCapturedStderr();
}

TEST(FallbackReasons, Names) {
    const struct {
        uint32_t reason;
        const char* name;
    } cases[] = {
        {0, "unknown"}, {1, "address_not_compiled"}, {2, "bank_not_compiled"},
        {3, "page_not_compiled"}, {4, "writable_hram"}, {5, "unknown"}, {0xFFFFFFFF, "unknown"},
    };
    // Compares the text, not the pointers. Values past the last reason fall back to "unknown"
    // instead of reading beyond a table.
    for (const auto& k : cases) EXPECT_STREQ(tsrt_dispatch_fallback_reason_name(k.reason), k.name) << k.reason;
}

TEST(FallbackAccounting, TrackingOffLeavesTheInventoryButMarksTheFallback) {
    Switches keep;
    TestMachine m;
    GBContext* ctx = m.ctx;
    // With tracking off the site list and the frame figures must stay at zero, while the
    // last-fallback fields and the session counters still move.
    tsrt_dispatch_fallback_tracking_enabled = 0;
    empty_fallback(ctx, 3, 0x4567, 2, 5);
    EXPECT_EQ(ctx->fallback_site_count, 0);
    EXPECT_EQ(ctx->fallback_sites[0].used, 0);
    EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(ctx->frame_fallbacks, 0u);
    EXPECT_EQ(ctx->frame_first_fallback_address, 0);
    EXPECT_EQ(ctx->frame_last_fallback_address, 0);
    // Visible to the differential tester, which never switches tracking on.
    EXPECT_EQ(ctx->fallback_occurred, 1);
    EXPECT_EQ(ctx->last_fallback_bank, 3);
    EXPECT_EQ(ctx->last_fallback_address, 0x4567);
    // The session is still reported.
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->hotspots[0].used, 1);
    EXPECT_EQ(ctx->hotspots[0].address, 0x4567);
}

TEST(FallbackAccounting, TrackingOnRecordsSitesAndFrameFigures) {
    Switches keep;
    TestMachine m;
    GBContext* ctx = m.ctx;
    tsrt_dispatch_fallback_tracking_enabled = 1;
    // Frame figures count from one: with 9 frames completed the current one is 10, and with 11 it
    // is 12.
    ctx->completed_frames = 9;
    empty_fallback(ctx, 0, 0x8000, 3);
    empty_fallback(ctx, 1, 0x4000, 2, 7);
    ctx->completed_frames = 11;
    empty_fallback(ctx, 0, 0x8000, 3);
    empty_fallback(ctx, 0, 0x8000, 1);  // same place, other reason: another site

    // Bank, address and reason together tell these sites apart. The four fallbacks make three
    // sites, with 2, 1 and 1 entries.
    EXPECT_EQ(ctx->fallback_site_count, 3);
    EXPECT_EQ(ctx->dispatch_fallbacks, 4u);
    EXPECT_EQ(ctx->frame_fallbacks, 4u);
    // The first address stays that of the first call, while the last address follows each one.
    // Changing completed_frames by hand does not reset the per-frame figures.
    EXPECT_EQ(ctx->frame_first_fallback_bank, 0);
    EXPECT_EQ(ctx->frame_first_fallback_address, 0x8000);
    EXPECT_EQ(ctx->frame_last_fallback_address, 0x8000);
    EXPECT_EQ(ctx->fallback_occurred, 1);

    const GBFallbackSite& a = ctx->fallback_sites[0];
    EXPECT_EQ(a.used, 1);
    EXPECT_EQ(a.reason, 3u);
    EXPECT_EQ(a.address, 0x8000);
    // The repeated fallback keeps first_frame and moves only last_frame.
    EXPECT_EQ(a.entries, 2u);
    EXPECT_EQ(a.first_frame, 10u);
    EXPECT_EQ(a.last_frame, 12u);
    const GBFallbackSite& b = ctx->fallback_sites[1];
    EXPECT_EQ(b.bank, 1);
    EXPECT_EQ(b.compiled_bank_variants, 7);
    EXPECT_EQ(b.entries, 1u);
    EXPECT_EQ(ctx->fallback_sites[2].reason, 1u);
}

TEST(FallbackAccounting, SitesCountInstructionsAndCyclesOfTheirSessions) {
    Switches keep;
    TestMachine m;
    if (!m.bus_ready()) GTEST_SKIP() << "memory bus not built yet";
    GBContext* ctx = m.ctx;
    tsrt_dispatch_fallback_tracking_enabled = 1;
    // NOP; NOP; JR +0 in video RAM (LCD off): 3 instructions, 20 T-cycles.
    const uint8_t code[] = {0x00, 0x00, 0x18, 0x00};
    // The code goes through the bus, as the interpreter will fetch it from there.
    for (size_t i = 0; i < sizeof code; i++) tsrt_write8_impl(ctx, (uint16_t)(0x8200 + i), code[i], false);
    // NOP, NOP and a taken JR cost 4 + 4 + 12 = 20 cycles. The session ends after the jump, so the
    // bytes from 8204 on are not run.
    tsrt_execute_dispatch_fallback(ctx, 0, 0x8200, 3, 0);
    tsrt_execute_dispatch_fallback(ctx, 0, 0x8200, 3, 0);
    const GBFallbackSite& s = ctx->fallback_sites[0];
    EXPECT_EQ(s.entries, 2u);
    // Two sessions of 3 instructions and 20 cycles, added up in the site, the context and the
    // hotspot alike.
    EXPECT_EQ(s.instructions, 6u);
    EXPECT_EQ(s.cycles, 40u);
    EXPECT_EQ(ctx->interpreter_instructions, 6u);
    EXPECT_EQ(ctx->frame_interpreter_cycles, 40u);
    EXPECT_EQ(ctx->hotspots[0].entries, 2u);
    EXPECT_EQ(ctx->hotspots[0].cycles, 40u);
}

TEST(FallbackAccounting, A257thSiteIsDropped) {
    Switches keep;
    TestMachine m;
    GBContext* ctx = m.ctx;
    tsrt_dispatch_fallback_tracking_enabled = 1;
    // 256 different addresses, one site each, fill the inventory exactly.
    for (unsigned i = 0; i < 256; i++) empty_fallback(ctx, 0, (uint16_t)(0x9000 + i), 3);
    EXPECT_EQ(ctx->fallback_site_count, 256);
    EXPECT_EQ(ctx->fallback_sites_dropped, 0u);
    empty_fallback(ctx, 0, 0xA000, 3);
    // The same address again: a dropped site is not remembered, so the drop counter counts
    // fallbacks and not distinct places.
    empty_fallback(ctx, 0, 0xA000, 3);
    empty_fallback(ctx, 0, 0x9005, 3);  // an existing site still counts
    EXPECT_EQ(ctx->fallback_site_count, 256);
    EXPECT_EQ(ctx->fallback_sites_dropped, 2u);
    EXPECT_EQ(ctx->fallback_sites[5].entries, 2u);
    // Dropped fallbacks are still part of the total: 256 + 2 + 1.
    EXPECT_EQ(ctx->dispatch_fallbacks, 259u);
    std::string text = report(ctx, 8);
    // A single dropped site is enough to make the inventory incomplete.
    EXPECT_EQ(lines_of(text)[0], "[INTERP] Fallback inventory: sites=256 dropped=2 complete=no");
}

// The arguments stand in the order in which the comparison looks at them: used, cycles, entries,
// instructions, bank, address.
GBInterpreterHotspot spot(uint8_t used, uint64_t cycles, uint64_t entries, uint64_t instructions, uint16_t bank,
                          uint16_t address) {
    GBInterpreterHotspot h;
    // Also zeroes the fields that are not passed in, such as last_frame.
    std::memset(&h, 0, sizeof h);
    h.used = used;
    h.cycles = cycles;
    h.entries = entries;
    h.instructions = instructions;
    h.bank = bank;
    h.address = address;
    return h;
}

// A negative result puts a before b. A later key counts only when all earlier ones are equal: with
// equal cycles, 1 entry and 9 instructions sort after 2 entries and 1 instruction. For unused
// entries the counters do not matter at all.
TEST(Hotspots, OrderKeyByKey) {
    const struct {
        const char* name;
        GBInterpreterHotspot a, b;
        int want;
    } cases[] = {
        {"used first", spot(1, 0, 0, 0, 0, 0), spot(0, 99, 9, 9, 0, 0), -1},
        {"both unused are equal", spot(0, 5, 0, 0, 0, 0), spot(0, 9, 0, 0, 0, 0), 0},
        {"more cycles first", spot(1, 10, 1, 1, 0, 0), spot(1, 9, 5, 5, 0, 0), -1},
        {"then more entries", spot(1, 10, 1, 9, 0, 0), spot(1, 10, 2, 1, 0, 0), 1},
        {"then more instructions", spot(1, 10, 2, 3, 0, 0), spot(1, 10, 2, 2, 0, 0), -1},
        {"then lower bank", spot(1, 10, 2, 3, 1, 0), spot(1, 10, 2, 3, 2, 0), -1},
        {"then lower address", spot(1, 10, 2, 3, 1, 0x200), spot(1, 10, 2, 3, 1, 0x100), 1},
        {"equal", spot(1, 10, 2, 3, 1, 0x100), spot(1, 10, 2, 3, 1, 0x100), 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(tsrt_compare_hotspots_desc(&k.a, &k.b), k.want) << k.name;
        // Swapping the arguments must turn the sign around; a comparison that is not symmetric in
        // this way could not give a stable order.
        EXPECT_EQ(tsrt_compare_hotspots_desc(&k.b, &k.a), -k.want) << k.name << " (swapped)";
    }
}

TEST(Hotspots, TableStaysSortedAndReplacesTheColdestEntry) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    // Sixteen start addresses with distinct costs; 0x1000 is the coldest.
    for (unsigned i = 0; i < 16; i++) tsrt_note_interpreter_session(ctx, 0, (uint16_t)(0x1000 + i), 1, 100 + i);
    EXPECT_EQ(ctx->hotspots[0].address, 0x100F);
    EXPECT_EQ(ctx->hotspots[15].address, 0x1000);
    // Checks each neighbouring pair, which proves the whole table sorted.
    for (unsigned i = 1; i < 16; i++) EXPECT_LE(tsrt_compare_hotspots_desc(&ctx->hotspots[i - 1], &ctx->hotspots[i]), 0);
    // A seventeenth start replaces the coldest, with fresh counters.
    tsrt_note_interpreter_session(ctx, 2, 0x2000, 3, 50);
    bool found_old = false, found_new = false;
    for (const GBInterpreterHotspot& h : ctx->hotspots) {
        if (h.address == 0x1000) found_old = true;
        if (h.address == 0x2000) {
            found_new = true;
            EXPECT_EQ(h.bank, 2);
            EXPECT_EQ(h.entries, 1u);
            EXPECT_EQ(h.instructions, 3u);
            EXPECT_EQ(h.cycles, 50u);
        }
    }
    EXPECT_FALSE(found_old);
    EXPECT_TRUE(found_new);
    EXPECT_EQ(ctx->hotspots[15].address, 0x2000);
    // A repeated start accumulates and moves up.
    ctx->completed_frames = 4;
    // Found by bank and address, so 50 + 1000 = 1050 cycles gather in one entry, which moves from
    // last place to first.
    tsrt_note_interpreter_session(ctx, 2, 0x2000, 3, 1000);
    EXPECT_EQ(ctx->hotspots[0].address, 0x2000);
    EXPECT_EQ(ctx->hotspots[0].entries, 2u);
    EXPECT_EQ(ctx->hotspots[0].cycles, 1050u);
    EXPECT_EQ(ctx->hotspots[0].last_frame, 5u);
    // The totals do not depend on the table: they keep the 100 cycles of the replaced entry. 16 +
    // 2 sessions, and 1600 + 120 + 50 + 1000 cycles, where 120 is the sum of 0 to 15.
    EXPECT_EQ(ctx->interpreter_entries, 18u);
    EXPECT_EQ(ctx->interpreter_cycles, 100u * 16 + 120 + 50 + 1000);
}

TEST(Hotspots, AmongEqualCandidatesTheLowestIndexIsReplaced) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    // Sixteen entries equal in every counter and bank; sorted by address, the
    // last (0x300F) sorts after all and is replaced.
    for (unsigned i = 0; i < 16; i++) tsrt_note_interpreter_session(ctx, 0, (uint16_t)(0x3000 + i), 1, 10);
    EXPECT_EQ(ctx->hotspots[0].address, 0x3000);
    EXPECT_EQ(ctx->hotspots[15].address, 0x300F);
    // Same counters as the others, but the highest address, so it takes the place of 300F at the
    // very end and 300E stays where it was.
    tsrt_note_interpreter_session(ctx, 0, 0x4000, 1, 10);
    EXPECT_EQ(ctx->hotspots[15].address, 0x4000);
    EXPECT_EQ(ctx->hotspots[14].address, 0x300E);
    // Equal counters: ordered by bank, then address.
    TestMachine n;
    // Noted in the reverse of the expected order, so the result can only come from sorting.
    tsrt_note_interpreter_session(n.ctx, 3, 0x0100, 1, 10);
    tsrt_note_interpreter_session(n.ctx, 1, 0x0200, 1, 10);
    tsrt_note_interpreter_session(n.ctx, 1, 0x0100, 1, 10);
    EXPECT_EQ(n.ctx->hotspots[0].bank, 1);
    EXPECT_EQ(n.ctx->hotspots[0].address, 0x0100);
    EXPECT_EQ(n.ctx->hotspots[1].address, 0x0200);
    EXPECT_EQ(n.ctx->hotspots[2].bank, 3);
}

TEST(Hotspots, OutOfOrderTableFromOutsideIsSortedAndLosesItsColdestEntry) {
    // A table loaded from a savestate need not be in order: the coldest entry
    // is found wherever it sits, and the whole table ends up sorted.
    TestMachine m;
    GBContext* ctx = m.ctx;
    // The coldest, 20 cycles, sits at index 6, far from the last place where a sorted table would
    // have it.
    const uint64_t cycles[16] = {500, 900, 40, 700, 800, 300, 20, 600, 1000, 200, 100, 400, 30, 1100, 60, 1200};
    for (unsigned i = 0; i < 16; i++) {
        // Written straight into the table, past the function that would have kept it in order.
        GBInterpreterHotspot& h = ctx->hotspots[i];
        h.used = 1;
        h.address = (uint16_t)(0x5000 + i);
        h.entries = 1;
        h.cycles = cycles[i];
    }
    // 25 cycles lie between the coldest entry, 20, and the next, 30. The entry with 20 goes and
    // the new one ends up last.
    tsrt_note_interpreter_session(ctx, 0, 0x6000, 1, 25);
    bool found_coldest = false, found_new = false;
    for (const GBInterpreterHotspot& h : ctx->hotspots) {
        if (h.address == 0x5006) found_coldest = true;  // 20 cycles
        if (h.address == 0x6000) found_new = true;
    }
    EXPECT_FALSE(found_coldest);
    EXPECT_TRUE(found_new);
    for (unsigned i = 1; i < 16; i++) EXPECT_LE(tsrt_compare_hotspots_desc(&ctx->hotspots[i - 1], &ctx->hotspots[i]), 0) << i;
    EXPECT_EQ(ctx->hotspots[0].address, 0x500F);
    EXPECT_EQ(ctx->hotspots[14].address, 0x500C);  // 30 cycles
    EXPECT_EQ(ctx->hotspots[15].address, 0x6000);  // 25 cycles
}

TEST(InterpreterReport, EmptyRunPrintsTwoLines) {
    Switches keep;
    TestMachine m;
    // The inventory line is printed even with no sites, and with nothing dropped it counts as
    // complete.
    std::string text = report(m.ctx, 8);
    EXPECT_EQ(text,
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
}

TEST(InterpreterReport, SitesSummaryHotspotsAndCoverageGap) {
    Switches keep;
    TestMachine m;
    GBContext* ctx = m.ctx;
    tsrt_dispatch_fallback_tracking_enabled = 1;
    ctx->completed_frames = 2;
    // Bank 1F also shows the padding: banks print as three hex digits, 01F.
    empty_fallback(ctx, 0x1F, 0x4ABC, 2, 3);
    empty_fallback(ctx, 0, 0xC000, 3);
    // Noted directly and not through a fallback, so these sessions raise the interpreter figures
    // but not the fallback count. The summary then has 2 fallbacks, 2 + 5 = 7 entries, 5 * 2 = 10
    // instructions and 10 + 20 + 30 + 40 + 50 = 150 cycles.
    for (unsigned i = 0; i < 5; i++) tsrt_note_interpreter_session(ctx, 0, (uint16_t)(0x0100 + i), 2, 10 * (i + 1));
    ctx->coverage_gap.recorded = 1;
    ctx->coverage_gap.opcode = 0xDD;
    ctx->coverage_gap.bank = 2;
    ctx->coverage_gap.address = 0x5000;
    // Installed so that the flush can be seen to remove itself as the callback.
    tsrt_instruction_limit_callback = tsrt_flush_interpreter_summary;
    // The table holds seven hotspots, the two empty sessions included; a limit of 3 prints the
    // hottest three.
    std::vector<std::string> l = lines_of(report(ctx, 3));
    // One inventory line, two sites, the summary, three hotspots and the coverage gap. An
    // assertion, because the lines are indexed below.
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[0], "[INTERP] Fallback inventory: sites=2 dropped=0 complete=yes");
    EXPECT_EQ(l[1],
              "[INTERP] Fallback site #1 01F:4ABC reason=bank_not_compiled entries=1 instructions=0 cycles=0 "
              "first_frame=3 last_frame=3 compiled_bank_variants=3");
    EXPECT_EQ(l[2],
              "[INTERP] Fallback site #2 000:C000 reason=page_not_compiled entries=1 instructions=0 cycles=0 "
              "first_frame=3 last_frame=3 compiled_bank_variants=0");
    EXPECT_EQ(l[3],
              "[INTERP] Summary: fallbacks=2 interpreter_entries=7 interpreter_instructions=10 interpreter_cycles=150");
    EXPECT_EQ(l[4], "[INTERP] Hotspot #1 000:0104 entries=1 instructions=2 cycles=50 last_frame=3");
    EXPECT_EQ(l[5], "[INTERP] Hotspot #2 000:0103 entries=1 instructions=2 cycles=40 last_frame=3");
    EXPECT_EQ(l[6], "[INTERP] Hotspot #3 000:0102 entries=1 instructions=2 cycles=30 last_frame=3");
    EXPECT_EQ(l[7], "[INTERP] Coverage gap: opcode=DD at 002:5000");
    // Disarmed: the callback is cleared and a second call prints nothing.
    EXPECT_EQ(tsrt_interpreter_summary_ctx, nullptr);
    EXPECT_EQ(tsrt_interpreter_summary_enabled, 0);
    EXPECT_EQ(tsrt_instruction_limit_callback, nullptr);
    testing::internal::CaptureStderr();
    tsrt_flush_interpreter_summary();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(InterpreterReport, LimitZeroPrintsNoHotspotAndForeignCallbackStays) {
    Switches keep;
    TestMachine m;
    tsrt_note_interpreter_session(m.ctx, 0, 0x0100, 1, 4);
    // The plus sign turns the captureless lambda into a plain function pointer, so it can be
    // stored in the callback and compared later.
    auto other = +[]() {};
    tsrt_instruction_limit_callback = other;
    std::vector<std::string> l = lines_of(report(m.ctx, 0));
    // The limit governs the hotspot lines only; the session itself is still in the summary.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], "[INTERP] Summary: fallbacks=0 interpreter_entries=1 interpreter_instructions=1 interpreter_cycles=4");
    // The flush clears the callback only when it is the flush itself.
    EXPECT_EQ(tsrt_instruction_limit_callback, other);
}

TEST(InterpreterReport, UnarmedPrintsNothing) {
    Switches keep;
    TestMachine m;
    tsrt_interpreter_summary_ctx = m.ctx;
    // Half armed, with a context but not enabled. The second half below tries the reverse, enabled
    // with a null context; the report needs both.
    tsrt_interpreter_summary_enabled = 0;
    testing::internal::CaptureStderr();
    tsrt_flush_interpreter_summary();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tsrt_interpreter_summary_ctx, m.ctx);  // not disarmed
    tsrt_interpreter_summary_ctx = nullptr;
    tsrt_interpreter_summary_enabled = 1;
    testing::internal::CaptureStderr();
    tsrt_flush_interpreter_summary();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FallbackAccounting, NullContextDoesNothing) {
    tsrt_execute_dispatch_fallback(nullptr, 0, 0x8000, 3, 0);
    tsrt_note_interpreter_session(nullptr, 0, 0x8000, 1, 1);
    // Reached only if neither call touched the null context; there is no state to check.
    SUCCEED();
}

}  // namespace
