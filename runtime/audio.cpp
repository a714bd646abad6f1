// The sound processor: register paths, channel state, the frame sequencer
// and sample generation.
#include "audio.h"

#include <cstdlib>
#include <cstring>

#include "audio_stats.h"

namespace {

// Rows are picked by the top two bits of NR11 or NR21, columns by the duty position. The output is
// high for 1, 2, 4 or 6 of the 8 steps.
constexpr uint8_t DUTY_CYCLES[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};
// Base cycles per noise step, picked by the low three bits of NR43 and then shifted left by its
// high four bits.
constexpr uint32_t NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// Each base cycle adds kSampleRate to the phase and a sample falls due when it reaches this value,
// about every 95.1 cycles. Integers keep the rate exact over time.
constexpr uint32_t kPhaseOne = 0x400000;  // one sample of phase: 4,194,304
constexpr uint32_t kSampleRate = 44100;

// Bytes 0-149 hold every register byte from NR10 to NR51, the wave RAM and
// all channel state: what a power-off clears.
constexpr size_t kPowerClearBytes = offsetof(GBAudio, nr52);
// The power-off memset relies on the field order in GBAudio. A field added or moved ahead of nr52
// changes what is cleared, and this stops the build.
static_assert(kPowerClearBytes == 150);

bool powered(const GBAudio* a) { return (a->nr52 & 0x80) != 0; }

// Eleven bits, three from NR14 and eight from NR13: 0x87 and 0x00 give 0x700, or 1792.
uint16_t ch1_frequency(const GBAudio* a) { return uint16_t(((a->nr14 & 7) << 8) | a->nr13); }

// The sweep's next frequency from a shadow value, as a 16-bit value.
uint16_t sweep_next(const GBAudio* a, uint16_t shadow) {
    const unsigned shift = a->nr10 & 7;
    // With shadow 1024 and shift 1 the delta is 512, giving 1536 upwards or 512 downwards. The
    // largest sum, 2047 + 2047, still fits 16 bits, so callers can test it for overflow past 2047.
    const uint16_t delta = uint16_t(shadow >> shift);
    return (a->nr10 & 0x08) ? uint16_t(shadow - delta) : uint16_t(shadow + delta);
}

// A period of 0 counts as 8, so the timer gets a start value from 1 to 8.
int32_t envelope_reload(uint8_t nrx2) { return (nrx2 & 7) ? int32_t(nrx2 & 7) : 8; }
int32_t sweep_reload(uint8_t nr10) {
    const int32_t p = (nr10 >> 4) & 7;
    return p ? p : 8;
}

// The 4-bit wave sample at a play position (high nibble first).
uint8_t wave_sample(const GBAudio* a) {
    // Two samples share a byte: position 5 is the low nibble of byte 2.
    const uint32_t pos = uint32_t(a->ch3_position) & 31;
    const uint8_t byte = a->wave_ram[pos >> 1];
    return (pos & 1) ? uint8_t(byte & 0x0F) : uint8_t(byte >> 4);
}

// Restarts a channel from its registers. gb_audio_write stores the control register first, because
// the frequency read here includes its low three bits.
void trigger(GBContext* ctx, GBAudio* a, int channel) {
    switch (channel) {
        case 1: {
            // Values below 8 mean volume 0 with a falling envelope, which leaves the channel off.
            // 0x08 is also volume 0 but rising, so it starts.
            a->ch1_enabled = a->nr12 >= 8;
            // Only an expired counter is refilled; a trigger in mid-count keeps the remaining
            // length.
            if (a->ch1_length == 0) a->ch1_length = 64;
            a->ch1_timer = 0;
            a->ch1_duty_position = 0;
            a->ch1_volume = a->nr12 >> 4;
            a->ch1_envelope_timer = envelope_reload(a->nr12);
            // The sweep works from this copy, so later writes to NR13 and NR14 do not alter its
            // sums until the next trigger or sweep update.
            a->ch1_shadow_frequency = ch1_frequency(a);
            a->ch1_sweep_timer = sweep_reload(a->nr10);
            a->ch1_sweep_enabled = (((a->nr10 >> 4) & 7) != 0 || (a->nr10 & 7) != 0) ? 1 : 0;
            // Must follow the enable above, as it can undo it: frequency 1536 with an upward shift
            // of 1 gives 2304, and the channel is off before it sounds.
            if ((a->nr10 & 7) != 0 && sweep_next(a, a->ch1_shadow_frequency) >= 2048) a->ch1_enabled = 0;
            audio_debug_dump_state(ctx, a, "trigger-ch1");
            break;
        }
        case 2:
            a->ch2_enabled = a->nr22 >= 8;
            if (a->ch2_length == 0) a->ch2_length = 64;
            a->ch2_timer = 0;
            a->ch2_duty_position = 0;
            a->ch2_volume = a->nr22 >> 4;
            a->ch2_envelope_timer = envelope_reload(a->nr22);
            audio_debug_dump_state(ctx, a, "trigger-ch2");
            break;
        case 3:
            // This channel has no envelope; bit 7 of NR30 decides whether it may run.
            a->ch3_enabled = (a->nr30 & 0x80) ? 1 : 0;
            if (a->ch3_length == 0) a->ch3_length = 256;
            a->ch3_position = 0;
            a->ch3_timer = 0;
            audio_debug_dump_state(ctx, a, "trigger-ch3");
            break;
        default:
            a->ch4_enabled = a->nr42 >= 8;
            if (a->ch4_length == 0) a->ch4_length = 64;
            a->ch4_timer = 0;
            a->ch4_volume = a->nr42 >> 4;
            a->ch4_envelope_timer = envelope_reload(a->nr42);
            // All fifteen bits set. A register of 0 would feed back 0 for good and the noise would
            // stop changing.
            a->ch4_lfsr = 0x7FFF;
            audio_debug_dump_state(ctx, a, "trigger-ch4");
            break;
    }
}

void write_nr52(GBContext* ctx, GBAudio* a, uint8_t value) {
    const bool was_on = powered(a);
    // Only bit 7 is writable. The stored low nibble is kept but not used for the status bits,
    // which gb_audio_read builds from the channel flags.
    a->nr52 = uint8_t((a->nr52 & 0x0F) | (value & 0x80));
    if (value & 0x80) {
        // Writing "on" while already on must not disturb running channels or the sample phase.
        if (was_on) {
            audio_debug_dump_state(ctx, a, "nr52-power-on");
            return;
        }
        a->reserved_word = 0;
        // The sequencer adds one before acting, so 7 makes its next clock step 0.
        a->sequencer_step = 7;
    } else {
        a->reserved_word = 0;
        // The clear stops just short of nr52, so the power bit stored above survives it.
        std::memset(a, 0, kPowerClearBytes);
        a->sequencer_step = 7;
    }
    a->advanced_cycles = 0;
    a->sample_phase = 0;
    a->last_left = 0;
    a->last_right = 0;
    audio_debug_dump_state(ctx, a, (value & 0x80) ? "nr52-power-on" : "nr52-power-off");
}

// Advances a square channel's frequency timer; duty position modulo 8.
void advance_square(uint32_t* timer, int32_t* duty_position, uint32_t period, uint32_t chunk) {
    // Summed in 64 bits so a large restored timer cannot wrap. The timer counts up and keeps the
    // remainder: period 4 and chunk 95 from 0 make 23 steps with 3 left over, moving the duty
    // position by 7.
    uint64_t t = uint64_t(*timer) + chunk;
    if (t >= period) {
        // One or two periods per chunk is the rule; a long chunk (or a timer
        // restored from a file) takes the division.
        uint64_t steps;
        if (t < 2ull * period) {
            steps = 1;
            t -= period;
        } else {
            steps = t / period;
            t -= steps * period;
        }
        *duty_position = int32_t((uint32_t(*duty_position) + uint32_t(steps & 7)) & 7);
    }
    *timer = uint32_t(t);
}

int32_t decay_255_256(int32_t v) {
    // floor(v x 255 / 256) for a level of 0 or more, which settles at 0. A
    // plain floor would leave every level from -255 to -1 fixed, so silence
    // could sit at any of them; a negative level decays as its complement
    // (-1 - v) does instead, so it settles at -1.
    if (v >= 0) return int32_t((int64_t(v) * 255) >> 8);
    // For -256 the complement is 255, which decays to 254, and its complement is -255.
    return ~int32_t((int64_t(~v) * 255) >> 8);
}

int32_t saturate32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int16_t clamp16(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int16_t(v);
}

// Mixes the four channels as they stand at this instant, applies panning and master volume, runs
// each side through a high-pass filter and hands the clipped pair to the callback.
void produce_sample(GBContext* ctx, GBAudio* a) {
    if (g_audio_stats.enabled) {
        g_audio_stats.generated++;
        g_audio_stats.total_generated++;
    }
    int32_t ch[4] = {0, 0, 0, 0};
    if (a->ch1_enabled) {
        const int32_t v = a->ch1_volume;
        // A running channel swings between plus and minus its volume, while a stopped one adds 0.
        ch[0] = DUTY_CYCLES[a->nr11 >> 6][uint32_t(a->ch1_duty_position) & 7] ? v : -v;
    }
    if (a->ch2_enabled) {
        const int32_t v = a->ch2_volume;
        ch[1] = DUTY_CYCLES[a->nr21 >> 6][uint32_t(a->ch2_duty_position) & 7] ? v : -v;
    }
    if (a->ch3_enabled && (a->nr30 & 0x80)) {
        const int32_t s = wave_sample(a);
        int32_t level;
        switch ((a->nr32 >> 5) & 3) {
            // Level 8 cancels the subtraction below, so the muted setting gives exactly 0. The
            // other settings give s, s/2 or s/4 less 8: a full-volume sample of 15 becomes 7 and
            // one of 0 becomes -8.
            case 0: level = 8; break;
            case 1: level = s; break;
            case 2: level = s >> 1; break;
            default: level = s >> 2; break;
        }
        ch[2] = level - 8;
    }
    if (a->ch4_enabled) ch[3] = (a->ch4_lfsr & 1) ? -a->ch4_volume : a->ch4_volume;

    int32_t left_sum = 0, right_sum = 0;
    for (int n = 0; n < 4; ++n) {
        // The low nibble of NR51 sends channels 1 to 4 to the right, the high nibble to the left.
        // 0xF3 puts all four on the left and the first two on the right.
        if (a->nr51 & (1u << n)) right_sum += ch[n];
        if (a->nr51 & (1u << (n + 4))) left_sum += ch[n];
    }
    // Volume codes 0 to 7 multiply by 1 to 8, so code 0 is quiet but not silent. The largest sum
    // in size, 53, gives 53 x 8 x 64 = 27136, within 16 bits before filtering.
    const int32_t left_in = left_sum * (((a->nr50 >> 4) & 7) + 1) * 64;
    const int32_t right_in = right_sum * ((a->nr50 & 7) + 1) * 64;

    // Output is the change in input plus 255/256 of the previous output, which removes a constant
    // offset. An input stepping from 0 to 6400 and staying there gives 6400, then 6375, and fades
    // on. The 64-bit sum also holds for extreme history values from a loaded state.
    const int32_t left_out =
        saturate32(int64_t(left_in) - a->hp_left_input + decay_255_256(a->hp_left_output));
    const int32_t right_out =
        saturate32(int64_t(right_in) - a->hp_right_input + decay_255_256(a->hp_right_output));
    a->hp_left_input = left_in;
    a->hp_right_input = right_in;
    // The history keeps the unclipped output; clipping applies only to the 16-bit pair, so a loud
    // peak does not distort the filter's later results.
    a->hp_left_output = left_out;
    a->hp_right_output = right_out;
    a->last_left = clamp16(left_out);
    a->last_right = clamp16(right_out);

    audio_debug_note_sample(ctx, a, ch);
    gb_audio_callback(ctx, a->last_left, a->last_right);
}

}  // namespace

