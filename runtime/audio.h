// The sound processor: four channels, the 512 Hz frame sequencer, mixing,
// the high-pass filter and 44,100 Hz stereo samples, advanced lazily in spans
// of guest time handed over by the tick.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gb_context.h"

// The whole sound-processor state. Savestates store it as one raw 192-byte
// block, so the layout below is a file format: every offset is pinned.
struct GBAudio {
    // These raw register bytes hold packed fields: the state dump takes the duty from the top two
    // bits of nr11 and an 11-bit frequency from nr14 and nr13. With nr14 = 0x87 and nr13 = 0xD6
    // that is 0x700 | 0xD6 = 2006.
    uint8_t nr10, nr11, nr12, nr13, nr14;  // 0-4
    // Names the three padding bytes that bring the next int32_t to offset 8. As members they can
    // be given definite values, which matters because the record is stored byte for byte.
    uint8_t reserved_5[3];                 // 5
    int32_t ch1_length;                    // 8
    uint8_t ch1_length_enabled;            // 12
    uint8_t reserved_13[3];                // 13
    int32_t ch1_volume;                    // 16
    int32_t ch1_envelope_timer;            // 20
    uint8_t ch1_enabled;                   // 24
    uint8_t reserved_25[3];                // 25
    int32_t ch1_sweep_timer;               // 28
    uint16_t ch1_shadow_frequency;         // 32
    uint8_t ch1_sweep_enabled;             // 34
    // One byte is enough here: the 16-bit frequency and two single bytes from offset 32 end at 36,
    // where the 32-bit timer is aligned.
    uint8_t reserved_35;                   // 35
    uint32_t ch1_timer;                    // 36
    int32_t ch1_duty_position;             // 40

    uint8_t nr21, nr22, nr23, nr24;  // 44-47
    // Not alignment padding, since 48 is already a multiple of four. A compiler would not put this
    // gap back if the member were removed, and every later field would move down by four bytes.
    uint8_t reserved_48[4];          // 48
    int32_t ch2_length;              // 52
    uint8_t ch2_length_enabled;      // 56
    uint8_t reserved_57[3];          // 57
    int32_t ch2_volume;              // 60
    int32_t ch2_envelope_timer;      // 64
    uint8_t ch2_enabled;             // 68
    uint8_t reserved_69[3];          // 69
    uint32_t ch2_timer;              // 72
    int32_t ch2_duty_position;       // 76

    uint8_t nr30, nr31, nr32, nr33, nr34;  // 80-84
    // A byte array has no alignment need, so it can start at the odd offset 85. It ends at 101,
    // and the three reserved bytes carry the layout on to 104 for the next int32_t.
    uint8_t wave_ram[16];                  // 85
    uint8_t reserved_101[3];               // 101
    int32_t ch3_length;                    // 104
    uint8_t ch3_length_enabled;            // 108
    uint8_t ch3_enabled;                   // 109
    uint8_t reserved_110[2];               // 110
    int32_t ch3_position;                  // 112
    uint32_t ch3_timer;                    // 116

    uint8_t nr41, nr42, nr43, nr44;  // 120-123
    int32_t ch4_length;              // 124
    uint8_t ch4_length_enabled;      // 128
    uint8_t reserved_129[3];         // 129
    int32_t ch4_volume;              // 132
    int32_t ch4_envelope_timer;      // 136
    uint16_t ch4_lfsr;               // 140
    uint8_t ch4_enabled;             // 142
    uint8_t reserved_143;            // 143
    uint32_t ch4_timer;              // 144

    uint8_t nr50;             // 148
    uint8_t nr51;             // 149
    uint8_t nr52;             // 150
    uint8_t reserved_151;     // 151
    // Like reserved_48, this word holds its place in the format without being needed for
    // alignment, so it has to stay even if nothing uses it.
    uint32_t reserved_word;   // 152
    int32_t sequencer_step;   // 156
    uint32_t advanced_cycles; // 160
    uint32_t reserved_marker; // 164
    uint32_t sample_phase;    // 168
    // A recursive high-pass filter works from the previous input and output of each side. Keeping
    // them in the record lets a restored state continue the filter from where it was, without a
    // jump in the signal.
    int32_t hp_left_input;    // 172
    int32_t hp_right_input;   // 176
    int32_t hp_left_output;   // 180
    int32_t hp_right_output;  // 184
    // The 16-bit results after clamping, while the filter values above are 32 bits wide. The two
    // end the record at exactly 192 bytes, leaving no tail padding.
    int16_t last_left;        // 188
    int16_t last_right;       // 190
};

