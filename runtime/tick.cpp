// Guest time: gb_tick advances every component of the machine.
#include "tick.h"

#include <cstdio>
#include <cstdlib>

#include "audio.h"
#include "cartridge.h"
#include "dma.h"
#include "ppu.h"
#include "timer.h"

extern "C" {
uint64_t tsrt_instruction_limit = 0;
uint64_t tsrt_instruction_count = 0;
void (*tsrt_instruction_limit_callback)(void) = nullptr;
uint8_t tsrt_instruction_limit_reached = 0;
uint8_t tsrt_trace_enabled = 0;
uint8_t tsrt_benchmark_fast_tick_enabled = 0;
uint8_t tsrt_force_eager_audio = 0;
uint8_t tsrt_force_scalar_timer = 0;
}

void tsrt_charge_limit_event(GBContext* ctx) {
    if (tsrt_instruction_limit == 0) return;
    if (++tsrt_instruction_count < tsrt_instruction_limit) return;
    if (!tsrt_instruction_limit_reached) {
        tsrt_instruction_limit_reached = 1;
        std::printf("Instruction limit reached (%llu)\n", (unsigned long long)tsrt_instruction_limit);
        std::fflush(stdout);
        if (tsrt_instruction_limit_callback) tsrt_instruction_limit_callback();
    }
    ctx->stopped = 1;
}

