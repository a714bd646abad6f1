/*
 * Produces the runtime's diagnostics: two trace files, the LCD on/off records and a line of
 * performance counters on stderr. File names and the frame range are process-wide settings, while
 * the open files belong to a context. A name must be set before tsrt_open_trace_files runs, since
 * that call turns names into open files and tsrt_close_trace_files gives them up again. The LCD
 * bookkeeping runs even with logging off, because the tick code counts dark cycles for as long as
 * lcd_off_span_active is set.
 */
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tick.h"

extern "C" {
char* tsrt_trace_filename = nullptr;
uint8_t tsrt_ppu_trace_config_loaded = 0;
char* tsrt_ppu_trace_filename = nullptr;
uint64_t tsrt_ppu_trace_start_frame = 0;
uint64_t tsrt_ppu_trace_end_frame = 0;
uint8_t tsrt_log_lcd_transitions = 0;
}

namespace {

// Returns a malloc'd copy that the holder must free, or null when memory runs out.
char* copy_text(const char* text) {
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

// The context that holds each trace file open, so a second live context does
// not truncate it under the first.
GBContext* g_entry_trace_owner = nullptr;
GBContext* g_ppu_trace_owner = nullptr;

const char* lcd_mode_name(uint8_t mode) {
    switch (mode) {
    case 0: return "HBLANK";
    case 1: return "VBLANK";
    case 2: return "OAM";
    case 3: return "DRAW";
    default: return "UNKNOWN";
    }
}

}  // namespace

extern "C" {

// Keeps its own copy, so the caller's buffer need not outlive the call; null clears the name. The
// returned pointer is valid only until the next call, which frees it. A file already open is not
// affected.
const char* tsrt_set_trace_file(const char* path) {
    free(tsrt_trace_filename);
    tsrt_trace_filename = path ? copy_text(path) : nullptr;
    return tsrt_trace_filename;
}

void tsrt_log_trace(GBContext* ctx, uint16_t bank, uint16_t address) {
    if (!ctx || ctx->trace_entries_enabled != 1 || !ctx->trace_entries_file) return;
    // The bank is decimal and the address hex: bank 10 at 0x4000 gives "10:4000".
    fprintf(ctx->trace_entries_file, "%d:%04x\n", static_cast<int>(bank), static_cast<unsigned>(address));
}

// The environment is read once per process: the flag is set first, so later calls keep the stored
// values. "10-20" gives frames 10 to 20, a lone "15" sets both ends to 15, and an unset variable
// leaves both at 0.
void tsrt_load_ppu_trace_config(void) {
    if (tsrt_ppu_trace_config_loaded) return;
    tsrt_ppu_trace_config_loaded = 1;
    free(tsrt_ppu_trace_filename);
    tsrt_ppu_trace_filename = nullptr;
    tsrt_ppu_trace_start_frame = 0;
    tsrt_ppu_trace_end_frame = 0;
    const char* path = getenv("TSRT_PPU_TRACE");
    if (path && *path) tsrt_ppu_trace_filename = copy_text(path);
    const char* frames = getenv("TSRT_PPU_TRACE_FRAMES");
    if (frames && *frames) {
        const char* dash = strchr(frames, '-');
        // With "-5" the left side is empty and reads as 0, giving 0 to 5.
        if (dash) {
            // Each side is read as a number of its own.
            char* left = strndup(frames, static_cast<size_t>(dash - frames));
            tsrt_ppu_trace_start_frame = left ? strtoull(left, nullptr, 10) : 0;
            free(left);
            tsrt_ppu_trace_end_frame = strtoull(dash + 1, nullptr, 10);
        } else {
            tsrt_ppu_trace_start_frame = tsrt_ppu_trace_end_frame = strtoull(frames, nullptr, 10);
        }
    }
}

void tsrt_open_trace_files(GBContext* ctx) {
    if (!ctx) return;
    tsrt_load_ppu_trace_config();
    // Ownership is taken only after a successful open, so after a failure a later context can
    // still try.
    if (tsrt_trace_filename && !g_entry_trace_owner) {
        ctx->trace_entries_file = fopen(tsrt_trace_filename, "w");
        if (ctx->trace_entries_file) {
            ctx->trace_entries_enabled = 1;
            g_entry_trace_owner = ctx;
            fprintf(stderr, "[TSRT] Tracing entry points to %s\n", tsrt_trace_filename);
        }
    }
    if (tsrt_ppu_trace_filename && !g_ppu_trace_owner) {
        // While this file is open next_event_distance returns 0, so scheduled ticks all take the
        // full path and the run is slower.
        ctx->ppu_trace_file = fopen(tsrt_ppu_trace_filename, "w");
        if (ctx->ppu_trace_file) {
            g_ppu_trace_owner = ctx;
            fprintf(stderr, "[TSRT] Tracing PPU state to %s (frames %llu-%llu)\n", tsrt_ppu_trace_filename,
                    static_cast<unsigned long long>(tsrt_ppu_trace_start_frame),
                    static_cast<unsigned long long>(tsrt_ppu_trace_end_frame));
        }
    }
}

void tsrt_close_trace_files(GBContext* ctx) {
    if (!ctx) return;
    if (ctx->trace_entries_file) fclose(ctx->trace_entries_file);
    ctx->trace_entries_file = nullptr;
    ctx->trace_entries_enabled = 0;
    // Only the owner gives up the claim; closing another context leaves the running trace alone.
    // Once released, the next open truncates the file.
    if (g_entry_trace_owner == ctx) g_entry_trace_owner = nullptr;
    if (ctx->ppu_trace_file) fclose(ctx->ppu_trace_file);
    ctx->ppu_trace_file = nullptr;
    if (g_ppu_trace_owner == ctx) g_ppu_trace_owner = nullptr;
}

void tsrt_note_lcd_transition(GBContext* ctx, uint8_t on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly,
                              uint8_t mode) {
    if (!ctx) return;
    ctx->frame_lcd_transitions += 1;
    ctx->total_lcd_transitions += 1;
    if (!on) {
        // From here the tick code adds its cycles to the LCD-off totals. Cycles still lagging
        // would be counted under the new flag, so the counters must be settled before this call.
        ctx->lcd_off_span_active = 1;
        ctx->lcd_off_span_start_cycles = ctx->cycles;
        ctx->lcd_off_span_start_frame_cycles = ctx->frame_cycles;
        if (tsrt_log_lcd_transitions)
            fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                    ctx->cycles, ctx->frame_cycles, ly, lcd_mode_name(mode), old_lcdc, new_lcdc,
                    static_cast<unsigned long long>(ctx->total_lcd_transitions));
        return;
    }
    if (ctx->lcd_off_span_active) {
        // Unsigned subtraction stays right when the cycle counter wraps: from 0xFFFFFFF0 to 0x10
        // is 32 cycles.
        uint32_t span = ctx->cycles - ctx->lcd_off_span_start_cycles;
        uint32_t span_frame = ctx->frame_cycles - ctx->lcd_off_span_start_frame_cycles;
        ctx->lcd_off_span_active = 0;
        ctx->last_lcd_off_span = span;
        ctx->frame_lcd_spans += 1;
        ctx->total_lcd_spans += 1;
        if (tsrt_log_lcd_transitions)
            fprintf(stderr,
                    "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                    "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                    ctx->cycles, ctx->frame_cycles, ly, lcd_mode_name(mode), old_lcdc, new_lcdc, span, span_frame,
                    ctx->frame_lcd_off_cycles, static_cast<unsigned long long>(ctx->total_lcd_spans));
        return;
    }
    // Switched on with no open span: the transition is counted, but the span counts and
    // last_lcd_off_span stay as they were.
    if (tsrt_log_lcd_transitions)
        fprintf(stderr,
                "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=0 span_frame_cycles=0 "
                "frame_lcd_off_cycles=%u span_index=%llu\n",
                ctx->cycles, ctx->frame_cycles, ly, lcd_mode_name(mode), old_lcdc, new_lcdc,
                ctx->frame_lcd_off_cycles, static_cast<unsigned long long>(ctx->total_lcd_spans));
}

void tsrt_report_performance_counters(GBContext* ctx) {
    if (!ctx) return;
    // Lagging ticks and the pending sound span are worked off first, so the counters are read
    // after that work.
    tsrt_settle(ctx);
    tsrt_audio_sync(ctx);
    const uint64_t* c = ctx->perf_counters;
    // Adding a counter stops the build here until its label and its argument join the list, both
    // in index order.
    static_assert(GB_PERF_COUNTER_COUNT == 17, "the report names 17 counters");
    fprintf(stderr,
            "[PERF-COUNTERS] available=0 tick_commits=%llu tick_cycles=%llu generated_safepoints=%llu "
            "direct_transitions=%llu indirect_dispatches=%llu generic_reads=%llu specialized_reads=%llu "
            "generic_writes=%llu specialized_writes=%llu interpreter_fallbacks=%llu ppu_tick_calls=%llu "
            "ppu_dots=%llu ppu_draw_dots=%llu ppu_rendered_pixels=%llu ppu_stable_spans=%llu "
            "ppu_stable_span_dots=%llu audio_samples=%llu\n",
            (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2], (unsigned long long)c[3],
            (unsigned long long)c[4], (unsigned long long)c[5], (unsigned long long)c[6], (unsigned long long)c[7],
            (unsigned long long)c[8], (unsigned long long)c[9], (unsigned long long)c[10],
            (unsigned long long)c[11], (unsigned long long)c[12], (unsigned long long)c[13],
            (unsigned long long)c[14], (unsigned long long)c[15], (unsigned long long)c[16]);
}
}
