// Picture-processor trace writers. Every line carries the frame number
// (completed frames + 1) and the cycle within the frame, and is written only
// inside the configured frame window.
#include "ppu_trace.h"

#include <cstdio>

#include "cartridge.h"
#include "ppu.h"
#include "trace.h"

namespace {

using ull = unsigned long long;

// The common conditions of every line; gives the frame number to print.
bool tracing(const GBContext* ctx, ull* frame) {
    // The frame number is left unset on this return, so callers must leave at once on false, as
    // each of them does before it reads the number.
    if (!ctx || !ctx->ppu_trace_file || !tsrt_ppu_trace_filename) return false;
    *frame = static_cast<ull>(ctx->completed_frames) + 1;
    // Both bounds at zero mean no window, so every frame is written. Otherwise both ends are
    // inclusive: start 3 and end 5 let through frames 3, 4 and 5, which is while completed_frames
    // is 2, 3 or 4.
    if (tsrt_ppu_trace_start_frame != 0 || tsrt_ppu_trace_end_frame != 0) {
        if (*frame < tsrt_ppu_trace_start_frame || *frame > tsrt_ppu_trace_end_frame) return false;
    }
    return true;
}

// Passing null to a %s conversion is undefined, so optional texts go through here and print as a
// dash, which also keeps the field count of a line fixed.
const char* or_dash(const char* text) { return text ? text : "-"; }

// The I/O array is indexed by the low byte of the register address, so 0x44 is the LY register at
// FF44.
unsigned io_ly(const GBContext* ctx) { return ctx->io[0x44]; }
// Only the low two bits of STAT hold the mode; the mask drops the interrupt enables and the
// coincidence flag above them.
unsigned io_mode(const GBContext* ctx) { return ctx->io[0x41] & 3u; }
// Resolved at the moment of logging, so the bank belongs to the current pc and not to the address
// being written.
unsigned pc_bank(const GBContext* ctx) { return gb_resolve_rom_bank(ctx, ctx->pc); }

// Video-RAM and OAM writes share one line format under their own tag.
void log_memory_write(GBContext* ctx, const char* tag, uint16_t address, uint8_t value, uint8_t accepted,
                      const char* reason) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    // Line and mode are read from the live registers here, because the callers pass none. Refused
    // writes are printed as well, told apart by the accepted field.
    fprintf(ctx->ppu_trace_file,
            "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u reason=%s\n", tag,
            frame, ctx->frame_cycles, ctx->pc, pc_bank(ctx), io_ly(ctx), io_mode(ctx), address, value, accepted,
            or_dash(reason));
}

}  // namespace

extern "C" {

void tsrt_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    // The context may have no picture processor attached. The two extra modes then repeat the mode
    // argument and the dot and sprite counts print as 0, so the line keeps its shape.
    const GBPpu* p = ctx->ppu;
    fprintf(ctx->ppu_trace_file,
            "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u hblank_dots=%u "
            "sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X obp0=%02X obp1=%02X window_line=%u "
            "window_triggered=%u\n",
            frame, ctx->frame_cycles, ly, mode, p ? p->visible_mode : mode, p ? p->irq_mode : mode,
            p ? p->mode3_dots : 0u, p ? p->hblank_dots : 0u, p ? p->sprites : 0u, lcdc, stat, scx, scy, wx, wy, bgp,
            obp0, obp1, window_line, window_triggered);
}

void tsrt_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint8_t mode) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n", frame,
            ctx->frame_cycles, ly, mode, address, old_value, new_value);
}

void tsrt_log_oam_snapshot(GBContext* ctx, const char* reason) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    fprintf(ctx->ppu_trace_file, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n", frame,
            ctx->frame_cycles, ctx->pc, pc_bank(ctx), io_ly(ctx), io_mode(ctx), or_dash(reason));
    // OAM is 160 bytes, 40 entries of four bytes each; the last one, index 39, starts at byte 156.
    // The bytes are printed as stored, with no screen offset taken off y or x.
    for (int i = 0; i < 40; ++i) {
        const uint8_t* entry = ctx->oam + i * 4;
        fprintf(ctx->ppu_trace_file, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", frame, i,
                entry[0], entry[1], entry[2], entry[3]);
    }
}

void tsrt_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                             uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous, uint8_t line) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    // The interrupt flags come from index 0x0F, and the enable register from index 0x80, the slot
    // just past the 128 registers. Line, mode and STAT are the caller's values, which need not
    // equal the live registers.
    fprintf(ctx->ppu_trace_file,
            "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X reason=%s "
            "state=%X enable=%X active=%X prev=%u line=%u\n",
            frame, ctx->frame_cycles, ctx->pc, pc_bank(ctx), ly, mode, stat, ctx->io[0x0F], ctx->io[0x80],
            or_dash(reason), sources, enables, active, previous, line);
}

void tsrt_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    // The flags before and after are both arguments, so the line shows the change whatever the
    // register holds at the time of the call.
    fprintf(ctx->ppu_trace_file,
            "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
            "if_before=%02X if_after=%02X\n",
            frame, ctx->frame_cycles, ctx->pc, pc_bank(ctx), ly, mode, stat, or_dash(reason), active, if_before,
            if_after);
}

void tsrt_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    // The bank is resolved from the pc argument instead of through pc_bank, so that address and
    // bank agree even if ctx->pc has already moved to the vector.
    fprintf(ctx->ppu_trace_file,
            "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
            "ie=%02X\n",
            frame, ctx->frame_cycles, pc, static_cast<unsigned>(gb_resolve_rom_bank(ctx, pc)), sp, vector,
            or_dash(name), bit, if_before, ie);
}

void tsrt_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason) {
    log_memory_write(ctx, "VRAM-WRITE", address, value, accepted, reason);
}

void tsrt_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason) {
    log_memory_write(ctx, "OAM-WRITE", address, value, accepted, reason);
}

void tsrt_log_dma_start(GBContext* ctx, uint8_t value) {
    ull frame;
    if (!tracing(ctx, &frame)) return;
    // The value is the high byte of the source address and the format appends two zeros: 0xC1
    // prints as C100.
    fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n", frame,
            ctx->frame_cycles, ctx->pc, pc_bank(ctx), io_ly(ctx), io_mode(ctx), value);
}
}