// The size check alone would miss two equally sized fields changing places: swapping ch1_volume
// and ch1_envelope_timer keeps 192 bytes but makes old savestates load crossed values. The offset
// checks catch that. New state has to fit into reserved bytes, or the file format changes.
static_assert(sizeof(GBAudio) == 192);
static_assert(offsetof(GBAudio, nr10) == 0);
static_assert(offsetof(GBAudio, nr11) == 1);
static_assert(offsetof(GBAudio, nr12) == 2);
static_assert(offsetof(GBAudio, nr13) == 3);
static_assert(offsetof(GBAudio, nr14) == 4);
static_assert(offsetof(GBAudio, reserved_5) == 5);
static_assert(offsetof(GBAudio, ch1_length) == 8);
static_assert(offsetof(GBAudio, ch1_length_enabled) == 12);
static_assert(offsetof(GBAudio, reserved_13) == 13);
static_assert(offsetof(GBAudio, ch1_volume) == 16);
static_assert(offsetof(GBAudio, ch1_envelope_timer) == 20);
static_assert(offsetof(GBAudio, ch1_enabled) == 24);
static_assert(offsetof(GBAudio, reserved_25) == 25);
static_assert(offsetof(GBAudio, ch1_sweep_timer) == 28);
static_assert(offsetof(GBAudio, ch1_shadow_frequency) == 32);
static_assert(offsetof(GBAudio, ch1_sweep_enabled) == 34);
static_assert(offsetof(GBAudio, reserved_35) == 35);
static_assert(offsetof(GBAudio, ch1_timer) == 36);
static_assert(offsetof(GBAudio, ch1_duty_position) == 40);
static_assert(offsetof(GBAudio, nr21) == 44);
static_assert(offsetof(GBAudio, nr22) == 45);
static_assert(offsetof(GBAudio, nr23) == 46);
static_assert(offsetof(GBAudio, nr24) == 47);
static_assert(offsetof(GBAudio, reserved_48) == 48);
static_assert(offsetof(GBAudio, ch2_length) == 52);
static_assert(offsetof(GBAudio, ch2_length_enabled) == 56);
static_assert(offsetof(GBAudio, reserved_57) == 57);
static_assert(offsetof(GBAudio, ch2_volume) == 60);
static_assert(offsetof(GBAudio, ch2_envelope_timer) == 64);
static_assert(offsetof(GBAudio, ch2_enabled) == 68);
static_assert(offsetof(GBAudio, reserved_69) == 69);
static_assert(offsetof(GBAudio, ch2_timer) == 72);
static_assert(offsetof(GBAudio, ch2_duty_position) == 76);
static_assert(offsetof(GBAudio, nr30) == 80);
static_assert(offsetof(GBAudio, nr31) == 81);
static_assert(offsetof(GBAudio, nr32) == 82);
static_assert(offsetof(GBAudio, nr33) == 83);
static_assert(offsetof(GBAudio, nr34) == 84);
static_assert(offsetof(GBAudio, wave_ram) == 85);
static_assert(offsetof(GBAudio, reserved_101) == 101);
static_assert(offsetof(GBAudio, ch3_length) == 104);
static_assert(offsetof(GBAudio, ch3_length_enabled) == 108);
static_assert(offsetof(GBAudio, ch3_enabled) == 109);
static_assert(offsetof(GBAudio, reserved_110) == 110);
static_assert(offsetof(GBAudio, ch3_position) == 112);
static_assert(offsetof(GBAudio, ch3_timer) == 116);
static_assert(offsetof(GBAudio, nr41) == 120);
static_assert(offsetof(GBAudio, nr42) == 121);
static_assert(offsetof(GBAudio, nr43) == 122);
static_assert(offsetof(GBAudio, nr44) == 123);
static_assert(offsetof(GBAudio, ch4_length) == 124);
static_assert(offsetof(GBAudio, ch4_length_enabled) == 128);
static_assert(offsetof(GBAudio, reserved_129) == 129);
static_assert(offsetof(GBAudio, ch4_volume) == 132);
static_assert(offsetof(GBAudio, ch4_envelope_timer) == 136);
static_assert(offsetof(GBAudio, ch4_lfsr) == 140);
static_assert(offsetof(GBAudio, ch4_enabled) == 142);
static_assert(offsetof(GBAudio, reserved_143) == 143);
static_assert(offsetof(GBAudio, ch4_timer) == 144);
static_assert(offsetof(GBAudio, nr50) == 148);
static_assert(offsetof(GBAudio, nr51) == 149);
static_assert(offsetof(GBAudio, nr52) == 150);
static_assert(offsetof(GBAudio, reserved_151) == 151);
static_assert(offsetof(GBAudio, reserved_word) == 152);
static_assert(offsetof(GBAudio, sequencer_step) == 156);
static_assert(offsetof(GBAudio, advanced_cycles) == 160);
static_assert(offsetof(GBAudio, reserved_marker) == 164);
static_assert(offsetof(GBAudio, sample_phase) == 168);
static_assert(offsetof(GBAudio, hp_left_input) == 172);
static_assert(offsetof(GBAudio, hp_right_input) == 176);
static_assert(offsetof(GBAudio, hp_left_output) == 180);
static_assert(offsetof(GBAudio, hp_right_output) == 184);
static_assert(offsetof(GBAudio, last_left) == 188);
static_assert(offsetof(GBAudio, last_right) == 190);

