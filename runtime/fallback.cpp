// Dispatch fallback accounting: the site inventory, per-frame and run totals,
// the interpreter hotspot table and the "[INTERP]" report.
#include "fallback.h"

#include <cstdio>
#include <cstring>

#include "interpreter.h"
#include "tick.h"

extern "C" {
// Compared with exactly 1, so any other value leaves tracking off.
uint8_t tsrt_dispatch_fallback_tracking_enabled = 0;
// A borrowed pointer: the context must outlive the flush, which clears it afterwards.
GBContext* tsrt_interpreter_summary_ctx = nullptr;
uint8_t tsrt_interpreter_summary_enabled = 0;
// Limits the hotspot lines only; the fallback sites are all listed.
uint32_t tsrt_interpreter_summary_limit = 8;
uint8_t tsrt_interpreter_summary_atexit_registered = 0;
}

namespace {

// Frames count from 1, so something noted before the first frame completes belongs to frame 1.
inline uint64_t frame_number(const GBContext* ctx) { return ctx->completed_frames + 1; }

inline unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

}  // namespace

extern "C" {

const char* tsrt_dispatch_fallback_reason_name(uint32_t reason) {
    switch (reason) {
    case GB_FALLBACK_ADDRESS_NOT_COMPILED: return "address_not_compiled";
    case GB_FALLBACK_BANK_NOT_COMPILED: return "bank_not_compiled";
    case GB_FALLBACK_PAGE_NOT_COMPILED: return "page_not_compiled";
    case GB_FALLBACK_WRITABLE_HRAM: return "writable_hram";
    default: return "unknown";
    }
}

// Runs the interpreter exactly once on every path with a context, whether the fallback is tracked,
// dropped or not recorded. Tracking only adds bookkeeping around that call, so a new early return
// must keep the call.
void tsrt_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                    uint16_t compiled_bank_variants) {
    if (!ctx) return;
    // Set on every fallback: the differential tester reads these after a
    // translated step, and differential mode never switches tracking on.
    ctx->fallback_occurred = 1;
    ctx->last_fallback_bank = bank;
    ctx->last_fallback_address = address;
    if (tsrt_dispatch_fallback_tracking_enabled != 1) {
        gb_interpret(ctx, address);
        return;
    }

    // Must come before frame_fallbacks is raised, since zero is what marks the first fallback of a
    // frame.
    if (ctx->frame_fallbacks == 0) {
        ctx->frame_first_fallback_bank = bank;
        ctx->frame_first_fallback_address = address;
    }
    // Snapshots taken before interpreting; the site is later charged with the difference. The
    // instruction total grows through tsrt_note_interpreter_session.
    uint64_t instructions_before = ctx->interpreter_instructions;
    uint32_t cycles_before = ctx->cycles;
    ctx->frame_last_fallback_bank = bank;
    ctx->frame_last_fallback_address = address;
    ctx->frame_fallbacks++;
    ctx->dispatch_fallbacks++;

    unsigned count = ctx->fallback_site_count;
    if (count > GB_FALLBACK_SITE_COUNT) count = GB_FALLBACK_SITE_COUNT;  // never trust a restored count
    GBFallbackSite* site = nullptr;
    for (unsigned i = 0; i < count; i++) {
        GBFallbackSite* s = &ctx->fallback_sites[i];
        // The reason is part of the key, so one address reached for two reasons takes two sites.
        // compiled_bank_variants is not, and keeps the value of the first fallback.
        if (s->bank == bank && s->address == address && s->reason == reason) {
            site = s;
            break;
        }
    }
    if (!site) {
        if (count >= GB_FALLBACK_SITE_COUNT) {
            // With the table full, a new site loses its details but is still included in the
            // totals above, and the drop count makes the report say complete=no.
            ctx->fallback_sites_dropped++;
            gb_interpret(ctx, address);
            return;
        }
        site = &ctx->fallback_sites[count];
        std::memset(site, 0, sizeof *site);
        ctx->fallback_site_count = (uint16_t)(count + 1);
        site->used = 1;
        site->reason = reason;
        site->bank = bank;
        site->address = address;
        site->compiled_bank_variants = compiled_bank_variants;
        site->first_frame = site->last_frame = frame_number(ctx);
    }

    gb_interpret(ctx, address);

    // Charged only after the interpreter returns. The site pointer stays good across the call
    // because it points into the context's own array.
    site->entries++;
    site->instructions += ctx->interpreter_instructions - instructions_before;
    // The 32-bit subtraction survives a wrap of the cycle counter: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20.
    site->cycles += (uint32_t)(ctx->cycles - cycles_before);
    // Read again rather than reused, since frames may have completed while interpreting.
    site->last_frame = frame_number(ctx);
}