extern "C" {

// The zeroed block has its power bit clear, so it makes no samples until gb_audio_reset, a loaded
// state or a write to NR52 turns it on. Returns null when memory runs out; release it with
// gb_audio_destroy.
GBAudio* gb_audio_create(void) {
    GBAudio* a = static_cast<GBAudio*>(std::calloc(1, sizeof(GBAudio)));
    if (!a) return nullptr;
    a->reserved_marker = 95;
    return a;
}

void gb_audio_destroy(GBAudio* apu) {
    audio_debug_capture_reset();
    std::free(apu);
}

// The debug capture is reset even for a null pointer. Everything else starts from zero, so filter
// history and sample phase from an earlier run are gone.
void gb_audio_reset(GBAudio* apu) {
    audio_debug_capture_reset();
    if (!apu) return;
    std::memset(apu, 0, sizeof *apu);
    apu->sequencer_step = 7;
    apu->reserved_marker = 95;
    // The registers are set directly, not through gb_audio_write, so no trigger runs and no length
    // is loaded: the channels stay stopped until the program starts them.
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr13 = 0x00;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr22 = 0x00;
    apu->nr23 = 0x00;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr33 = 0x00;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr42 = 0x00;
    apu->nr43 = 0x00;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
    audio_debug_dump_state(nullptr, apu, "reset");
}

size_t gb_audio_state_size(void) { return sizeof(GBAudio); }

// The state is a plain copy of the struct, so its field layout is the saved format. The caller's
// size must match gb_audio_state_size exactly.
bool gb_audio_save_state(GBAudio* apu, void* dst, size_t size) {
    if (!apu || !dst || size != sizeof(GBAudio)) return false;
    std::memcpy(dst, apu, sizeof(GBAudio));
    return true;
}

bool gb_audio_load_state(GBAudio* apu, const void* src, size_t size) {
    // Refused before anything is copied, so a wrong size leaves the current state untouched.
    if (!apu || !src || size != sizeof(GBAudio)) return false;
    std::memcpy(apu, src, sizeof(GBAudio));
    // The block comes from a file: bring every field that indexes a table or
    // bounds a loop back into the range the sound processor itself produces.
    // In-range values are left exactly as loaded.
    GBAudio* a = apu;
    // Mixing tests these flags for non-zero but the NR52 read takes bit 0, so a stored 2 would
    // play and yet read as stopped.
    a->ch1_enabled = a->ch1_enabled ? 1 : 0;
    a->ch2_enabled = a->ch2_enabled ? 1 : 0;
    a->ch3_enabled = a->ch3_enabled ? 1 : 0;
    a->ch4_enabled = a->ch4_enabled ? 1 : 0;
    a->ch1_duty_position &= 7;
    a->ch2_duty_position &= 7;
    a->ch3_position &= 31;
    a->sequencer_step &= 7;
    // kPhaseOne is a power of two, so the mask keeps the phase below it. A larger phase could wrap
    // the unsigned subtraction that sizes a chunk.
    a->sample_phase &= kPhaseOne - 1;
    a->ch4_lfsr &= 0x7FFF;
    int32_t* volumes[] = {&a->ch1_volume, &a->ch2_volume, &a->ch4_volume};
    for (int32_t* v : volumes) {
        if (*v < 0) *v = 0;
        if (*v > 15) *v = 15;
    }
    if (a->ch1_timer >= 8192) a->ch1_timer = 0;  // longest square period: 2048 x 4
    if (a->ch2_timer >= 8192) a->ch2_timer = 0;
    if (a->ch3_timer >= 4096) a->ch3_timer = 0;          // longest wave period: 2048 x 2
    // The noise loop runs once per elapsed divisor, so an unchecked timer could keep it busy for a
    // very long time.
    if (a->ch4_timer >= (112u << 15)) a->ch4_timer = 0;  // largest noise divisor
    return true;
}

void gb_audio_get_samples(GBAudio* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}

uint8_t gb_audio_read(GBContext* ctx, uint16_t address) {
    GBAudio* a = ctx ? ctx->apu : nullptr;
    if (!a) return 0xFF;
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // While channel 3 runs, each wave address returns the byte being played, whatever the
        // address: at position 10 that is byte 5.
        if (a->ch3_enabled) return a->wave_ram[(uint32_t(a->ch3_position) & 31) >> 1];
        return a->wave_ram[address & 0x0F];
    }
    switch (address) {
        // Bits that cannot be read back return 1, hence the OR masks here and below.
        case 0xFF10: return uint8_t(a->nr10 | 0x80);
        case 0xFF11: return uint8_t(a->nr11 | 0x3F);
        case 0xFF12: return a->nr12;
        case 0xFF14: return uint8_t(a->nr14 | 0xBF);
        case 0xFF16: return uint8_t(a->nr21 | 0x3F);
        case 0xFF17: return a->nr22;
        case 0xFF19: return uint8_t(a->nr24 | 0xBF);
        case 0xFF1A: return uint8_t(a->nr30 | 0x7F);
        case 0xFF1C: return uint8_t(a->nr32 | 0x9F);
        case 0xFF1E: return uint8_t(a->nr34 | 0xBF);
        case 0xFF21: return a->nr42;
        case 0xFF22: return a->nr43;
        case 0xFF23: return uint8_t(a->nr44 | 0xBF);
        case 0xFF24: return a->nr50;
        case 0xFF25: return a->nr51;
        case 0xFF26:
            // The status comes from the live channel flags and bits 4 to 6 read as 1. Power on
            // with channels 1 and 3 running reads 0xF5.
            return uint8_t((a->nr52 & 0x80) | 0x70 | (a->ch1_enabled & 1) | (a->ch2_enabled & 1) << 1 |
                           (a->ch3_enabled & 1) << 2 | (a->ch4_enabled & 1) << 3);
        // Registers without a readable bit, such as the low frequency bytes and the noise length,
        // end up here with the unused addresses.
        default: return 0xFF;
    }
}

