// Developer aids of the sound processor: a raw capture of the mixed output
// and a text trace of register writes, channel states and per-second output
// statistics. All of it is process-wide and outside the savestate record.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "audio.h"

extern "C" {

uint8_t g_audio_debug_enabled = 0;
uint8_t g_audio_debug_trace_enabled = 0;
// Repeats the value of kDefaultLimit, which is declared further down. Keep the two equal, or
// asking for zero seconds would give a different limit from the one at startup.
int32_t g_debug_capture_limit_samples = 441000;
FILE* g_debug_audio_file = nullptr;
int16_t g_debug_audio_buffer[2048][2];
int32_t g_debug_audio_buffer_count = 0;
int32_t g_debug_sample_count = 0;
FILE* g_debug_audio_trace_file = nullptr;
uint64_t g_debug_trace_total_samples = 0;
uint32_t g_debug_trace_window_samples = 0;
uint32_t g_debug_trace_window_nonzero = 0;
uint32_t g_debug_trace_window_channel_nonzero[4] = {0, 0, 0, 0};
int32_t g_debug_trace_window_peak = 0;
uint8_t g_debug_trace_first_nonzero_logged = 0;

}  // extern "C"

namespace {

constexpr int32_t kBufferFrames = 2048;
constexpr int32_t kDefaultLimit = 441000;  // ten seconds
constexpr uint32_t kSampleRate = 44100;

// Indexed by address minus 0xFF10. The WAVE entries at positions 5 and 15 fill the slots of FF15
// and FF1F and keep later names in step; without them NR21 would be printed for FF15.
const char* const kRegisterNames[] = {"NR10", "NR11", "NR12", "NR13", "NR14", "WAVE", "NR21", "NR22",
                                      "NR23", "NR24", "NR30", "NR31", "NR32", "NR33", "NR34", "WAVE",
                                      "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52"};
static_assert(sizeof kRegisterNames / sizeof kRegisterNames[0] == 0xFF26 - 0xFF10 + 1);

// 0xFF13 gives index 3, NR13. Addresses outside the table share one fallback text, so the label
// alone does not prove that an address lies in wave RAM.
const char* register_name(uint16_t address) {
    if (address >= 0xFF10 && address <= 0xFF26) return kRegisterNames[address - 0xFF10];
    return "WAVE";
}

// The file holds little-endian 16-bit values whatever the host's order.
void write_buffer(FILE* f, int32_t frames) {
    if (frames <= 0) return;
    // Bounds both the read from the global buffer and the local array, which has room for exactly
    // 2048 frames of four bytes.
    if (frames > kBufferFrames) frames = kBufferFrames;
    unsigned char bytes[kBufferFrames * 4];
    for (int32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            // Going through an unsigned type gives a plain bit pattern to split: -2 becomes 0xFFFE
            // and is stored as FE, FF. A frame is left low, left high, right low, right high, so
            // the right value of frame 3 starts at byte 14.
            const uint16_t v = uint16_t(g_debug_audio_buffer[i][c]);
            bytes[i * 4 + c * 2] = uint8_t(v & 0xFF);
            bytes[i * 4 + c * 2 + 1] = uint8_t(v >> 8);
        }
    }
    (void)fwrite(bytes, 4, size_t(frames), f);
    (void)fflush(f);
}

uint32_t context_cycles(const GBContext* ctx) { return ctx ? ctx->cycles : 0u; }

void capture_sample(int16_t left, int16_t right) {
    // The limit is tested before the file is opened. After a finished capture the count stays at
    // the limit, which keeps later samples from reopening the file with "wb" and wiping it.
    if (g_audio_debug_enabled != 1 || g_debug_sample_count >= g_debug_capture_limit_samples) return;
    if (!g_debug_audio_file) {
        g_debug_audio_file = std::fopen("debug_audio.raw", "wb");
        // A failed open leaves the counts alone, so the next sample tries again.
        if (!g_debug_audio_file) return;
    }
    // The index is a global that other code can reach, so it is checked before use. The explicit
    // zero is needed because a flush returns early on a negative count.
    if (g_debug_audio_buffer_count < 0 || g_debug_audio_buffer_count >= kBufferFrames) {
        audio_debug_capture_flush();
        g_debug_audio_buffer_count = 0;
    }
    g_debug_audio_buffer[g_debug_audio_buffer_count][0] = left;
    g_debug_audio_buffer[g_debug_audio_buffer_count][1] = right;
    g_debug_audio_buffer_count++;
    g_debug_sample_count++;
    if (g_debug_audio_buffer_count == kBufferFrames) audio_debug_capture_flush();
    // The default limit is 215 full buffers, 440,320 frames, plus 680, so the tail must be flushed
    // before closing. If the limit falls on a full buffer, this second flush finds nothing to
    // write.
    if (g_debug_sample_count >= g_debug_capture_limit_samples) {
        audio_debug_capture_flush();
        std::printf("[AUDIO] Debug capture complete. Wrote %d samples to debug_audio.raw\n", g_debug_sample_count);
        std::fflush(stdout);
        std::fclose(g_debug_audio_file);
        // Cleared so that a later flush or reset does not touch the closed handle.
        g_debug_audio_file = nullptr;
        g_debug_audio_buffer_count = 0;
    }
}