// Negative means a sorts before b. Unused entries go last, then more cycles, entries and
// instructions win, and bank and address settle the rest in ascending order, so two used entries
// with different keys never compare equal.
int tsrt_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    if (a->used != b->used) return a->used ? -1 : 1;
    if (!a->used) return 0;
    if (a->cycles != b->cycles) return a->cycles > b->cycles ? -1 : 1;
    if (a->entries != b->entries) return a->entries > b->entries ? -1 : 1;
    if (a->instructions != b->instructions) return a->instructions > b->instructions ? -1 : 1;
    if (a->bank != b->bank) return a->bank < b->bank ? -1 : 1;
    if (a->address != b->address) return a->address < b->address ? -1 : 1;
    return 0;
}

// Adds one interpreter run to the totals and to the hotspot of its bank and start address, then
// restores the table's order. The totals are raised first and do not depend on the table, so they
// stay complete when a hotspot is evicted.
void tsrt_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t start_pc, uint32_t instructions,
                                   uint32_t cycles) {
    if (!ctx) return;
    ctx->interpreter_entries++;
    ctx->interpreter_instructions += instructions;
    ctx->frame_interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->frame_interpreter_cycles += cycles;

    GBInterpreterHotspot* table = ctx->hotspots;
    GBInterpreterHotspot* chosen = nullptr;
    for (unsigned i = 0; i < GB_HOTSPOT_COUNT; i++) {
        GBInterpreterHotspot* e = &table[i];
        // The first unused entry ends the search. This relies on used entries standing in front,
        // which the sort below keeps true; a gap could give one address two entries.
        if (!e->used) {
            std::memset(e, 0, sizeof *e);
            e->used = 1;
            e->bank = bank;
            e->address = start_pc;
            chosen = e;
            break;
        }
        if (e->bank == bank && e->address == start_pc) {
            chosen = e;
            break;
        }
    }
    // Where the sort below may start: before it every entry is known to be
    // in order and to stay in place.
    unsigned sort_from = 1;
    if (!chosen) {
        // Full and no match: the entry that sorts last (the lowest index
        // among equals) makes way. The table is normally in order (the sort
        // below leaves it so); then that entry is where the last run of
        // equal entries begins, found in one pass that also checks the order.
        unsigned candidate = 0;
        bool ordered = true;
        for (unsigned j = 1; j < GB_HOTSPOT_COUNT; j++) {
            const int c = tsrt_compare_hotspots_desc(&table[j], &table[j - 1]);
            if (c < 0) {
                ordered = false;
                break;
            }
            // Moves only when an entry sorts strictly after its predecessor, so it ends on the
            // first of the equal entries at the tail. With cycles 9, 5, 3 in a three-entry table
            // it would end at 2.
            if (c > 0) candidate = j;
        }
        if (ordered) {
            // Entries before the replaced one are known to be in order, so sorting can begin
            // there. For 0 or 1 the default start of 1 already fits.
            if (candidate > 1) sort_from = candidate;
        } else {
            // The broken-off pass left a partial candidate, so the search starts over with a plain
            // scan. sort_from stays at 1, and the sort then repairs the whole table.
            candidate = 0;
            for (unsigned i = 1; i < GB_HOTSPOT_COUNT; i++)
                if (tsrt_compare_hotspots_desc(&table[i], &table[candidate]) > 0) candidate = i;
        }
        chosen = &table[candidate];
        // The evicted entry's figures are discarded. An address that returns later starts from
        // zero, so a hotspot counts only since it last entered the table.
        std::memset(chosen, 0, sizeof *chosen);
        chosen->used = 1;
        chosen->bank = bank;
        chosen->address = start_pc;
    }
    chosen->entries++;
    chosen->instructions += instructions;
    chosen->cycles += cycles;
    chosen->last_frame = frame_number(ctx);

    // Stable insertion sort, hottest first; an entry already in place costs
    // one comparison.
    for (unsigned j = sort_from; j < GB_HOTSPOT_COUNT; j++) {
        // Equal entries are left where they are, which keeps the sort stable.
        if (tsrt_compare_hotspots_desc(&table[j], &table[j - 1]) >= 0) continue;
        // Copied out first, because the shift overwrites slot j. With cycles 9, 5, 7 the 7 is
        // held, the 5 moves to index 2 and the 7 lands at index 1.
        GBInterpreterHotspot moving = table[j];
        unsigned k = j;
        while (k > 0 && tsrt_compare_hotspots_desc(&moving, &table[k - 1]) < 0) {
            table[k] = table[k - 1];
            k--;
        }
        table[k] = moving;
    }
}

