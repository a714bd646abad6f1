// Audio output state read by pacing, start-up and shutdown. The device stays
// closed for now, so output never runs and every sample is discarded; the
// ring, device handling and callback keep these entry points when they land.
#include "audio_stats.h"
#include "platform_internal.h"

SDL_AudioDeviceID g_audio_device = 0;
bool g_audio_started = false;
uint32_t g_audio_low_watermark = 0;
int32_t g_audio_device_sample_rate = 44100;
bool g_audio_output_enabled = true;
bool g_audio_muted = false;
uint32_t g_audio_latency_ms = 80;
uint32_t g_audio_volume_percent = 100;
std::string g_audio_target_device_name;
uint64_t g_audio_publication_count = 0;

namespace {
uint32_t g_audio_write_pos = 0;
uint32_t g_audio_read_pos = 0;
}  // namespace

uint32_t audio_ring_fill() {
    uint32_t w = g_audio_write_pos, r = g_audio_read_pos;
    return w >= r ? w - r : w + kAudioRingFrames - r;
}

bool audio_output_should_run() {
    if (g_audio_device == 0 || !g_audio_output_enabled || g_benchmark_mode || g_app_suspended) return false;
    if (g_speed_percent > 0 && g_speed_percent != 100) return false;
    return !g_fast_forward_active && !g_max_speed_mode;
}

void on_audio_sample(GBContext* ctx, int16_t left, int16_t right) {
    (void)ctx;
    (void)left;
    (void)right;
    if (!audio_output_should_run()) return;
}

void refresh_audio_output_devices() {}
void reopen_audio_output_device(bool keep_counters) { (void)keep_counters; }

void close_audio_output_device() {
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = 44100;
}

void clear_audio_output_devices() {}

void refresh_audio_device_pause_state() {
    if (g_audio_device != 0) SDL_PauseAudioDevice(g_audio_device, !(audio_output_should_run() && g_audio_started));
}

void update_audio_stats_from_ring() {
    audio_stats_update_buffer(audio_ring_fill(), kAudioRingFrames, static_cast<uint32_t>(g_audio_device_sample_rate));
}