void trace_sample(GBContext* ctx, GBAudio* a, const int32_t channel[4]) {
    if (g_audio_debug_trace_enabled != 1) return;
    g_debug_trace_total_samples++;
    g_debug_trace_window_samples++;
    // Silence is judged on the filter outputs, whereas the peak below is taken from the clamped
    // 16-bit samples.
    const bool nonzero = a->hp_left_output != 0 || a->hp_right_output != 0;
    if (nonzero) g_debug_trace_window_nonzero++;
    for (int n = 0; n < 4; ++n)
        if (channel[n] != 0) g_debug_trace_window_channel_nonzero[n]++;
    // Widened to 32 bits because the magnitude of -32768 is 32768, which an int16_t cannot hold.
    const int32_t l = a->last_left < 0 ? -int32_t(a->last_left) : a->last_left;
    const int32_t r = a->last_right < 0 ? -int32_t(a->last_right) : a->last_right;
    if (l > g_debug_trace_window_peak) g_debug_trace_window_peak = l;
    if (r > g_debug_trace_window_peak) g_debug_trace_window_peak = r;

    // Logged once per reset. The total was already raised above, so sample numbers start at 1 and
    // sample 22,050 is shown as 500.00 ms.
    if (!g_debug_trace_first_nonzero_logged && nonzero) {
        audio_debug_trace_log("[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                              (unsigned long long)g_debug_trace_total_samples,
                              double(g_debug_trace_total_samples) * 1000.0 / 44100, context_cycles(ctx),
                              int(a->last_left), int(a->last_right), int(channel[0]), int(channel[1]),
                              int(channel[2]), int(channel[3]));
        g_debug_trace_first_nonzero_logged = 1;
        audio_debug_dump_state(ctx, a, "first-nonzero");
    }
    // At a total of 88,200 samples this prints SECOND 2. The window counters are cleared after
    // printing, but the total is kept, since the number of the second is derived from it.
    if (g_debug_trace_window_samples >= kSampleRate) {
        audio_debug_trace_log("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              (unsigned long long)(g_debug_trace_total_samples / kSampleRate), context_cycles(ctx),
                              g_debug_trace_window_nonzero, g_debug_trace_window_samples,
                              int(g_debug_trace_window_peak), g_debug_trace_window_channel_nonzero[0],
                              g_debug_trace_window_channel_nonzero[1], g_debug_trace_window_channel_nonzero[2],
                              g_debug_trace_window_channel_nonzero[3]);
        audio_debug_dump_state(ctx, a, "second-summary");
        g_debug_trace_window_samples = 0;
        g_debug_trace_window_nonzero = 0;
        for (uint32_t& c : g_debug_trace_window_channel_nonzero) c = 0;
        g_debug_trace_window_peak = 0;
    }
}

}  // namespace

