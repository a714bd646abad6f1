// Audio output: the sample ring between the emulation (producer, main thread)
// and SDL's audio thread (consumer, sdl_audio_callback), the output device
// with its fallback to the system default, the latency thresholds that decide
// when playback starts and when pacing lets the ring refill, and the pause
// rules. Nothing on the sample path takes a lock.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "audio_stats.h"
#include "platform_internal.h"

// Frames are stored interleaved, left then right, so frame position p occupies elements p * 2 and
// p * 2 + 1. All ring positions in this file count frames, not samples.
int16_t g_audio_ring[kAudioRingFrames * 2] = {};
// The producer's private position. It runs ahead of the published g_audio_write_pos by the pending
// frames, which the callback cannot see until publish_audio_write_batch.
uint32_t g_audio_producer_write_pos = 0;
uint32_t g_audio_pending_write_frames = 0;
std::atomic<uint32_t> g_audio_write_pos{0};
// Equal read and write positions mean an empty ring, so the producer keeps one slot free and the
// ring holds at most kAudioRingFrames - 1 frames.
std::atomic<uint32_t> g_audio_read_pos{0};
std::atomic<uint64_t> g_audio_underruns{0};
// The part of g_audio_underruns already passed on to the statistics; the difference between the
// two is what the next update adds.
uint64_t g_audio_reported_underruns = 0;
// Stays false after a reset until the fill reaches g_audio_start_threshold, and holds the device
// paused for that time.
bool g_audio_started = false;

SDL_AudioDeviceID g_audio_device = 0;
int32_t g_audio_device_sample_rate = 44100;
uint32_t g_audio_device_buffer_samples = 0;
uint32_t g_audio_start_threshold = 0;
uint32_t g_audio_low_watermark = 0;
std::string g_audio_active_device_name;
std::vector<std::string> g_audio_output_devices;

bool g_audio_output_enabled = true;
std::atomic<bool> g_audio_muted{false};
uint32_t g_audio_latency_ms = 80;
std::atomic<uint32_t> g_audio_volume_percent{100};
std::string g_audio_target_device_name;
uint64_t g_audio_publication_count = 0;

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the audio thread must never wait on the ring positions or the underrun count");

namespace {

constexpr uint32_t kRingMask = kAudioRingFrames - 1;
static_assert((kAudioRingFrames & kRingMask) == 0, "positions wrap by masking");

// Number of published frames not yet read. Both positions must already be wrapped: write 10 with
// read kAudioRingFrames - 5 gives 15, and equal positions give 0.
uint32_t ring_distance(uint32_t write, uint32_t read) {
    return write >= read ? write - read : write + kAudioRingFrames - read;
}

// A sample of 30000 at volume 150 becomes 45000 and is clamped to 32767; -5 at volume 50 is -250 /
// 100, which truncates to -2.
int16_t scale_sample(int16_t sample, uint32_t volume) {
    // Wider than the 32-bit rule so that no stored volume can overflow; for
    // 0..200 the result is the same (truncating division, then the clamp).
    const int64_t v = static_cast<int64_t>(sample) * static_cast<int64_t>(volume) / 100;
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Copies `frames` frames from ring position `from` (no wrap inside) to `out`.
void copy_run(int16_t* out, uint32_t from, uint32_t frames, bool silent, uint32_t volume) {
    const size_t samples = static_cast<size_t>(frames) * 2;
    if (silent) {
        std::memset(out, 0, samples * sizeof(int16_t));
    } else if (volume == 100) {
        std::memcpy(out, &g_audio_ring[from * 2], samples * sizeof(int16_t));
    } else {
        const int16_t* in = &g_audio_ring[from * 2];
        for (size_t i = 0; i < samples; ++i) out[i] = scale_sample(in[i], volume);
    }
}

}  // namespace

uint32_t audio_ring_fill() {
    const uint32_t w = g_audio_write_pos.load(std::memory_order_acquire);
    const uint32_t r = g_audio_read_pos.load(std::memory_order_acquire);
    return ring_distance(w, r);
}

// Decides both whether samples are accepted and whether the device may be unpaused, so the two
// cannot disagree on the rules. A g_speed_percent of 0 or less does not block the sound.
bool audio_output_should_run() {
    if (g_audio_device == 0 || !g_audio_output_enabled || g_benchmark_mode || g_app_suspended) return false;
    // Any other speed drops the sound rather than playing it faster or slower.
    if (g_speed_percent > 0 && g_speed_percent != 100) return false;
    return !g_fast_forward_active && !g_max_speed_mode;
}

// Makes the pending frames visible to the callback and, once enough have gathered, starts
// playback. The start test runs only here, so a fill counts towards it only after publication.
void publish_audio_write_batch() {
    if (g_audio_pending_write_frames == 0) return;
    // The release store comes after the sample writes and pairs with the callback's acquire load.
    // Without that order the callback could play slots that are not filled yet.
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    g_audio_publication_count += 1;
    if (g_audio_stats.enabled == 1) {
        g_audio_stats.queued += g_audio_pending_write_frames;
        g_audio_stats.total_queued += g_audio_pending_write_frames;
    }
    g_audio_pending_write_frames = 0;
    if (!g_audio_started && audio_ring_fill() >= g_audio_start_threshold) {
        // Set before the refresh, which reads this flag to decide whether to unpause.
        g_audio_started = true;
        refresh_audio_device_pause_state();
    }
}

// Adds one frame on the producer side. The frame is written to the ring at once but published in
// batches, which keeps the atomic store and the start test off most samples.
void on_audio_sample(GBContext* ctx, int16_t left, int16_t right) {
    (void)ctx;
    if (!audio_output_should_run()) return;
    const uint32_t next = (g_audio_producer_write_pos + 1) & kRingMask;
    // Advancing onto the read position would make a full ring look empty. The newest frame is
    // dropped instead, because only the callback may move the read position while the device runs.
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        // Full: what is written so far becomes visible, this frame is lost.
        publish_audio_write_batch();
        if (g_audio_stats.enabled == 1) {
            g_audio_stats.dropped += 1;
            g_audio_stats.total_dropped += 1;
        }
        return;
    }
    g_audio_ring[g_audio_producer_write_pos * 2] = left;
    g_audio_ring[g_audio_producer_write_pos * 2 + 1] = right;
    g_audio_producer_write_pos = next;
    if (++g_audio_pending_write_frames >= kAudioPublishBatchFrames) publish_audio_write_batch();
}