namespace {

constexpr uint32_t kLcdOffFrameCycles = 70224;

inline void add_cycles(GBContext* ctx, uint32_t base) {
    ctx->cycles += base;
    ctx->total_cycles += base;
    ctx->frame_cycles += base;
    if (ctx->run_cycle_budget != 0 && ctx->cycles - ctx->run_start_cycles >= ctx->run_cycle_budget) ctx->stopped = 1;
    if (ctx->lcd_off_span_active) {
        ctx->frame_lcd_off_cycles += base;
        ctx->total_lcd_off_cycles += base;
    }
    // With the LCD off no VBlank ends the frame: a frame's length of cycles
    // does, for the run loops only (frame limits, polling, pacing); nothing
    // the guest can see changes.
    if (ctx->frame_cycles >= kLcdOffFrameCycles && !(ctx->io[0x40] & 0x80) && !ctx->frame_done) {
        ctx->frame_done = 1;
        ctx->stopped = 1;
    }
}

inline bool interrupt_serviceable(const GBContext* ctx) {
    return ctx->ime && (ctx->io[0x0F] & ctx->io[0x80] & 0x1F);
}

// Picture-processor catch-up, then the HBlank HDMA stall it owes; the guard
// keeps the nested tick from paying the same stall again.
inline void catch_up(GBContext* ctx) {
    for (;;) {
        if (ctx->cycles != ctx->last_sync_cycles) {
            uint32_t d = ctx->cycles - ctx->last_sync_cycles;
            ctx->last_sync_cycles = ctx->cycles;
            if (ctx->ppu) ppu_tick(ctx->ppu, ctx, d);
        }
        if (ctx->deferred_cycles == 0 || ctx->in_deferred_tick) return;
        uint32_t t = ctx->deferred_cycles;
        ctx->deferred_cycles = 0;
        ctx->in_deferred_tick = 1;
        gb_tick(ctx, t);
        ctx->in_deferred_tick = 0;
    }
}

// A catch-up outside a tick that requests an interrupt or ends the frame
// (one in benchmark mode, which runs behind) changes what the next tick must
// do, so that tick takes the full path.
inline void watched_catch_up(GBContext* ctx) {
    const uint8_t requests = ctx->io[0x0F], done = ctx->frame_done;
    catch_up(ctx);
    if (ctx->io[0x0F] != requests || ctx->frame_done != done) tsrt_reschedule(ctx);
}

// EI takes effect at the end of the outermost tick only: a nested stall tick
// committing it would let the interrupt in one instruction early.
inline void commit_ei(GBContext* ctx) {
    if (ctx->ime_pending && !ctx->in_deferred_tick) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

// The timer's common case inline: only the divider counts.
inline void timer_step(GBContext* ctx, uint32_t cycles) {
    if (ctx->tima_reload_state == 0 && !(ctx->io[0x07] & 4) && tsrt_force_scalar_timer != 1) {
        ctx->div_counter = (uint16_t)(ctx->div_counter + cycles);
        ctx->io[0x04] = (uint8_t)(ctx->div_counter >> 8);
        return;
    }
    gb_timer_tick(ctx, cycles);
}

inline void step_components(GBContext* ctx, uint32_t cycles) {
    if (ctx->dma.pending || ctx->dma.active) gb_dma_tick(ctx, cycles);
    if (ctx->serial_active) gb_serial_tick(ctx, cycles);
}

void lazy_audio(GBContext* ctx, uint32_t cycles, uint32_t base, uint16_t div_before, uint8_t rem_before) {
    for (;;) {
        if (ctx->audio_pending_cycles == 0) {
            uint32_t m = gb_audio_cycles_until_sample(ctx->apu);
            if (m == 0xFFFFFFFFu) return;
            ctx->audio_span_div_counter = div_before;
            ctx->audio_span_cycle_remainder = rem_before;
            ctx->audio_span_double_speed = ctx->cgb_double_speed != 0;
            ctx->audio_cycles_to_sample = m;
        }
        // A span is handed over at the speed it was opened with.
        if (ctx->audio_pending_cycles != 0 && ctx->audio_span_double_speed != (ctx->cgb_double_speed != 0)) {
            tsrt_audio_sync(ctx);
            continue;
        }
        break;
    }
    ctx->audio_pending_cycles += cycles;
    if (ctx->audio_cycles_to_sample > base)
        ctx->audio_cycles_to_sample -= base;
    else
        tsrt_audio_sync(ctx);
}

inline __attribute__((always_inline)) void full_tick(GBContext* ctx, uint32_t cycles, uint32_t base, uint8_t rem_before) {
    static uint32_t last_log = 0;
    tsrt_charge_limit_event(ctx);
    if (tsrt_trace_enabled == 1 && ctx->cycles - last_log >= 10000) {
        last_log = ctx->cycles;
        std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles, ctx->pc,
                     ctx->ime, ctx->io[0x0F], ctx->io[0x80]);
    }
    add_cycles(ctx, base);
    if (gb_is_clock_cartridge(ctx)) gb_rtc_tick(ctx, base);
    step_components(ctx, cycles);
    uint16_t div_before = ctx->div_counter;
    timer_step(ctx, cycles);
    if (base != 0) catch_up(ctx);
    if (ctx->frame_done || interrupt_serviceable(ctx)) ctx->stopped = 1;
    if (cycles != 0 && ctx->apu) {
        if (tsrt_force_eager_audio == 1) {
            tsrt_audio_sync(ctx);
            gb_audio_step_timed(ctx, div_before, cycles, ctx->cgb_double_speed != 0, rem_before);
        } else {
            lazy_audio(ctx, cycles, base, div_before, rem_before);
        }
    }
    commit_ei(ctx);
}

// Benchmark mode, single speed: a plain 4-cycle tick touches only the
// counters and the divider; other ticks catch the picture processor up only
// at 1024-cycle boundaries or when an interrupt can be served.
__attribute__((noinline)) void benchmark_tick(GBContext* ctx, uint32_t cycles) {
    if (cycles == 4 && !ctx->dma.pending && !ctx->dma.active && !ctx->serial_active && !(ctx->io[0x07] & 4) &&
        ctx->tima_reload_state == 0 && ((ctx->cycles + 4) & 0x3FC) != 0 && !interrupt_serviceable(ctx)) {
        add_cycles(ctx, 4);
        ctx->div_counter = (uint16_t)(ctx->div_counter + 4);
        ctx->io[0x04] = (uint8_t)(ctx->div_counter >> 8);
        commit_ei(ctx);
        return;
    }
    add_cycles(ctx, cycles);
    step_components(ctx, cycles);
    timer_step(ctx, cycles);
    if ((ctx->cycles & 0x3FF) < cycles || interrupt_serviceable(ctx)) {
        catch_up(ctx);
        if (ctx->frame_done || interrupt_serviceable(ctx)) ctx->stopped = 1;
    }
    commit_ei(ctx);
}

__attribute__((noinline)) void unhurried_tick(GBContext* ctx, uint32_t cycles) {
    uint8_t rem = ctx->cgb_system_cycle_remainder & 1;
    uint32_t base;
    if (ctx->cgb_double_speed) {
        base = cycles / 2 + ((rem && (cycles & 1)) ? 1u : 0u);
        ctx->cgb_system_cycle_remainder = (uint8_t)((cycles & 1) ^ rem);
    } else {
        ctx->cgb_system_cycle_remainder = 0;
        base = cycles;
        if (tsrt_benchmark_fast_tick_enabled) {
            benchmark_tick(ctx, cycles);
            return;
        }
    }
    full_tick(ctx, cycles, base, rem);
}

// Cycles from `cycles` to the next event, or 0 when every tick must take
// the full path. Between events a tick only counts; tsrt_settle then does at
// once what the skipped full-path ticks would have done one by one.
uint32_t next_event_distance(const GBContext* ctx) {
    if (ctx->cgb_double_speed || ctx->cgb_system_cycle_remainder || ctx->ime_pending || ctx->dma.pending ||
        ctx->dma.active || ctx->tima_reload_state != 0 || ctx->deferred_cycles || ctx->in_deferred_tick ||
        interrupt_serviceable(ctx) || (ctx->audio_pending_cycles != 0 && ctx->audio_span_double_speed) ||
        ctx->ppu_trace_file)  // its lines carry frame_cycles
        return 0;
    const bool benchmark = tsrt_benchmark_fast_tick_enabled != 0;
    if (!benchmark &&
        (tsrt_instruction_limit != 0 || tsrt_trace_enabled == 1 || tsrt_force_eager_audio == 1 || ctx->frame_done))
        return 0;
    uint32_t d = 0x40000000u;
    auto at_most = [&d](uint32_t v) {
        if (v < d) d = v;
    };
    if (ctx->run_cycle_budget != 0) {
        const uint32_t used = ctx->cycles - ctx->run_start_cycles;
        if (used >= ctx->run_cycle_budget) return 0;
        at_most(ctx->run_cycle_budget - used);
    }
    if (ctx->serial_active) at_most(ctx->serial_cycles_remaining);
    if (!(ctx->io[0x40] & 0x80) && !ctx->frame_done) {
        // The frame end of a dark LCD.
        if (ctx->frame_cycles >= kLcdOffFrameCycles) return 0;
        at_most(kLcdOffFrameCycles - ctx->frame_cycles);
    }
    const uint8_t tac = ctx->io[0x07];
    if (tac & 4) {
        // The overflow edge: 256 - TIMA falling edges of the selected bit.
        static constexpr uint8_t kShift[4] = {10, 4, 6, 8};
        const uint32_t shift = kShift[tac & 3], period = 1u << shift;
        const uint32_t first = period - (ctx->div_counter & (period - 1));
        at_most(first + (255u - ctx->io[0x05]) * period);
    }
    if (benchmark) {
        // The catch-up points of benchmark mode: every multiple of 1024.
        at_most(1024u - (ctx->cycles & 0x3FFu));
        return d;
    }
    if (ctx->apu) {
        if (ctx->audio_pending_cycles != 0) {
            at_most(ctx->audio_cycles_to_sample);
        } else {
            const uint32_t m = gb_audio_cycles_until_sample(ctx->apu);
            if (m != 0xFFFFFFFFu) at_most(m);
        }
    }
    if (ctx->ppu) {
        const uint32_t dots = ppu_dots_to_next_event(ctx->ppu, ctx);
        if (dots != 0xFFFFFFFFu) {
            // The picture processor stands at last_sync_cycles.
            const uint32_t behind = ctx->cycles - ctx->last_sync_cycles;
            if (dots <= behind) return 0;
            at_most(dots - behind);
        }
    }
    return d;
}

inline void schedule(GBContext* ctx) { ctx->lag_room = ctx->scheduling ? next_event_distance(ctx) : 0; }

// The skipped ticks, all single speed with nothing due: counters, cartridge
// clock, serial countdown, sound span and timer, then (outside benchmark
// mode, where it is caught up only at its own points) the picture processor.
void settle_lagging(GBContext* ctx) {
    const uint32_t d = ctx->lag_cycles;
    if (d == 0) return;
    ctx->lag_cycles = 0;
    // The next event stays where it was.
    ctx->lag_room = ctx->lag_room > d ? ctx->lag_room - d : 0;
    ctx->total_cycles += d;
    ctx->frame_cycles += d;
    if (ctx->lcd_off_span_active) {
        ctx->frame_lcd_off_cycles += d;
        ctx->total_lcd_off_cycles += d;
    }
    if (ctx->serial_active) ctx->serial_cycles_remaining -= d;
    const bool benchmark = tsrt_benchmark_fast_tick_enabled != 0;
    if (!benchmark) {
        if (gb_is_clock_cartridge(ctx)) gb_rtc_tick(ctx, d);
        if (ctx->apu) {
            bool open = ctx->audio_pending_cycles != 0;
            if (!open) {
                // The span opens at the first skipped tick, with the divider
                // as it stood then.
                const uint32_t m = gb_audio_cycles_until_sample(ctx->apu);
                if (m != 0xFFFFFFFFu) {
                    ctx->audio_span_div_counter = ctx->div_counter;
                    ctx->audio_span_cycle_remainder = 0;
                    ctx->audio_span_double_speed = 0;
                    ctx->audio_cycles_to_sample = m;
                    open = true;
                }
            }
            if (open) {
                ctx->audio_pending_cycles += d;
                ctx->audio_cycles_to_sample -= d;
            }
        }
    }
    timer_step(ctx, d);
}

}  // namespace

