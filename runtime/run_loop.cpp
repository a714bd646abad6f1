// The cycle runner and frame bookkeeping.
#include "run_loop.h"

#include "dispatch.h"
#include "interpreter.h"
#include "interrupts.h"
#include "ppu.h"
#include "serial_output.h"
#include "tick.h"

namespace {

inline bool any_pending(const GBContext* ctx) { return (ctx->io[0x0F] & ctx->io[0x80] & 0x1F) != 0; }

inline bool budgeted(uint32_t max_cycles) { return max_cycles != 0 && max_cycles != 0xFFFFFFFFu; }

// Whether the halted processor's skip follows the picture processor (DMG,
// LCD on, nothing else counting) rather than ticking one M-cycle.
inline bool skip_reads_ppu(const GBContext* ctx) {
    return ctx->ppu && (ctx->io[0x40] & 0x80) && ctx->config.model == 0 && !(ctx->io[0x07] & 4) &&
           ctx->tima_reload_state == 0 && !ctx->dma.pending && !ctx->dma.active && !ctx->serial_active;
}

// The differential tester compares the machines after every step.
inline uint32_t debug_step_end(GBContext* ctx, uint32_t start) {
    tsrt_settle(ctx);
    return ctx->cycles - start;
}

}  // namespace

extern "C" {

// Distance a halted processor may jump ahead: to the next picture-processor
// event on DMG when nothing else counts, otherwise one M-cycle.
uint32_t tsrt_halt_skip_cycles(const GBContext* ctx, uint32_t max_cycles, uint32_t start) {
    const GBPpu* p = ctx->ppu;
    if (!skip_reads_ppu(ctx)) return 4;

    uint32_t d = 0;
    if (tsrt_benchmark_fast_tick_enabled == 1 && (ctx->io[0x80] & 0x1F) == 0x01 && !(ctx->io[0x0F] & 1)) {
        uint32_t x;
        switch (p->mode) {
        case 0: x = 80u + p->mode3_dots + p->mode_cycles; break;
        case 3: x = 80u + p->mode_cycles; break;
        default: x = p->mode_cycles; break;
        }
        if (x <= 455 && p->line_counter <= 153) {
            uint32_t pos = p->line_counter * 456u + x;
            uint32_t target = pos < 65664u ? 65664u : 135888u;
            d = (target - pos) & ~3u;
            if (d == 0) d = 4;
        }
    }
    if (d == 0) {
        uint32_t e;
        switch (p->mode) {
        case 0: e = p->hblank_dots; break;
        case 1: e = (p->line_counter == 153 && p->mode_cycles < 4) ? 4u : 456u; break;
        // Dot 4 of an OAM scan is an event too: the LY=LYC coincidence is
        // evaluated there and must be able to wake the processor.
        case 2: e = p->mode_cycles < 4 ? 4u : 80u; break;
        default: e = p->mode_cycles + 4u; break;
        }
        d = e > p->mode_cycles ? ((e - p->mode_cycles) & ~3u) : 0u;
        if (d == 0) d = 4;
    }
    if (budgeted(max_cycles)) {
        uint32_t ran = ctx->cycles - start;
        if (ran >= max_cycles) return 4;
        uint32_t left = max_cycles - ran;
        if (d > left) {
            d = left & ~3u;
            if (d == 0) d = left;
        }
    }
    return d;
}

uint32_t gb_run_cycles(GBContext* ctx, uint32_t max_cycles) {
    uint32_t start = ctx->cycles;
    uint32_t saved_budget = ctx->run_cycle_budget, saved_start = ctx->run_start_cycles;
    bool set_budget = budgeted(max_cycles);
    if (set_budget) {
        ctx->run_cycle_budget = max_cycles;
        ctx->run_start_cycles = start;
    }
    const uint8_t outer = !ctx->scheduling;
    if (outer) tsrt_begin_scheduling(ctx);
    tsrt_reschedule(ctx);
    while (!ctx->frame_done) {
        if (tsrt_instruction_limit_reached) break;
        if (max_cycles != 0 && ctx->cycles - start >= max_cycles) break;
        if (ctx->ime && any_pending(ctx)) gb_handle_interrupts(ctx);
        if (ctx->halted && any_pending(ctx)) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (gb_stop_should_resume(ctx)) {
                ctx->stop_mode_active = 0;
            } else {
                gb_tick(ctx, 4);
                gb_sync(ctx);
                continue;
            }
        }
        if (!ctx->halted) {
            gb_step(ctx);
            continue;
        }
        // The skip reads the picture processor as the tick left it, which
        // outside benchmark mode is current.
        if (skip_reads_ppu(ctx)) tsrt_settle_picture(ctx);
        const uint32_t d = tsrt_halt_skip_cycles(ctx, max_cycles, start);
        // Until the next event the skip stays the same and the passes only
        // count, so they are done together. Within a budget only the ticks
        // that fit whole (so none is clamped) are.
        uint32_t most = 0xFFFFFFFFu;
        if (max_cycles != 0) most = (max_cycles - (ctx->cycles - start)) / d;
        if (most >= 1 && tsrt_idle_ticks(ctx, d, most) != 0) continue;
        gb_tick(ctx, d);
    }
    if (set_budget) {
        ctx->run_cycle_budget = saved_budget;
        ctx->run_start_cycles = saved_start;
    }
    // Whoever looks at the machine between runs sees it whole.
    if (outer)
        tsrt_end_scheduling(ctx);
    else
        tsrt_reschedule(ctx);
    return ctx->cycles - start;
}