// Prints the report to stderr and then disarms itself. It needs both the context and the enabled
// flag, so a second call, for instance at exit after an earlier flush, prints nothing.
void tsrt_flush_interpreter_summary(void) {
    GBContext* ctx = tsrt_interpreter_summary_ctx;
    if (!ctx || tsrt_interpreter_summary_enabled != 1) return;

    unsigned count = ctx->fallback_site_count;
    // Bounds the loop below, so a count larger than the table cannot lead it past the end.
    if (count > GB_FALLBACK_SITE_COUNT) count = GB_FALLBACK_SITE_COUNT;
    std::fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
                 (unsigned)ctx->fallback_site_count, ull(ctx->fallback_sites_dropped),
                 ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    for (unsigned i = 0; i < count; i++) {
        const GBFallbackSite* s = &ctx->fallback_sites[i];
        if (!s->used) continue;
        std::fprintf(stderr,
                     "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                     "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                     i + 1, (unsigned)s->bank, (unsigned)s->address, tsrt_dispatch_fallback_reason_name(s->reason),
                     ull(s->entries), ull(s->instructions), ull(s->cycles), ull(s->first_frame), ull(s->last_frame),
                     (unsigned)s->compiled_bank_variants);
    }
    // Any one of the three is enough: the interpreter can have run, or a coverage gap been
    // recorded, without a tracked fallback.
    if (ctx->dispatch_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap.recorded != 0) {
        std::fprintf(stderr,
                     "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                     "interpreter_cycles=%llu\n",
                     ull(ctx->dispatch_fallbacks), ull(ctx->interpreter_entries), ull(ctx->interpreter_instructions),
                     ull(ctx->interpreter_cycles));
        unsigned printed = 0;
        // Counts printed lines, not table slots, so skipped entries do not use up the limit. The
        // table is kept hottest first, so the limit cuts off the coolest ones.
        for (unsigned i = 0; i < GB_HOTSPOT_COUNT && printed < tsrt_interpreter_summary_limit; i++) {
            const GBInterpreterHotspot* h = &ctx->hotspots[i];
            if (!h->used || h->entries == 0) continue;
            printed++;
            std::fprintf(stderr,
                         "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                         printed, (unsigned)h->bank, (unsigned)h->address, ull(h->entries), ull(h->instructions),
                         ull(h->cycles), ull(h->last_frame));
        }
        if (ctx->coverage_gap.recorded)
            std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n", (unsigned)ctx->coverage_gap.opcode,
                         (unsigned)ctx->coverage_gap.bank, (unsigned)ctx->coverage_gap.address);
    } else {
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    }

    tsrt_interpreter_summary_ctx = nullptr;
    tsrt_interpreter_summary_enabled = 0;
    // Removed only if it is this function; a callback installed by other code stays.
    if (tsrt_instruction_limit_callback == tsrt_flush_interpreter_summary) tsrt_instruction_limit_callback = nullptr;
}

}  // extern "C"