// Routes a register write. Wave RAM and NR52 come before the power test: wave RAM stays writable
// with the power off, and NR52 has to be, or the sound could not be switched on again.
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value) {
    GBAudio* a = ctx ? ctx->apu : nullptr;
    if (!a) return;
    if (address < 0xFF10 || address > 0xFF3F) return;
    audio_debug_note_write(ctx, address, value);

    if (address >= 0xFF30) {
        // Writes are dropped while channel 3 plays.
        if (!a->ch3_enabled) a->wave_ram[address & 0x0F] = value;
        return;
    }
    if (address == 0xFF26) {
        write_nr52(ctx, a, value);
        return;
    }
    if (!powered(a)) return;

    switch (address) {
        case 0xFF10: a->nr10 = value; break;
        case 0xFF11:
            a->nr11 = value;
            // The counter holds the steps left, 1 to 64: a low field of 0x3F leaves 1, and 0
            // leaves the full 64.
            a->ch1_length = 64 - (value & 0x3F);
            break;
        case 0xFF12:
            a->nr12 = value;
            // This stops the channel at once. Writing a larger value later does not restart it;
            // that takes a trigger.
            if (value <= 7) a->ch1_enabled = 0;
            break;
        case 0xFF13: a->nr13 = value; break;
        case 0xFF14:
            a->nr14 = value;
            // Set before the trigger, and also by writes without bit 7, so length counting can be
            // switched without restarting the note.
            a->ch1_length_enabled = (value >> 6) & 1;
            if (value & 0x80) trigger(ctx, a, 1);
            break;
        case 0xFF16:
            a->nr21 = value;
            a->ch2_length = 64 - (value & 0x3F);
            break;
        case 0xFF17:
            a->nr22 = value;
            if (value <= 7) a->ch2_enabled = 0;
            break;
        case 0xFF18: a->nr23 = value; break;
        case 0xFF19:
            a->nr24 = value;
            a->ch2_length_enabled = (value >> 6) & 1;
            if (value & 0x80) trigger(ctx, a, 2);
            break;
        case 0xFF1A:
            a->nr30 = value;
            // Setting bit 7 again only permits a start; the channel stays off until it is
            // triggered.
            if (!(value & 0x80)) a->ch3_enabled = 0;
            break;
        case 0xFF1B:
            a->nr31 = value;
            // All eight bits count here, giving 1 to 256 steps.
            a->ch3_length = 256 - value;
            break;
        case 0xFF1C: a->nr32 = value; break;
        case 0xFF1D: a->nr33 = value; break;
        case 0xFF1E:
            a->nr34 = value;
            a->ch3_length_enabled = (value >> 6) & 1;
            if (value & 0x80) trigger(ctx, a, 3);
            break;
        case 0xFF20:
            a->nr41 = value;
            a->ch4_length = 64 - (value & 0x3F);
            break;
        case 0xFF21:
            a->nr42 = value;
            if (value <= 7) a->ch4_enabled = 0;
            break;
        case 0xFF22: a->nr43 = value; break;
        case 0xFF23:
            a->nr44 = value;
            a->ch4_length_enabled = (value >> 6) & 1;
            if (value & 0x80) trigger(ctx, a, 4);
            break;
        case 0xFF24: a->nr50 = value; break;
        case 0xFF25: a->nr51 = value; break;
        default: break;  // FF15, FF1F, FF27-FF2F
    }
}