#if defined(__GNUC__)
// The numbers say that argument 1 is the format string and the variable arguments start at 2, so
// GCC and Clang can check trace calls at compile time. They must change if a parameter is added
// before the format.
#define GB_AUDIO_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define GB_AUDIO_PRINTF_LIKE
#endif

extern "C" {
// Life cycle and state block.
GBAudio* gb_audio_create(void);
void gb_audio_destroy(GBAudio* apu);
void gb_audio_reset(GBAudio* apu);
size_t gb_audio_state_size(void);
// The state moves through a caller-supplied buffer of the given size, and the bool is how success
// or failure comes back, so callers should test it.
bool gb_audio_save_state(GBAudio* apu, void* dst, size_t size);
bool gb_audio_load_state(GBAudio* apu, const void* src, size_t size);
void gb_audio_get_samples(GBAudio* apu, int16_t* left, int16_t* right);

// Registers FF10-FF3F and the CGB PCM registers FF76/FF77.
uint8_t gb_audio_read(GBContext* ctx, uint16_t address);
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t gb_audio_read_pcm12(GBAudio* apu);
uint8_t gb_audio_read_pcm34(GBAudio* apu);

// Time.
void gb_audio_div_reset(GBAudio* apu, uint16_t old_div, uint8_t double_speed);
// On this hardware the 512 Hz sequencer follows the divider, so a span is described by its
// starting divider value as well as its length. One step is 4,194,304 / 512 = 8,192 base cycles,
// the period of divider bit 12; at double CPU speed the same rate is found one bit higher.
void gb_audio_step_timed(GBContext* ctx, uint16_t start_div, uint32_t cycles, uint8_t double_speed,
                         uint8_t odd_carry);
// The distance to the next sample is not a constant: 4,194,304 / 44,100 is about 95.1 base cycles,
// so whole-cycle gaps between samples have to vary.
uint32_t gb_audio_cycles_until_sample(GBAudio* apu);

// Internal steps, exposed for the tests.
void audio_advance(GBContext* ctx, GBAudio* apu, uint32_t base_cycles);
void audio_clock_frame_sequencer(GBAudio* apu);
// Takes pointers so that one routine can serve channels 1, 2 and 4, whose timer and volume fields
// share these types. Channel 3 has no such pair; the dump reads its level from bits 5 and 6 of
// nr32.
void step_envelope(int32_t* timer, int32_t* volume, uint8_t nrx2);

// Debug capture and trace: process-wide switches and state.
extern uint8_t g_audio_debug_enabled;
// The debug code compares both switches with 1, so 1 is the value that turns them on.
extern uint8_t g_audio_debug_trace_enabled;
// Counted in stereo frames, not in single values: 441,000 frames are ten seconds at 44,100 Hz.
extern int32_t g_debug_capture_limit_samples;
extern FILE* g_debug_audio_file;
// Indexed by frame, then by side with 0 for left and 1 for right. The 2048 must agree with
// kBufferFrames in the implementation, which bounds the index.
extern int16_t g_debug_audio_buffer[2048][2];
extern int32_t g_debug_audio_buffer_count;
// Frames captured since the last reset, including those already on disk, while the buffer count
// above covers just the frames still waiting to be written.
extern int32_t g_debug_sample_count;
extern FILE* g_debug_audio_trace_file;
// Runs on across the one-second windows, so it can number them and give the time of a sample. The
// window counters below restart after each summary.
extern uint64_t g_debug_trace_total_samples;
extern uint32_t g_debug_trace_window_samples;
extern uint32_t g_debug_trace_window_nonzero;
extern uint32_t g_debug_trace_window_channel_nonzero[4];
extern int32_t g_debug_trace_window_peak;
extern uint8_t g_debug_trace_first_nonzero_logged;

// Use the setters rather than assigning the switches: a change of value also closes the open files
// and clears the counters of both the capture and the trace.
void gb_audio_set_debug(uint8_t on);
void gb_audio_set_debug_trace(uint8_t on);
void gb_audio_set_debug_capture_seconds(uint32_t seconds);
void audio_debug_capture_reset(void);
void audio_debug_capture_flush(void);
void audio_debug_trace_log(const char* format, ...) GB_AUDIO_PRINTF_LIKE;
void audio_debug_dump_state(GBContext* ctx, GBAudio* apu, const char* reason);
// Per-sample accounting of the trace and the raw capture, called with the
// sample just clamped into last_left/last_right and the four channel values.
void audio_debug_note_sample(GBContext* ctx, GBAudio* apu, const int32_t channel[4]);
// The [WRITE] line of a register write.
void audio_debug_note_write(GBContext* ctx, uint16_t address, uint8_t value);
}