extern "C" {

// A tick before the next event only counts; any other takes the full path.
void gb_tick(GBContext* ctx, uint32_t cycles) {
    const uint32_t lag = ctx->lag_cycles + cycles;
    if (lag < ctx->lag_room && !ctx->ime_pending) {
        ctx->lag_cycles = lag;
        ctx->cycles += cycles;
        return;
    }
    tsrt_tick_full(ctx, cycles);
}

void gb_add_cycles(GBContext* ctx, uint32_t base) {
    settle_lagging(ctx);
    add_cycles(ctx, base);
    tsrt_reschedule(ctx);
}

}  // extern "C"

void tsrt_tick_full(GBContext* ctx, uint32_t cycles) {
    tsrt_settle(ctx);
    // Ticks nested in this one (owed HDMA stall) take the full path too.
    ctx->lag_room = 0;
    unhurried_tick(ctx, cycles);
    schedule(ctx);
}

void tsrt_settle(GBContext* ctx) {
    if (!ctx->scheduling) return;
    settle_lagging(ctx);
    if (!tsrt_benchmark_fast_tick_enabled && (ctx->cycles != ctx->last_sync_cycles || ctx->deferred_cycles))
        watched_catch_up(ctx);
}

void tsrt_settle_picture(GBContext* ctx) {
    if (ctx->scheduling && !tsrt_benchmark_fast_tick_enabled &&
        (ctx->cycles != ctx->last_sync_cycles || ctx->deferred_cycles))
        watched_catch_up(ctx);
}