// Channel 1 goes in the low nibble and channel 2 in the high one. Unlike the mixer's signed
// levels, the low half of a wave reads as 0: volumes 15 and 4, both high, read 0x4F.
uint8_t gb_audio_read_pcm12(GBAudio* apu) {
    if (!apu || !powered(apu)) return 0;
    uint8_t lo = 0, hi = 0;
    if (apu->ch1_enabled && DUTY_CYCLES[apu->nr11 >> 6][uint32_t(apu->ch1_duty_position) & 7])
        lo = uint8_t(apu->ch1_volume & 0x0F);
    if (apu->ch2_enabled && DUTY_CYCLES[apu->nr21 >> 6][uint32_t(apu->ch2_duty_position) & 7])
        hi = uint8_t(apu->ch2_volume & 0x0F);
    return uint8_t(lo | hi << 4);
}

uint8_t gb_audio_read_pcm34(GBAudio* apu) {
    if (!apu || !powered(apu)) return 0;
    uint8_t lo = 0, hi = 0;
    if (apu->ch3_enabled) {
        const uint8_t s = wave_sample(apu);
        switch ((apu->nr32 >> 5) & 3) {
            // The muted setting reads as 0 here, while the mixer uses the midpoint 8 to reach the
            // same silence.
            case 0: lo = 0; break;
            case 1: lo = s; break;
            case 2: lo = uint8_t(s >> 1); break;
            default: lo = uint8_t(s >> 2); break;
        }
    }
    if (apu->ch4_enabled && (apu->ch4_lfsr & 1) == 0) hi = uint8_t(apu->ch4_volume & 0x0F);
    return uint8_t(lo | hi << 4);
}

