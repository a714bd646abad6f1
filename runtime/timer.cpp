// DIV, TIMA, TMA and TAC. The bulk step computes whole stretches between
// falling edges at once and runs cycle by cycle only around an overflow.
#include "timer.h"

#include "audio.h"
#include "tick.h"

namespace {

// The divider bit watched for TAC clock select 0-3.
constexpr uint16_t kTimerMasks[4] = {512, 8, 32, 128};
// log2 of the period (twice the mask), so edge counts need no division.
constexpr uint8_t kPeriodShift[4] = {10, 4, 6, 8};

enum : uint8_t { kTIMA = 0x05, kTMA = 0x06, kTAC = 0x07, kIF = 0x0F };

inline bool timer_signal(const GBContext* ctx) {
    uint8_t tac = ctx->io[kTAC];
    return (tac & 4) && (ctx->div_counter & kTimerMasks[tac & 3]);
}

inline void tima_step(GBContext* ctx) {
    if (ctx->io[kTIMA] == 0xFF) {
        ctx->io[kTIMA] = 0;
        ctx->tima_reload_state = 4;
    } else {
        ctx->io[kTIMA]++;
    }
}

inline void scalar_cycle(GBContext* ctx) {
    int8_t s = ctx->tima_reload_state;
    if (s >= 1 && s <= 4) {
        if (--s == 0) {
            ctx->io[kTIMA] = ctx->io[kTMA];
            ctx->io[kIF] |= 0x04;
            s = (int8_t)0x84;
        }
    } else if (s < 0) {
        s = (s == (int8_t)0x81) ? 0 : (int8_t)(s - 1);
    }
    ctx->tima_reload_state = s;
    bool before = timer_signal(ctx);
    ctx->div_counter++;
    if (before && !timer_signal(ctx)) tima_step(ctx);
}

inline void store_div(GBContext* ctx) { ctx->io[0x04] = (uint8_t)(ctx->div_counter >> 8); }

}  // namespace

extern "C" {

void gb_timer_tick_scalar(GBContext* ctx, uint32_t cycles) {
    for (uint32_t i = 0; i < cycles; i++) scalar_cycle(ctx);
    store_div(ctx);
}

void gb_timer_tick(GBContext* ctx, uint32_t n) {
    if (tsrt_force_scalar_timer == 1) {
        gb_timer_tick_scalar(ctx, n);
        return;
    }
    if (ctx->tima_reload_state == 0 && !(ctx->io[kTAC] & 4)) {
        // The common case: only the divider counts.
        ctx->div_counter = (uint16_t)(ctx->div_counter + n);
        store_div(ctx);
        return;
    }
    while (ctx->tima_reload_state != 0 && n) {
        scalar_cycle(ctx);
        n--;
    }
    for (;;) {
        uint8_t tac = ctx->io[kTAC];
        if (!(tac & 4)) {
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        uint32_t shift = kPeriodShift[tac & 3], p = 1u << shift;
        uint32_t r = p - (ctx->div_counter & (p - 1));
        if (n < r) {
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        uint32_t k = ((n - r) >> shift) + 1;
        uint32_t tima = ctx->io[kTIMA];
        if (k < 256 - tima) {
            ctx->io[kTIMA] = (uint8_t)(tima + k);
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        // Overflow at edge 256 - TIMA: land on it, then step the delay and
        // reload window cycle by cycle.
        uint32_t c = r + (255 - tima) * p;
        ctx->div_counter = (uint16_t)(ctx->div_counter + c);
        ctx->io[kTIMA] = 0;
        ctx->tima_reload_state = 4;
        n -= c;
        while (ctx->tima_reload_state != 0 && n) {
            scalar_cycle(ctx);
            n--;
        }
    }
    store_div(ctx);
}

void gb_timer_write_div(GBContext* ctx) {
    tsrt_audio_sync(ctx);
    uint16_t o = ctx->div_counter;
    uint8_t tac = ctx->io[kTAC];
    bool fall = (tac & 4) && (o & kTimerMasks[tac & 3]);
    ctx->div_counter = 0;
    ctx->io[0x04] = 0;
    if (ctx->apu) gb_audio_div_reset(ctx->apu, o, ctx->cgb_double_speed != 0);
    if (fall) tima_step(ctx);
}

void gb_timer_write_tac(GBContext* ctx, uint8_t value) {
    uint16_t d = ctx->div_counter;
    uint8_t old = ctx->io[kTAC];
    if (!(old & 4) && (value & 4)) {
        // Enabling: the selected bit fell at the last divider step.
        uint16_t m = kTimerMasks[value & 3];
        if (((uint16_t)(d - 1) & m) && !(d & m)) tima_step(ctx);
    } else {
        bool old_sig = (old & 4) && (d & kTimerMasks[old & 3]);
        bool new_sig = (value & 4) && (d & kTimerMasks[value & 3]);
        bool turning_off = (old & 4) && !(value & 4);
        if (old_sig && !new_sig && !(gb_is_cgb(ctx) && turning_off)) tima_step(ctx);
    }
    ctx->io[kTAC] = value;
}

}  // extern "C"