void tsrt_begin_scheduling(GBContext* ctx) {
    ctx->scheduling = 1;
    ctx->lag_cycles = 0;
    ctx->lag_room = 0;
}

void tsrt_end_scheduling(GBContext* ctx) {
    tsrt_settle(ctx);
    ctx->scheduling = 0;
    ctx->lag_room = 0;
}

void tsrt_settle_counters(GBContext* ctx) {
    if (ctx->scheduling) settle_lagging(ctx);
}

// Each of these ticks would take the shortcut (a tick of 4) or the medium
// path without catch-up: counters, budget test, divider, EI commit. Their
// sum is one add; the budget test of the last one is the one that stands,
// since the run loop clears `stopped` before every tick.
uint32_t tsrt_idle_ticks(GBContext* ctx, uint32_t cycles, uint32_t max_ticks) {
    if (cycles == 0 || max_ticks == 0 || ctx->ime_pending || ctx->lag_cycles >= ctx->lag_room) return 0;
    // Ticks that each end before the next event.
    uint32_t k = (ctx->lag_room - ctx->lag_cycles - 1) / cycles;
    if (k > max_ticks) k = max_ticks;
    ctx->cycles += k * cycles;
    ctx->lag_cycles += k * cycles;
    return k;
}

extern "C" {

void gb_sync(GBContext* ctx) { watched_catch_up(ctx); }

void gb_serial_tick(GBContext* ctx, uint32_t cycles) {
    if (!ctx->serial_active) return;
    if (ctx->serial_cycles_remaining > cycles) {
        ctx->serial_cycles_remaining -= cycles;
        return;
    }
    uint8_t sent = ctx->io[0x01];
    ctx->serial_active = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->io[0x02] &= 0x7F;
    ctx->io[0x01] = 0xFF;  // nothing is connected
    ctx->io[0x0F] |= 0x08;
    if (ctx->callbacks.serial_byte) ctx->callbacks.serial_byte(ctx, sent);
}

void tsrt_audio_sync(GBContext* ctx) {
    settle_lagging(ctx);  // nothing lags outside a run
    if (!ctx->apu || ctx->audio_pending_cycles == 0) return;
    gb_audio_step_timed(ctx, ctx->audio_span_div_counter, ctx->audio_pending_cycles, ctx->audio_span_double_speed,
                        ctx->audio_span_cycle_remainder);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
}

}  // extern "C"