// Takes the divider value from before the reset. Clearing a set bit 12 (13 in double speed) is the
// same falling edge that clocks the sequencer in normal running: 0x1800 clocks it, 0x0FFF does
// not.
void gb_audio_div_reset(GBAudio* apu, uint16_t old_div, uint8_t double_speed) {
    if (!apu || !powered(apu)) return;
    const uint16_t bit = double_speed ? 0x2000 : 0x1000;
    if (old_div & bit) audio_clock_frame_sequencer(apu);
}

void step_envelope(int32_t* timer, int32_t* volume, uint8_t nrx2) {
    // A timer at 0 or below is left stopped; a trigger loads it again.
    if (*timer <= 0) return;
    if (--*timer != 0) return;
    // Period 0 keeps the timer cycling through 8 but leaves the volume alone.
    if ((nrx2 & 7) == 0) {
        *timer = 8;
        return;
    }
    *timer = nrx2 & 7;
    if (nrx2 & 0x08) {
        // The volume stops at 15 or 0 and does not wrap.
        if (*volume < 15) ++*volume;
    } else {
        if (*volume > 0) --*volume;
    }
}

// One clock moves to the next of eight steps. Lengths count on the even steps, the sweep on 2 and
// 6, envelopes on 7. gb_audio_step_timed and gb_audio_div_reset supply the clocks.
void audio_clock_frame_sequencer(GBAudio* a) {
    if (!a) return;
    const int32_t step = (a->sequencer_step + 1) & 7;
    a->sequencer_step = step;
    if ((step & 1) == 0) {
        struct Length {
            uint8_t enabled;
            int32_t* counter;
            uint8_t* running;
        };
        const Length lengths[] = {{a->ch1_length_enabled, &a->ch1_length, &a->ch1_enabled},
                                  {a->ch2_length_enabled, &a->ch2_length, &a->ch2_enabled},
                                  {a->ch3_length_enabled, &a->ch3_length, &a->ch3_enabled},
                                  {a->ch4_length_enabled, &a->ch4_length, &a->ch4_enabled}};
        for (const Length& l : lengths) {
            // Counting depends on the enable bit, not on the channel running. A counter already at
            // 0 is skipped, so it cannot go negative, and only the step that reaches 0 stops the
            // channel.
            if (l.enabled && *l.counter > 0) {
                if (--*l.counter == 0) *l.running = 0;
            }
        }
    }
    if ((step == 2 || step == 6) && a->ch1_sweep_enabled && a->ch1_enabled) {
        if (--a->ch1_sweep_timer <= 0) {
            a->ch1_sweep_timer = sweep_reload(a->nr10);
            const int32_t period = (a->nr10 >> 4) & 7;
            // With a period or shift of 0 the timer is still reloaded, but the frequency stays as
            // it is.
            if (period != 0 && (a->nr10 & 7) != 0) {
                const uint16_t next = sweep_next(a, a->ch1_shadow_frequency);
                if (next > 2047) {
                    a->ch1_enabled = 0;
                } else {
                    a->ch1_shadow_frequency = next;
                    // Written back to the registers because audio_advance takes the channel's
                    // period from them. The upper five bits of NR14 are kept.
                    a->nr13 = uint8_t(next & 0xFF);
                    a->nr14 = uint8_t((a->nr14 & 0xF8) | (next >> 8));
                    // A second check looks one sweep ahead without storing the result. From 1024
                    // with an upward shift of 1, 1536 is stored, but the following 2304 is too
                    // high, so the channel stops now.
                    if (sweep_next(a, next) >= 2048) a->ch1_enabled = 0;
                }
            }
        }
    }
    if (step == 7) {
        if (a->ch1_enabled) step_envelope(&a->ch1_envelope_timer, &a->ch1_volume, a->nr12);
        if (a->ch2_enabled) step_envelope(&a->ch2_envelope_timer, &a->ch2_volume, a->nr22);
        if (a->ch4_enabled) step_envelope(&a->ch4_envelope_timer, &a->ch4_volume, a->nr42);
    }
}