// Runs on SDL's audio thread. It copies what is published, fills the rest with silence and counts
// the shortage in frames, so it neither waits nor allocates.
void sdl_audio_callback(void* userdata, Uint8* stream, int length_in_bytes) {
    (void)userdata;
    if (!stream || length_in_bytes <= 0) return;
    // The settings are main-thread values read once per call; a change takes
    // effect at the next call.
    const bool muted = g_audio_muted.load(std::memory_order_relaxed);
    const uint32_t volume = g_audio_volume_percent.load(std::memory_order_relaxed);
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    uint32_t read = g_audio_read_pos.load(std::memory_order_relaxed);

    // Four bytes make one frame: two channels of 16 bits. A request of 8192 bytes is therefore
    // 2048 frames.
    const uint32_t wanted = static_cast<uint32_t>(length_in_bytes) / 4;
    const uint32_t taken = std::min(ring_distance(write, read), wanted);
    // Silent output still consumes frames, so the ring drains at the usual rate and sound resumes
    // at the current position after unmuting.
    const bool silent = muted || volume == 0;
    int16_t* out = reinterpret_cast<int16_t*>(stream);

    // The copy is split where the ring ends. With read at kAudioRingFrames - 100 and 300 frames
    // taken, the first run copies 100 and the second copies 200 from position 0.
    const uint32_t first = std::min(taken, kAudioRingFrames - read);
    copy_run(out, read, first, silent, volume);
    if (taken > first) copy_run(out + static_cast<size_t>(first) * 2, 0, taken - first, silent, volume);
    read = (read + taken) & kRingMask;

    const size_t used = static_cast<size_t>(taken) * 4;
    if (used < static_cast<size_t>(length_in_bytes)) std::memset(stream + used, 0, length_in_bytes - used);
    if (taken < wanted) g_audio_underruns.fetch_add(wanted - taken, std::memory_order_relaxed);

    // Stored only after the copies, with release order, because it hands the slots back to the
    // producer, which may overwrite them immediately.
    g_audio_read_pos.store(read, std::memory_order_release);
}

// Turns a latency into frame counts. At 44100 Hz, 80 ms and a 2048-frame buffer the target is 3528
// frames; unless kAudioMaxStartThreshold is lower, that is the start threshold and the low
// watermark is 1764.
void compute_audio_thresholds(uint32_t rate, uint32_t buffer_frames, uint32_t latency_ms, uint32_t* start_threshold,
                              uint32_t* low_watermark) {
    const uint64_t r = rate != 0 ? rate : 44100;
    const uint64_t b = buffer_frames != 0 ? buffer_frames : 512;
    // Rounds up to whole frames, in 64 bits so that the product of rate and latency cannot
    // overflow.
    const uint64_t t = (r * latency_ms + 999) / 1000;
    // At least one device buffer must be ready, or the first callback would already run short. The
    // upper cap is applied last and wins over both.
    const uint32_t start = static_cast<uint32_t>(std::min<uint64_t>(kAudioMaxStartThreshold, std::max(t, b)));
    *start_threshold = start;
    *low_watermark = std::max<uint32_t>(start / 2, 1);
}