extern "C" {

void gb_audio_set_debug(uint8_t on) {
    // Setting the same value again leaves a running capture alone. A real change, including
    // switching off, writes out the pending frames and closes both files.
    if (on != g_audio_debug_enabled) audio_debug_capture_reset();
    g_audio_debug_enabled = on;
    if (on) {
        std::printf("[AUDIO] Debug audio capture enabled\n");
        std::fflush(stdout);
    }
}

void gb_audio_set_debug_trace(uint8_t on) {
    if (on != g_audio_debug_trace_enabled) audio_debug_capture_reset();
    g_audio_debug_trace_enabled = on;
    if (on) {
        std::printf("[AUDIO] Debug audio trace enabled\n");
        std::fflush(stdout);
    }
}

void gb_audio_set_debug_capture_seconds(uint32_t seconds) {
    if (seconds == 0) {
        g_debug_capture_limit_samples = kDefaultLimit;
        return;
    }
    // Multiplied in 64 bits so that large requests cannot wrap before the clamp: 48,695 seconds
    // still fit an int32_t, 48,696 do not. The running count is untouched, so a new limit still
    // counts from the last reset.
    const uint64_t frames = uint64_t(seconds) * kSampleRate;
    g_debug_capture_limit_samples = frames > 2147483647ull ? 2147483647 : int32_t(frames);
}

void audio_debug_capture_flush(void) {
    if (!g_debug_audio_file || g_debug_audio_buffer_count <= 0) return;
    write_buffer(g_debug_audio_file, g_debug_audio_buffer_count);
    // Zeroed after writing so that the same frames are not written twice. Without an open file the
    // function returns earlier and the pending count stays as it is.
    g_debug_audio_buffer_count = 0;
}

void audio_debug_capture_reset(void) {
    // Must come before the file is closed and the count cleared, or the last partial buffer would
    // be lost.
    audio_debug_capture_flush();
    if (g_debug_audio_file) {
        std::fclose(g_debug_audio_file);
        g_debug_audio_file = nullptr;
    }
    g_debug_sample_count = 0;
    g_debug_audio_buffer_count = 0;
    g_debug_trace_total_samples = 0;
    g_debug_trace_window_samples = 0;
    g_debug_trace_window_nonzero = 0;
    for (uint32_t& c : g_debug_trace_window_channel_nonzero) c = 0;
    g_debug_trace_window_peak = 0;
    g_debug_trace_first_nonzero_logged = 0;
    if (g_debug_audio_trace_file) {
        std::fclose(g_debug_audio_trace_file);
        // With the handle cleared, the next trace line opens the log in "w" mode and starts it
        // afresh.
        g_debug_audio_trace_file = nullptr;
    }
}

void audio_debug_trace_log(const char* format, ...) {
    if (g_audio_debug_trace_enabled != 1) return;
    // Opened on the first line, so no log file appears until there is something to trace. If the
    // open fails, this line is dropped and the next call tries again.
    if (!g_debug_audio_trace_file) {
        g_debug_audio_trace_file = std::fopen("debug_audio_trace.log", "w");
        if (!g_debug_audio_trace_file) return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(g_debug_audio_trace_file, format, args);
    va_end(args);
    // Flushed per call so that the lines leading up to a crash have already left the stdio buffer.
    // The format must bring its own newline, as none is added here.
    std::fflush(g_debug_audio_trace_file);
}

void audio_debug_dump_state(GBContext* ctx, GBAudio* a, const char* reason) {
    if (g_audio_debug_trace_enabled != 1 || !a) return;
    // Reads the state without changing it. Packed values are decoded for the reader: nr11 = 0x80
    // prints duty 2, and nr32 = 0x40 prints level 2. A null reason is shown as a dash.
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | "
        "ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | ch3 en=%d len=%d level=%u freq=%u pos=%d | "
        "ch4 en=%d len=%d vol=%d poly=%02X lfsr=%04X\n",
        context_cycles(ctx), reason ? reason : "-", unsigned(a->nr50), unsigned(a->nr51), unsigned(a->nr52),
        int(a->ch1_enabled), int(a->ch1_length), int(a->ch1_volume), int(a->nr11 >> 6),
        unsigned(((a->nr14 << 8) & 0x7FF) | a->nr13), int(a->ch1_duty_position), int(a->ch2_enabled),
        int(a->ch2_length), int(a->ch2_volume), int(a->nr21 >> 6), unsigned(((a->nr24 << 8) & 0x7FF) | a->nr23),
        int(a->ch2_duty_position), int(a->ch3_enabled), int(a->ch3_length), unsigned((a->nr32 >> 5) & 3),
        unsigned(((a->nr34 << 8) & 0x7FF) | a->nr33), int(a->ch3_position), int(a->ch4_enabled),
        int(a->ch4_length), int(a->ch4_volume), unsigned(a->nr43), unsigned(a->ch4_lfsr));
}

void audio_debug_note_write(GBContext* ctx, uint16_t address, uint8_t value) {
    // Tested here as well as in the log function, which spares the name lookup and argument setup
    // on each register write while tracing is off. A write of 0x80 to FF26 appears as "addr=FF26
    // NR52 <= 80".
    if (g_audio_debug_trace_enabled != 1) return;
    audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", context_cycles(ctx), unsigned(address),
                          register_name(address), unsigned(value));
}

void audio_debug_note_sample(GBContext* ctx, GBAudio* apu, const int32_t channel[4]) {
    if (!apu) return;
    // Both helpers check their own switch, so trace and capture work independently. The clamped
    // samples must already be stored in the record, because both read them from there.
    trace_sample(ctx, apu, channel);
    capture_sample(apu->last_left, apu->last_right);
}

}  // extern "C"