// Runs the channels for a number of base cycles, in chunks that end at a sample point or at the
// end of the request. Sequencer clocks are not handled here; gb_audio_step_timed places them
// between calls.
void audio_advance(GBContext* ctx, GBAudio* a, uint32_t base_cycles) {
    if (!a) return;
    uint32_t remaining = base_cycles;
    while (remaining > 0) {
        // No chunk crosses a sample point.
        uint32_t chunk = (kPhaseOne + (kSampleRate - 1) - a->sample_phase) / kSampleRate;
        // The rounded-up division gives 96 from phase 0. The minimum of 1 makes sure the loop
        // moves forward.
        if (chunk < 1) chunk = 1;
        if (chunk > remaining) chunk = remaining;

        // A stopped channel's timer holds still. Frequency 1792 gives (2048 - 1792) x 4 = 1024
        // cycles per duty step, so eight steps repeat at 512 Hz.
        if (a->ch1_enabled)
            advance_square(&a->ch1_timer, &a->ch1_duty_position, (2048u - ch1_frequency(a)) * 4u, chunk);
        if (a->ch2_enabled) {
            const uint32_t f = uint32_t(((a->nr24 & 7) << 8) | a->nr23);
            advance_square(&a->ch2_timer, &a->ch2_duty_position, (2048u - f) * 4u, chunk);
        }
        if (a->ch3_enabled) {
            const uint32_t f = uint32_t(((a->nr34 & 7) << 8) | a->nr33);
            // Half the square channels' factor, but over 32 positions: frequency 1792 takes 512
            // cycles per position and repeats at 256 Hz.
            const uint32_t period = (2048u - f) * 2u;
            uint64_t t = uint64_t(a->ch3_timer) + chunk;
            if (t >= period) {
                const uint64_t steps = t / period;
                t -= steps * period;
                a->ch3_position = int32_t((uint32_t(a->ch3_position) + uint32_t(steps & 31)) & 31);
            }
            a->ch3_timer = uint32_t(t);
        }
        if (a->ch4_enabled) {
            // NR43 of 0x21 picks 16 and shifts it by 2, so the noise register moves every 64
            // cycles.
            uint32_t divisor = NOISE_DIVISORS[a->nr43 & 7] << (a->nr43 >> 4);
            if (divisor < 8) divisor = 8;
            const uint64_t total = uint64_t(a->ch4_timer) + chunk;
            a->ch4_timer = uint32_t(total % divisor);
            uint64_t steps = total / divisor;
            uint16_t lfsr = a->ch4_lfsr;
            const bool narrow = (a->nr43 & 0x08) != 0;
            while (steps--) {
                // Bits 0 and 1 are XORed and the result enters at bit 14 after the shift; 0x7FFF
                // becomes 0x3FFF. Narrow mode also puts it in bit 6, which shortens the pattern to
                // 127 steps.
                const uint16_t x = (lfsr ^ (lfsr >> 1)) & 1;
                lfsr = uint16_t((lfsr >> 1) | (x << 14));
                if (narrow) lfsr = uint16_t((lfsr & ~0x40u) | (x << 6));
            }
            a->ch4_lfsr = lfsr;
        }

        a->advanced_cycles += chunk;
        // A chunk is at most 96 cycles, so the product stays well inside 32 bits.
        a->sample_phase += chunk * kSampleRate;
        if (a->sample_phase >= kPhaseOne) {
            // The excess carries over: 96 cycles from phase 0 leave 39,296, so the next sample
            // comes after 95. One subtraction is enough because a chunk reaches at most one sample
            // point.
            a->sample_phase -= kPhaseOne;
            produce_sample(ctx, a);
        }
        remaining -= chunk;
    }
}