void update_audio_latency_thresholds() {
    compute_audio_thresholds(static_cast<uint32_t>(std::max<int32_t>(g_audio_device_sample_rate, 0)),
                             g_audio_device_buffer_samples, g_audio_latency_ms, &g_audio_start_threshold,
                             &g_audio_low_watermark);
}

// Opens one device and, on success, records its properties and resets the ring. On failure it
// returns before touching any global, so the caller can try another device.
bool open_audio_output_device(const char* name, bool keep_counters) {
    const bool named = name && name[0] != '\0';
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 2048;
    want.callback = sdl_audio_callback;
    want.userdata = nullptr;
    SDL_AudioSpec have{};
    // Zero allowed changes make SDL convert to the requested format when the hardware differs, so
    // the callback can rely on 16-bit stereo.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(named ? name : nullptr, 0, &want, &have, 0);
    if (device == 0) return false;

    g_audio_device = device;
    g_audio_device_sample_rate = have.freq;
    g_audio_device_buffer_samples = have.samples;
    g_audio_active_device_name = named ? name : "System Default";
    compute_audio_thresholds(static_cast<uint32_t>(std::max(have.freq, 0)), have.samples, g_audio_latency_ms,
                             &g_audio_start_threshold, &g_audio_low_watermark);
    // Needs g_audio_device to be set already, since the reset locks that device and refreshes its
    // pause state.
    reset_audio_output_buffer(keep_counters);
    fprintf(stderr,
            "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
            have.freq, static_cast<int>(have.channels), g_audio_active_device_name.c_str(),
            static_cast<int>(have.samples), g_audio_latency_ms);
    return true;
}

// SDL lets a running callback finish before the close returns. Ring contents and positions stay as
// they are; the next successful open resets them.
void close_audio_output_device() {
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

// Closes the current device first, then tries the requested name and after it the system default.
// If both fail, g_audio_device stays 0 and audio_output_should_run refuses samples.
void reopen_audio_output_device(bool keep_counters) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    // A copy: the requested name is the user's preference and survives a
    // fallback to the default.
    const std::string requested = g_audio_target_device_name;
    close_audio_output_device();
    if (!requested.empty()) {
        if (open_audio_output_device(requested.c_str(), keep_counters)) return;
        fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                requested.c_str(), SDL_GetError());
    }
    if (!open_audio_output_device(nullptr, keep_counters))
        fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

void refresh_audio_output_devices() {
    g_audio_output_devices.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    // SDL may return -1 when it cannot list the devices; the loop then does not run and the list
    // stays empty.
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name && name[0] != '\0') g_audio_output_devices.emplace_back(name);
    }
}

void clear_audio_output_devices() { g_audio_output_devices.clear(); }

void reset_audio_output_buffer(bool keep_counters) {
    const SDL_AudioDeviceID device = g_audio_device;
    // Holding the device lock keeps the callback out while both positions return to zero.
    // Otherwise a callback in progress could store its old read position over the reset one.
    if (device != 0) SDL_LockAudioDevice(device);
    g_audio_write_pos.store(0, std::memory_order_release);
    g_audio_read_pos.store(0, std::memory_order_release);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof g_audio_ring);
    g_audio_started = false;
    // Runs before the counters are cleared below, so underruns not yet reported still reach the
    // statistics.
    update_audio_stats_from_ring();
    if (device != 0) {
        refresh_audio_device_pause_state();
        SDL_UnlockAudioDevice(device);
    }
    if (!keep_counters) {
        g_audio_underruns.store(0, std::memory_order_relaxed);
        g_audio_reported_underruns = 0;
    }
}

// The single place that pauses or unpauses the device. It must be called after a change to any
// condition in audio_output_should_run or to g_audio_started, or the device keeps its former
// state.
void refresh_audio_device_pause_state() {
    if (g_audio_device != 0) SDL_PauseAudioDevice(g_audio_device, !(audio_output_should_run() && g_audio_started));
}

void update_audio_stats_from_ring() {
    const uint64_t underruns = g_audio_underruns.load(std::memory_order_relaxed);
    if (underruns != g_audio_reported_underruns) {
        if (g_audio_stats.enabled == 1) {
            // Capped so that the cast to 32 bits below cannot wrap.
            const uint64_t added = std::min<uint64_t>(underruns - g_audio_reported_underruns, 0xFFFFFFFFu);
            g_audio_stats.underruns += static_cast<uint32_t>(added);
            g_audio_stats.total_underruns += added;
        }
        // Advanced even while statistics are disabled, so underruns from that time do not appear
        // as a burst once they are enabled.
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(audio_ring_fill(), kAudioRingFrames, static_cast<uint32_t>(g_audio_device_sample_rate));
}
