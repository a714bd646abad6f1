// Frame pacing: holds the main thread until the wall-clock time of the paced
// guest cycles has passed at the chosen speed, on a deadline schedule that
// carries its rounding remainder so the long-run rate is exact.
#include "audio_stats.h"
#include "platform_internal.h"

int g_speed_percent = 100;
bool g_fast_forward_active = false;
bool g_max_speed_mode = false;
uint32_t g_timing_frame_count = 0;
double g_timing_vsync_total = 0.0;

namespace {

constexpr uint32_t kGuestClockShift = 22;  // 4,194,304 Hz base clock

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

int effective_speed_percent() {
    int s = g_speed_percent > 0 ? g_speed_percent : 100;
    if (g_fast_forward_active && s < 250) s = 250;
    if (g_max_speed_mode) s = 500;
    return s;
}

uint64_t pacing_ticks(uint32_t cycles, uint64_t frequency, uint32_t speed, uint64_t* remainder) {
    // cycles·frequency·100 needs up to 103 bits (a 1 GHz counter overflows 64
    // bits for long slices), so the division is done in 128 bits.
    using u128 = unsigned __int128;
    const u128 numerator = static_cast<u128>(cycles) * frequency * 100u + *remainder;
    const u128 divisor = static_cast<u128>(speed ? speed : 100u) << kGuestClockShift;
    if (numerator < divisor) {
        *remainder = static_cast<uint64_t>(numerator);
        return 1;
    }
    const u128 ticks = numerator / divisor;
    *remainder = static_cast<uint64_t>(numerator % divisor);
    return ticks > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ticks);
}

bool pacing_refill_exemption(uint64_t* publications_seen) {
    // A draining ring is refilled by running ahead, but only while the game is
    // producing sound: a game that stopped publishing samples is paced.
    const bool producing = g_audio_publication_count != *publications_seen;
    *publications_seen = g_audio_publication_count;
    return producing && audio_output_should_run() && g_audio_started && audio_ring_fill() < g_audio_low_watermark;
}

extern "C" void gb_platform_vsync(uint32_t cycles) {
    static uint64_t next_frame_time = 0;
    static uint64_t frame_remainder = 0;
    static uint64_t publications_seen = 0;

    if (cycles == 0) cycles = kFrameCycles;
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.cycles = cycles;
        g_last_timing.vsync_wait_ms = 0.0;
        return;
    }

    const uint64_t f = SDL_GetPerformanceFrequency();
    uint64_t now = SDL_GetPerformanceCounter();
    const double t0 = counter_to_ms(now, f);
    const uint64_t ticks =
        pacing_ticks(cycles, f, static_cast<uint32_t>(effective_speed_percent()), &frame_remainder);
    const uint64_t deadline = saturating_add(next_frame_time != 0 ? next_frame_time : now, ticks);
    next_frame_time = deadline;

    const bool refill = pacing_refill_exemption(&publications_seen);

    if (refill) {
        // Running ahead refills the ring only if the time gained is not paid
        // back by longer waits later: the schedule goes on from now. (Kept,
        // the deadlines would turn every refill into a burst of frames and a
        // long gap, and the ring would never fill up again.)
        next_frame_time = now;
    } else if (f != 0) {
        while (now < deadline) {
            const uint64_t remaining_us =
                static_cast<uint64_t>(static_cast<unsigned __int128>(deadline - now) * 1000000u / f);
            if (remaining_us > 4000)
                SDL_Delay(static_cast<uint32_t>(remaining_us / 1000 - 2));
            else if (remaining_us > 1500)
                SDL_Delay(1);
            else
                break;
            now = SDL_GetPerformanceCounter();
        }
        while (SDL_GetPerformanceCounter() < deadline) {
        }
        now = SDL_GetPerformanceCounter();
    }

    if (now > saturating_add(deadline, ticks > UINT64_MAX / 3 ? UINT64_MAX : 3 * ticks)) {
        next_frame_time = now;
        frame_remainder = 0;
    }

    update_audio_stats_from_ring();
    audio_stats_tick(SDL_GetTicks64());

    g_last_timing.cycles = cycles;
    g_last_timing.vsync_wait_ms = counter_to_ms(now, SDL_GetPerformanceFrequency()) - t0;
    g_timing_vsync_total += g_last_timing.vsync_wait_ms;
    g_timing_frame_count += 1;
}
