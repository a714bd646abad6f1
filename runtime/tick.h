// Guest time: the one tick that advances every component, and its switches.
#pragma once
#include "gb_context.h"

extern "C" {
extern uint64_t tsrt_instruction_limit;
extern uint64_t tsrt_instruction_count;
extern void (*tsrt_instruction_limit_callback)(void);
// Set once the "--limit" budget is spent: the run loop returns and main ends
// the run through its usual end-of-run steps.
extern uint8_t tsrt_instruction_limit_reached;
extern uint8_t tsrt_trace_enabled;
extern uint8_t tsrt_benchmark_fast_tick_enabled;
extern uint8_t tsrt_force_eager_audio;
extern uint8_t tsrt_force_scalar_timer;

void gb_tick(GBContext* ctx, uint32_t cycles);
void gb_add_cycles(GBContext* ctx, uint32_t base);
void gb_sync(GBContext* ctx);
void gb_serial_tick(GBContext* ctx, uint32_t cycles);
void tsrt_audio_sync(GBContext* ctx);
}

// One event of the "--limit" budget (full-path ticks and run-loop steps);
// at the limit it reports once, calls the callback, notes the limit and
// sets `stopped`, so that the machine returns to the run loop.
void tsrt_charge_limit_event(GBContext* ctx);

// Scheduling inside gb_run_cycles. A tick that keeps `lag_cycles` below
// `lag_room` (before the next event of any component: a picture-processor
// mode edge, a timer overflow, a serial transfer's end, a sound sample, the
// run budget, a 1024-cycle catch-up point in benchmark mode) only adds to
// `cycles` and `lag_cycles`: the counters, divider, timer, serial countdown,
// cartridge clock and sound span lag behind by `lag_cycles`, and outside
// benchmark mode the picture processor from `last_sync_cycles`. Every reader
// of those brings them up with tsrt_settle; every change of state that could
// bring an event nearer (a register write, an interrupt request, IME) calls
// tsrt_reschedule, so that the next tick takes the full path and schedules
// anew. Outside a run nothing lags and every tick takes the full path.
void tsrt_tick_full(GBContext* ctx, uint32_t cycles);
// Everything up to `cycles`: the lagging counters and components, and outside
// benchmark mode the picture processor with its owed HDMA stall.
void tsrt_settle(GBContext* ctx);
// Only the lagging counters and components (not the picture processor).
void tsrt_settle_counters(GBContext* ctx);
// Only the picture processor, outside benchmark mode (where it is current
// whenever the processor acts, as without scheduling).
void tsrt_settle_picture(GBContext* ctx);
inline void tsrt_reschedule(GBContext* ctx) { ctx->lag_room = 0; }
// gb_tick with its fast test inline, for the runtime's own hot callers; any
// other tick goes through gb_tick itself.
inline void tsrt_tick(GBContext* ctx, uint32_t cycles) {
    const uint32_t lag = ctx->lag_cycles + cycles;
    if (__builtin_expect(lag < ctx->lag_room && !ctx->ime_pending, 1)) {
        ctx->lag_cycles = lag;
        ctx->cycles += cycles;
        return;
    }
    gb_tick(ctx, cycles);
}
// Whether ticks of `total` cycles in all, however the operation splits them,
// would each only count (the test of tsrt_tick holds for every partial sum),
// so that an operation whose accesses nothing else can see between its
// ticks may count them at once with tsrt_count_ticks.
inline bool tsrt_ticks_only_count(const GBContext* ctx, uint32_t total) {
    return ctx->lag_cycles + total < ctx->lag_room && !ctx->ime_pending;
}
inline void tsrt_count_ticks(GBContext* ctx, uint32_t total) {
    ctx->lag_cycles += total;
    ctx->cycles += total;
}
// A run starts and ends scheduling; at its end the machine is settled.
void tsrt_begin_scheduling(GBContext* ctx);
void tsrt_end_scheduling(GBContext* ctx);

// Up to max_ticks equal ticks of `cycles` that each end before the next
// event, performed at once (each would only count). Returns how many; 0
// means the next tick must go through gb_tick.
uint32_t tsrt_idle_ticks(GBContext* ctx, uint32_t cycles, uint32_t max_ticks);
