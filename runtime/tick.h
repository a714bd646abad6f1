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

// Benchmark mode, single speed: up to max_ticks equal ticks of `cycles` that
// would each touch only the counters and the divider (nothing else counting,
// no catch-up boundary crossed, no interrupt serviceable), performed at once
// with the same end state. Returns how many were performed; 0 means the next
// tick must go through gb_tick.
uint32_t tsrt_benchmark_idle_ticks(GBContext* ctx, uint32_t cycles, uint32_t max_ticks);