// Runs the sound for a span of processor cycles, cutting it where the divider clocks the frame
// sequencer so that lengths, sweep and envelopes change at the right cycle. start_div is the
// divider before the span. With the power off nothing moves and no samples are made.
void gb_audio_step_timed(GBContext* ctx, uint16_t start_div, uint32_t cycles, uint8_t double_speed,
                         uint8_t odd_carry) {
    GBAudio* a = ctx ? ctx->apu : nullptr;
    if (!a || cycles == 0 || !powered(a)) return;
    // The sequencer is clocked each time the divider reaches a multiple of P. In double speed the
    // divider counts twice as fast, so the doubled value keeps the same real rate.
    const uint32_t P = double_speed ? 0x4000u : 0x2000u;
    uint32_t div = start_div;
    uint32_t odd = odd_carry & 1u;
    uint32_t remaining = cycles;
    // Processor cycles to base cycles: one for one, or halves with the odd
    // half carried in double speed.
    auto advance = [&](uint32_t k) {
        uint32_t base = k;
        if (double_speed) {
            // With a half carried in, 5 processor cycles make 6 halves: 3 base cycles and nothing
            // left over.
            const uint64_t sum = uint64_t(odd) + k;
            base = uint32_t(sum >> 1);
            odd = uint32_t(sum & 1);
        }
        if (base) audio_advance(ctx, a, base);
    };
    for (;;) {
        // Cycles up to and including the one that reaches the next multiple of P: a divider of
        // 0x1FFE gives 2, and one already on a multiple gives the full P.
        const uint32_t d = P - (div & (P - 1));
        // When d equals remaining the edge belongs to this span, so it must not return here or
        // that clock would be lost.
        if (d > remaining) {
            advance(remaining);
            return;
        }
        if (d >= 2) {
            // Runs up to the cycle before the edge; the sequencer is then clocked, and the last
            // cycle already plays with its changes.
            advance(d - 1);
            div += d - 1;
            remaining -= d - 1;
        }
        audio_clock_frame_sequencer(a);
        advance(1);
        div += 1;
        remaining -= 1;
        if (remaining == 0) return;
    }
}

// Counts base cycles, with the same rounding as audio_advance, so a caller can tell how far it may
// run before the next callback: 96 from phase 0. With no sound processor or the power off, the
// largest value means that no sample is coming.
uint32_t gb_audio_cycles_until_sample(GBAudio* apu) {
    if (!apu || !powered(apu)) return 0xFFFFFFFFu;
    // Keeps the subtraction below from wrapping if the phase is out of range.
    const uint32_t phase = apu->sample_phase < kPhaseOne ? apu->sample_phase : kPhaseOne - 1;
    const uint32_t u = kPhaseOne + (kSampleRate - 1) - phase;
    return u < kSampleRate ? 1u : u / kSampleRate;
}

}  // extern "C"