void gb_step(GBContext* ctx) {
    tsrt_charge_limit_event(ctx);
    if (tsrt_instruction_limit_reached) return;
    if (ctx->halt_bug)
        gb_interpret(ctx, ctx->pc);
    else
        gb_dispatch(ctx, ctx->pc);
    // A hit LD B,B breakpoint must end main's run loops, not only this step.
    if (tsrt_test_breakpoint_enabled == 1) tsrt_note_step_end(ctx);
}

uint32_t gb_debug_step(GBContext* ctx, int mode) {
    uint32_t start = ctx->cycles;
    tsrt_reschedule(ctx);
    // Served where the run loop would serve it: after a unit that yielded
    // (`stopped`) or while halted. After EI the commit comes after its own
    // yield test, so the next instruction still runs first.
    if (ctx->stopped || ctx->halted) gb_handle_interrupts(ctx);
    if (ctx->halted && any_pending(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (gb_stop_should_resume(ctx)) {
            ctx->stop_mode_active = 0;
        } else {
            gb_tick(ctx, 4);
            return debug_step_end(ctx, start);
        }
    }
    if (ctx->halted) {
        gb_tick(ctx, 4);
        return debug_step_end(ctx, start);
    }
    uint8_t saved_single = ctx->single_step;
    ctx->single_step = 1;
    ctx->fallback_occurred = 0;
    if (mode == 1 || ctx->halt_bug)
        gb_interpret(ctx, ctx->pc);
    else
        gb_dispatch(ctx, ctx->pc);
    ctx->single_step = saved_single;
    return debug_step_end(ctx, start);
}

void gb_reset_frame(GBContext* ctx) {
    tsrt_settle(ctx);
    if (ctx->frame_done || ctx->frame_cycles != 0) ctx->completed_frames++;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
    ctx->frame_first_fallback_bank = 0;
    ctx->frame_first_fallback_address = 0;
    ctx->frame_last_fallback_bank = 0;
    ctx->frame_last_fallback_address = 0;
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}

const uint32_t* gb_get_framebuffer(const GBContext* ctx) {
    if (!ctx || !ctx->ppu) return nullptr;
    return ppu_get_framebuffer(ctx->ppu);
}

}  // extern "C"
