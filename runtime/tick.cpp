// Stub: replaced by the processor-timing implementation.
#include "tick.h"
extern "C" {
uint64_t tsrt_instruction_limit = 0;
uint64_t tsrt_instruction_count = 0;
void (*tsrt_instruction_limit_callback)(void) = nullptr;
uint8_t tsrt_trace_enabled = 0;
uint8_t tsrt_benchmark_fast_tick_enabled = 0;
uint8_t tsrt_force_eager_audio = 0;
uint8_t tsrt_force_scalar_timer = 0;
void gb_tick(GBContext* ctx, uint32_t cycles) { ctx->cycles += cycles; ctx->total_cycles += cycles; }
void gb_add_cycles(GBContext*, uint32_t) {}
void gb_sync(GBContext*) {}
void gb_serial_tick(GBContext*, uint32_t) {}
void tsrt_audio_sync(GBContext*) {}
}
