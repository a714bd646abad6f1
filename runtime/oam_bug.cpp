// DMG OAM corruption: a processor access to FE00-FEFF while OAM is being
// scanned damages the row under scan. CGB contexts are never affected.
#include "oam_bug.h"
#include <cstdio>
#include "ppu.h"
#include "tick.h"

namespace {

// Joins two OAM bytes with the low one first; k is a byte offset, so bytes 34 12 read as 1234.
inline uint16_t word(const uint8_t* oam, uint32_t k) { return static_cast<uint16_t>(oam[k] | (oam[k + 1] << 8)); }

inline void set_word(uint8_t* oam, uint32_t k, uint16_t v) {
    oam[k] = static_cast<uint8_t>(v);
    oam[k + 1] = static_cast<uint8_t>(v >> 8);
}

// Both arguments are byte offsets of eight-byte rows, not row numbers.
inline void copy_row(uint8_t* oam, uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < 8; ++i) oam[to + i] = oam[from + i];
}

// Runs before the damage is done and also when no row was hit, which prints as none/0. A null
// picture processor prints as zeros.
void trace_access(const GBContext* ctx, const char* access, uint16_t address, bool found, uint64_t row) {
    const GBPpu* p = ctx->ppu;
    fprintf(stderr,
            "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu cycles=%u "
            "pc=%04X\n",
            access, address, ctx->config.model, p ? p->ly : 0u, p ? p->mode : 0u, p ? p->visible_mode : 0u,
            p ? p->lcd_startup_state : 0u, p ? p->mode_cycles : 0u, found ? "" : "none/",
            static_cast<size_t>(found ? row : 0), ctx->cycles, ctx->pc);
}

}  // namespace

extern "C" {

// Turns the scan position into the byte offset of the row being damaged. Results run from 8 to 152
// in steps of 8, so the triggers can always reach back to r - 8. A null `row` only asks whether a
// scan is under way.
bool tsrt_dmg_accessed_oam_row(const GBContext* ctx, uint64_t* row) {
    if (!ctx || !ctx->ppu || ctx->config.model == 1) return false;
    const GBPpu* p = ctx->ppu;
    if (!(p->lcdc & 0x80) || p->ly > 143) return false;
    uint32_t c;
    if (p->mode == 2) {
        // The scan passes two OAM bytes per dot: mode_cycles 10 gives c = 20 and row 16 + 8 = 24.
        c = 2 * p->mode_cycles;
    } else if (p->mode == 0 && p->lcd_startup_state == 1) {
        // The first line after LCD on scans OAM without reporting mode 2.
        if (p->mode_cycles < 6) return false;
        // Here the scan starts six dots in, so mode_cycles 6 gives c = 0 and row 8. The test above
        // keeps the unsigned subtraction from wrapping.
        c = 2 * p->mode_cycles - 12;
    } else {
        return false;
    }
    // A larger c would give row 160, past the end of the 160-byte OAM.
    if (c > 151) return false;
    if (row) *row = (c & 0xF8) + 8;
    return true;
}

void tsrt_trigger_oam_bug_write(GBContext* ctx, uint16_t address) {
    if (!ctx || (address & 0xFF00) != 0xFE00) return;
    // The picture processor's position decides; outside benchmark mode it is
    // current whenever the processor touches memory.
    tsrt_settle_picture(ctx);
    uint64_t row = 0;
    const bool found = tsrt_dmg_accessed_oam_row(ctx, &row);
    if (tsrt_trace_enabled == 1) trace_access(ctx, "write", address, found, row);
    if (!found || !ctx->oam) return;
    uint8_t* o = ctx->oam;
    const uint32_t r = static_cast<uint32_t>(row);
    const uint16_t a = word(o, r), b = word(o, r - 8), c = word(o, r - 4);
    // A bitwise majority vote of the three words: 1100, 1010 and 0110 give 1110.
    set_word(o, r, static_cast<uint16_t>(((a ^ c) & (b ^ c)) ^ c));
    // The other three words come straight from the preceding row, which itself stays unchanged.
    for (uint32_t k = 2; k < 8; k += 2) set_word(o, r + k, word(o, r - 8 + k));
}

void tsrt_trigger_oam_bug_read(GBContext* ctx, uint16_t address) {
    if (!ctx || (address & 0xFF00) != 0xFE00) return;
    // The picture processor's position decides; outside benchmark mode it is
    // current whenever the processor touches memory.
    tsrt_settle_picture(ctx);
    uint64_t row = 0;
    const bool found = tsrt_dmg_accessed_oam_row(ctx, &row);
    if (tsrt_trace_enabled == 1) trace_access(ctx, "read", address, found, row);
    if (!found || !ctx->oam) return;
    uint8_t* o = ctx->oam;
    const uint32_t r = static_cast<uint32_t>(row);
    auto W = [o](uint32_t k) -> uint32_t { return word(o, k); };
    // The pattern depends on the row's place in a group of four: offsets 8, 16, 24 and 32 select
    // 08, 10, 18 and 0.
    switch (r & 0x18) {
        case 0x08:
        case 0x18:
            // The preceding row is altered first and then copied, so both rows end up equal.
            set_word(o, r - 8, static_cast<uint16_t>(W(r - 8) | (W(r) & W(r - 4))));
            copy_row(o, r, r - 8);
            break;
        case 0x10:
            // Row 16 is the lowest to get here, so r - 16 stays inside OAM.
            set_word(o, r - 8,
                     static_cast<uint16_t>((W(r - 8) & (W(r - 16) | W(r) | W(r - 4))) | (W(r - 16) & W(r) & W(r - 4))));
            copy_row(o, r - 16, r - 8);
            copy_row(o, r, r - 8);
            break;
        default: {  // rows 32, 64, 96, 128
            // W reads live OAM, so v must be complete before any word is written.
            uint32_t v;
            if (r == 32) {
                v = (W(r - 8) & (W(r - 16) | W(r - 32) | W(r - 4) | W(r))) | (W(r) & W(r - 32) & W(r - 16) & W(r - 4));
            } else if (r == 64) {
                v = (W(r - 8) & (W(r - 4) | W(r - 16) | W(r - 32) | (W(r - 14) & ~W(r - 6)) | W(r))) |
                    (W(r - 4) & W(r - 16) & W(r - 32));
            } else if (r == 96) {
                v = (W(r - 8) & (W(r - 16) | W(r - 32) | W(r) | W(r - 4))) | (W(r - 16) & W(r - 4) & W(r - 32));
            } else {
                v = W(r - 8) | (W(r - 16) & W(r - 4) & W(r - 32) & W(r));
            }
            set_word(o, r - 8, static_cast<uint16_t>(v));
            // The altered row r - 8 spreads to three others; row r - 24 is left alone.
            copy_row(o, r - 16, r - 8);
            copy_row(o, r - 32, r - 8);
            copy_row(o, r, r - 8);
            if (r == 128) copy_row(o, 0, 128);
            break;
        }
    }
}

}  // extern "C"
