// Sound registers: read masks, length loads, DAC and triggers, the sweep
// check, power, wave RAM while playing, PCM registers, the state block, the
// DIV hook, and arbitrary guest bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio_test_machine.h"

namespace {

// Writes sound registers through an AudioMachine, then compares what the guest reads back with the
// fields of the GBAudio record behind m.a. Table-driven tests mostly build a fresh machine per
// row, so channel state does not leak between cases. Where register writes cannot conveniently
// reach a state, such as a wave position or a stale timer, a test sets the record field directly
// between writes. Order matters: a channel's DAC register comes before its trigger, because a
// trigger with the DAC off leaves the channel stopped. Toward the end, garbage state and random
// writes are checked for ranges instead of exact values.
TEST(AudioRegisters, AfterResetRegistersReadBackThroughTheirMasks) {
    AudioMachine m;
    struct Case {
        uint16_t address;
        uint8_t value;
    };
    // Each value is the reset byte already ORed with the bits that read as 1. 0xFF11 has mask
    // 0x3F, so 0xBF shows that its two duty bits are 10. 0xFF26 gives 0xF0: power bit 0x80, unused
    // bits 0x70, and no channel running.
    const Case cases[] = {
        {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF15, 0xFF},
        {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
        {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00},
        {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x77}, {0xFF25, 0xF3}, {0xFF26, 0xF0},
    };
    for (const Case& c : cases) EXPECT_EQ(m.read(c.address), c.value) << std::hex << c.address;
    EXPECT_EQ(m.a->nr52, 0xF1) << "the stored byte keeps its low bits; the read computes them";
    // The gap between NR52 and wave RAM holds no registers, so it reads as all ones.
    for (uint16_t addr = 0xFF27; addr <= 0xFF2F; ++addr) EXPECT_EQ(m.read(addr), 0xFF) << std::hex << addr;
    EXPECT_EQ(m.a->reserved_marker, 95u);
    // Step 7 is the last of the eight, so the first sequencer clock after reset wraps to step 0.
    EXPECT_EQ(m.a->sequencer_step, 7);
}

TEST(AudioRegisters, WrittenBytesReadBackOredWithTheirMasks) {
    struct Case {
        uint16_t address;
        uint8_t mask;
    };
    // Registers that are write-only read 0xFF whatever was written.
    const Case cases[] = {
        {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF15, 0xFF},
        {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
        {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00},
        {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF27, 0xFF}, {0xFF2F, 0xFF},
    };
    // 0x5A and 0xA5 are complements, so every bit is tried as 0 and as 1 in mixed patterns as well
    // as in the two uniform ones.
    for (uint8_t v : {uint8_t(0x00), uint8_t(0x5A), uint8_t(0xA5), uint8_t(0xFF)}) {
        // One machine takes the whole table in address order. 0xFF26 is absent because its low
        // bits are computed on read, and a value with bit 7 clear would cut the power and make the
        // later register writes ignored.
        AudioMachine m;
        for (const Case& c : cases) {
            m.write(c.address, v);
            // Example: 0x5A written to 0xFF11 reads 0x5A | 0x3F = 0x7F, so only the top two bits
            // come back as written.
            EXPECT_EQ(m.read(c.address), uint8_t(v | c.mask)) << std::hex << c.address << " <= " << int(v);
        }
    }
}

TEST(AudioRegisters, Nr52ReadsPowerAndRunningChannels) {
    AudioMachine m;
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x80);
    // 0x80 for power, 0x70 for the unused bits and 0x01 for channel 1. Channels 2, 3 and 4 then
    // add 0x02, 0x04 and 0x08 as they are triggered.
    EXPECT_EQ(m.read(0xFF26), 0xF1);
    m.write(0xFF17, 0xF0);
    m.write(0xFF19, 0x80);
    EXPECT_EQ(m.read(0xFF26), 0xF3);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);
    EXPECT_EQ(m.read(0xFF26), 0xF7);
    m.write(0xFF21, 0xF0);
    m.write(0xFF23, 0x80);
    EXPECT_EQ(m.read(0xFF26), 0xFF);
    // Power-off also stops the four running channels, so only the unused bits are left in the next
    // read.
    m.write(0xFF26, 0x00);
    EXPECT_EQ(m.read(0xFF26), 0x70);
    m.write(0xFF26, 0x0F);  // low bits are not writable
    EXPECT_EQ(m.read(0xFF26), 0x70);
}

TEST(AudioRegisters, LengthLoads) {
    struct Case {
        uint16_t address;
        uint8_t value;
        // A pointer to member lets one loop check a different counter for each row.
        int32_t GBAudio::*length;
        int32_t expected;
    };
    // The counter holds the steps remaining: 64 minus the low six bits, or 256 minus the whole
    // byte for channel 3. 0xC5 has 5 in its low six bits and gives 59; the duty bits above them
    // play no part. The result is never 0, since the largest value still leaves 1.
    const Case cases[] = {
        {0xFF11, 0x00, &GBAudio::ch1_length, 64}, {0xFF11, 0x3F, &GBAudio::ch1_length, 1},
        {0xFF11, 0xC5, &GBAudio::ch1_length, 59}, {0xFF16, 0x3F, &GBAudio::ch2_length, 1},
        {0xFF16, 0x80, &GBAudio::ch2_length, 64}, {0xFF1B, 0x00, &GBAudio::ch3_length, 256},
        {0xFF1B, 0xFF, &GBAudio::ch3_length, 1},  {0xFF1B, 0x10, &GBAudio::ch3_length, 240},
        {0xFF20, 0x3F, &GBAudio::ch4_length, 1},  {0xFF20, 0xFF, &GBAudio::ch4_length, 1},
        {0xFF20, 0x01, &GBAudio::ch4_length, 63},
    };
    for (const Case& c : cases) {
        AudioMachine m;
        m.write(c.address, c.value);
        EXPECT_EQ(m.a->*c.length, c.expected) << std::hex << c.address << " <= " << int(c.value);
    }
}

// What differs between the four channels, so that the DAC and length tests can run the same steps
// on each of them.
struct ChannelRegs {
    uint16_t dac;      // NRx2 (NR30 for channel 3)
    uint16_t control;  // NRx4
    uint8_t GBAudio::*enabled;
    int32_t GBAudio::*length;
    uint8_t GBAudio::*length_enabled;
    // The count a trigger loads when the counter has reached zero.
    int32_t full_length;
};
// Indexed by channel number minus one, so the order of the rows must stay 1 to 4.
const ChannelRegs kChannels[4] = {
    {0xFF12, 0xFF14, &GBAudio::ch1_enabled, &GBAudio::ch1_length, &GBAudio::ch1_length_enabled, 64},
    {0xFF17, 0xFF19, &GBAudio::ch2_enabled, &GBAudio::ch2_length, &GBAudio::ch2_length_enabled, 64},
    {0xFF1A, 0xFF1E, &GBAudio::ch3_enabled, &GBAudio::ch3_length, &GBAudio::ch3_length_enabled, 256},
    {0xFF21, 0xFF23, &GBAudio::ch4_enabled, &GBAudio::ch4_length, &GBAudio::ch4_length_enabled, 64},
};

TEST(AudioRegisters, DacDecidesWhetherATriggerRunsAndTurningItOffStops) {
    struct Case {
        int channel;
        uint8_t dac_value;
        bool runs;
    };
    // Channels 1, 2 and 4 have their DAC on when any of the upper five bits is set: 0x08 is volume
    // 0 with the direction bit and still runs, while 0x07 holds only an envelope period and does
    // not. Channel 3 looks at bit 7 alone, so 0x7F is off.
    const Case cases[] = {
        {1, 0x08, true},  {1, 0x07, false}, {1, 0x00, false}, {1, 0xF0, true}, {2, 0x08, true},
        {2, 0x07, false}, {4, 0x08, true},  {4, 0x07, false}, {3, 0x80, true}, {3, 0x7F, false},
    };
    for (const Case& c : cases) {
        const ChannelRegs& ch = kChannels[c.channel - 1];
        AudioMachine m;
        m.write(ch.dac, c.dac_value);
        m.write(ch.control, 0x80);
        EXPECT_EQ(m.a->*ch.enabled, c.runs ? 1 : 0) << "channel " << c.channel << " dac " << int(c.dac_value);
        // A running channel keeps running while the DAC stays on and stops
        // when it is turned off.
        if (c.runs) {
            m.write(ch.dac, c.dac_value);
            EXPECT_EQ(m.a->*ch.enabled, 1);
            // 0x07 keeps the period bits nonzero, which shows that they do not hold the DAC on.
            m.write(ch.dac, c.channel == 3 ? 0x00 : 0x07);
            EXPECT_EQ(m.a->*ch.enabled, 0) << "channel " << c.channel;
        }
    }
}

TEST(AudioRegisters, TriggerLoadsLengthOnlyWhenZeroAndSetsLengthEnable) {
    for (int n = 0; n < 4; ++n) {
        const ChannelRegs& ch = kChannels[n];
        // Zero must be reloaded, while 1 is the smallest count that must be kept.
        for (int32_t before : {0, 1, 17}) {
            AudioMachine m;
            // 0xF8 turns on every kind of DAC here: it has bit 7 for channel 3 and upper bits for
            // the others.
            m.write(ch.dac, 0xF8);
            m.a->*ch.length = before;
            // Bit 7 triggers and bit 6 enables the length counter. A count of 1 stays 1, so
            // setting the enable bit does not clock the counter in this state.
            m.write(ch.control, 0xC0);
            EXPECT_EQ(m.a->*ch.length, before ? before : ch.full_length) << "channel " << n + 1;
            EXPECT_EQ(m.a->*ch.length_enabled, 1);
            m.write(ch.control, 0x00);
            EXPECT_EQ(m.a->*ch.length_enabled, 0);
            EXPECT_EQ(m.a->*ch.length, before ? before : ch.full_length) << "a write without trigger keeps it";
        }
    }
}

TEST(AudioRegisters, TriggerLoadsVolumeEnvelopeTimersAndPositions) {
    AudioMachine m;
    // Nonzero values are planted so that the trigger's resets show. sample_phase is the one that
    // must survive.
    m.a->sample_phase = 1234;
    m.a->ch1_timer = 77;
    m.a->ch1_duty_position = 5;
    // The sweep must not stop the channel at once: 0x234 is 564, 564 >> 5 is 17, and 581 is far
    // below the limit of 2047.
    m.write(0xFF10, 0x35);  // period 3, shift 5
    m.write(0xFF12, 0xA0);  // volume 10, envelope period 0
    m.write(0xFF13, 0x34);
    // The low three bits are the top of the frequency, so 0x82 with 0x34 from NR13 gives 0x234.
    m.write(0xFF14, 0x82);
    EXPECT_EQ(m.a->ch1_enabled, 1);
    EXPECT_EQ(m.a->ch1_volume, 10);
    // An envelope period of 0 loads 8, not 0; a nonzero period loads as it is, like the 3 of
    // channel 2 below.
    EXPECT_EQ(m.a->ch1_envelope_timer, 8);
    EXPECT_EQ(m.a->ch1_timer, 0u);
    EXPECT_EQ(m.a->ch1_duty_position, 0);
    EXPECT_EQ(m.a->ch1_shadow_frequency, 0x234);
    EXPECT_EQ(m.a->ch1_sweep_timer, 3);
    EXPECT_EQ(m.a->ch1_sweep_enabled, 1);
    EXPECT_EQ(m.a->sample_phase, 1234u) << "a trigger leaves the sample clock alone";

    m.write(0xFF17, 0x5B);  // volume 5, up, period 3
    m.a->ch2_duty_position = 3;
    m.write(0xFF19, 0x80);
    EXPECT_EQ(m.a->ch2_volume, 5);
    EXPECT_EQ(m.a->ch2_envelope_timer, 3);
    EXPECT_EQ(m.a->ch2_duty_position, 0);

    m.write(0xFF1A, 0x80);
    m.a->ch3_position = 9;
    m.a->ch3_timer = 3;
    m.write(0xFF1E, 0x80);
    EXPECT_EQ(m.a->ch3_position, 0);
    EXPECT_EQ(m.a->ch3_timer, 0u);

    m.write(0xFF21, 0x31);
    // Any value other than the start value would do; the trigger must refill the shift register
    // with fifteen ones.
    m.a->ch4_lfsr = 0x1234;
    m.write(0xFF23, 0x80);
    EXPECT_EQ(m.a->ch4_volume, 3);
    EXPECT_EQ(m.a->ch4_envelope_timer, 1);
    EXPECT_EQ(m.a->ch4_lfsr, 0x7FFF);
}

TEST(AudioRegisters, TriggerSweepCheckAndSweepEnable) {
    struct Case {
        uint8_t nr10;
        uint16_t frequency;
        bool runs;
        bool sweep_enabled;
        int32_t sweep_timer;
    };
    // The trigger tests frequency + (frequency >> shift) only when the shift is nonzero, and a sum
    // above 0x7FF stops the channel. The sweep counts as enabled when period or shift is nonzero,
    // and the timer takes the period, or 8 when that is 0. With negate, 0x7FF - 0x3FF = 0x400
    // cannot exceed the limit.
    const Case cases[] = {
        {0x01, 0x7FF, false, true, 8},  // shift 1: 0x7FF + 0x3FF overflows at once
        {0x01, 0x555, true, true, 8},   // 0x555 + 0x2AA = 0x7FF still fits
        {0x01, 0x556, false, true, 8},  // 0x556 + 0x2AB = 0x801
        {0x09, 0x7FF, true, true, 8},   // negate never overflows
        {0x00, 0x7FF, true, false, 8},  // shift 0, period 0: no check, no sweep
        {0x70, 0x7FF, true, true, 7},   // period only: enabled, no check
        {0x07, 0x7FF, false, true, 8},  // 0x7FF + 0x0F = 0x80E: overflow
        {0x17, 0x700, true, true, 1},   // 0x700 + 0x0E = 0x70E
    };
    for (const Case& c : cases) {
        AudioMachine m;
        m.trigger_channel1(c.nr10, c.frequency);
        EXPECT_EQ(m.a->ch1_enabled, c.runs ? 1 : 0) << "nr10 " << int(c.nr10) << " f " << c.frequency;
        // The enable flag is set even in rows where the overflow check has stopped the channel.
        EXPECT_EQ(m.a->ch1_sweep_enabled, c.sweep_enabled ? 1 : 0);
        EXPECT_EQ(m.a->ch1_sweep_timer, c.sweep_timer);
        // The trigger check discards its sum: the last row computes 0x70E, yet the shadow stays at
        // 0x700.
        EXPECT_EQ(m.a->ch1_shadow_frequency, c.frequency);
    }
}

TEST(AudioRegisters, PowerOffClearsEverythingAndIgnoresWritesUntilPoweredOn) {
    AudioMachine m;
    // Byte 1 gets 0x11, so the zero found there after power returns proves that power-off clears
    // wave RAM too.
    for (int i = 0; i < 16; ++i) m.write(uint16_t(0xFF30 + i), uint8_t(0x11 * i));
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x80);
    m.a->sample_phase = 5000;
    m.a->advanced_cycles = 99;
    m.a->last_left = 12;
    m.a->last_right = -3;
    m.a->hp_left_output = 321;
    m.write(0xFF26, 0x00);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m.a);
    // The record is inspected as raw bytes, which ties this loop to the field layout. nr52,
    // sequencer_step and hp_left_output hold nonzero values here, so they must lie beyond the
    // first 150 bytes.
    for (size_t i = 0; i < 150; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(m.a->nr52, 0x01);  // power bit clear, stored low bits kept
    EXPECT_EQ(m.a->sequencer_step, 7);
    EXPECT_EQ(m.a->sample_phase, 0u);
    EXPECT_EQ(m.a->advanced_cycles, 0u);
    EXPECT_EQ(m.a->last_left, 0);
    EXPECT_EQ(m.a->last_right, 0);
    EXPECT_EQ(m.a->hp_left_output, 321) << "the filter memory survives power";
    EXPECT_EQ(m.a->reserved_marker, 95u);

    // Register writes are ignored; wave RAM is not.
    m.write(0xFF12, 0xF0);
    m.write(0xFF24, 0x55);
    m.write(0xFF11, 0x3F);
    m.write(0xFF30, 0xAB);
    EXPECT_EQ(m.a->nr12, 0);
    EXPECT_EQ(m.a->nr50, 0);
    EXPECT_EQ(m.a->ch1_length, 0);
    EXPECT_EQ(m.a->wave_ram[0], 0xAB);

    // Step 3 is planted to show that turning the power on sets the step itself and does not rely
    // on the value left by power-off.
    m.a->sequencer_step = 3;
    m.write(0xFF26, 0x80);
    EXPECT_EQ(m.a->sequencer_step, 7);
    EXPECT_EQ(m.read(0xFF26), 0xF0);
    EXPECT_EQ(m.a->nr10, 0) << "power-on leaves the cleared registers zero";
    EXPECT_EQ(m.a->wave_ram[1], 0);
    m.write(0xFF24, 0x55);
    EXPECT_EQ(m.a->nr50, 0x55);

    // Power on while on changes nothing.
    m.a->sample_phase = 777;
    // Both values differ from what a power change would leave, so a repeated reset would show.
    m.a->sequencer_step = 2;
    m.write(0xFF26, 0x80);
    EXPECT_EQ(m.a->sample_phase, 777u);
    EXPECT_EQ(m.a->sequencer_step, 2);
}

TEST(AudioRegisters, WaveRamWhilePlayingReadsThePlayedByteAndDropsWrites) {
    AudioMachine m;
    // Each byte holds 0x10 plus its index, so the value read tells which byte was fetched.
    for (int i = 0; i < 16; ++i) m.write(uint16_t(0xFF30 + i), uint8_t(0x10 + i));
    EXPECT_EQ(m.read(0xFF35), 0x15);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);
    // Two 4-bit samples share a byte, so position 13 lies in byte 13 / 2 = 6, which holds 0x16. It
    // is set after the trigger because the trigger returns the position to 0.
    m.a->ch3_position = 13;  // byte 6
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) EXPECT_EQ(m.read(addr), 0x16) << std::hex << addr;
    m.write(0xFF32, 0xEE);
    EXPECT_EQ(m.a->wave_ram[2], 0x12) << "write dropped while channel 3 runs";
    // Turning the DAC off stops channel 3 and gives the guest direct access again. The 0x12 read
    // next shows that the earlier write was lost, not delayed.
    m.write(0xFF1A, 0x00);
    EXPECT_EQ(m.read(0xFF32), 0x12);
    m.write(0xFF32, 0xEE);
    EXPECT_EQ(m.read(0xFF32), 0xEE);
}

TEST(AudioRegisters, PcmRegistersShowDigitalOutputs) {
    AudioMachine m;
    EXPECT_EQ(gb_audio_read_pcm12(nullptr), 0);
    EXPECT_EQ(gb_audio_read_pcm34(nullptr), 0);
    m.write(0xFF11, 0x80);  // 50 %: positions 0, 5, 6, 7 high
    m.write(0xFF12, 0xA0);
    m.write(0xFF14, 0x80);
    m.write(0xFF16, 0x00);  // 12.5 %: only position 7 high
    m.write(0xFF17, 0x70);
    m.write(0xFF19, 0x80);
    // Channel 1 fills the low nibble and channel 2 the high one. Both are at position 0, which is
    // high at 50 % and low at 12.5 %, so volume 10 shows beside 0.
    EXPECT_EQ(gb_audio_read_pcm12(m.a), 0x0A);
    m.a->ch2_duty_position = 7;
    EXPECT_EQ(gb_audio_read_pcm12(m.a), 0x7A);
    m.a->ch1_duty_position = 1;
    EXPECT_EQ(gb_audio_read_pcm12(m.a), 0x70);

    // Wave RAM is loaded before the trigger, since writes are dropped while channel 3 plays.
    // Position 0 is the high nibble, 0xC, and position 1 the low nibble, 0x3.
    m.write(0xFF30, 0xC3);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);
    struct Case {
        uint8_t nr32;
        int32_t position;
        uint8_t low;
    };
    // Bits 5 and 6 of NR32 choose mute, full, half or quarter level: 0xC becomes 0, 0xC, 0x6 or
    // 0x3. Shifting drops the remainder, so 0x3 at half level is 0x1.
    const Case cases[] = {{0x00, 0, 0}, {0x20, 0, 0xC}, {0x40, 0, 0x6}, {0x60, 0, 0x3}, {0x20, 1, 0x3}, {0x40, 1, 0x1}};
    for (const Case& c : cases) {
        m.write(0xFF1C, c.nr32);
        m.a->ch3_position = c.position;
        EXPECT_EQ(gb_audio_read_pcm34(m.a), c.low) << "nr32 " << int(c.nr32) << " pos " << c.position;
    }
    m.write(0xFF21, 0x90);
    m.write(0xFF23, 0x80);  // lfsr 0x7FFF: bit 0 is 1, output low
    m.write(0xFF1C, 0x20);
    m.a->ch3_position = 0;
    EXPECT_EQ(gb_audio_read_pcm34(m.a), 0x0C);
    // With bit 0 clear the noise output goes high and volume 9 appears in the high nibble, above
    // channel 3's 0xC.
    m.a->ch4_lfsr = 0x7FFE;
    EXPECT_EQ(gb_audio_read_pcm34(m.a), 0x9C);
    m.write(0xFF26, 0x00);
    EXPECT_EQ(gb_audio_read_pcm12(m.a), 0);
    EXPECT_EQ(gb_audio_read_pcm34(m.a), 0);
}

TEST(AudioRegisters, StateBlockIsRawAndRefusesWrongSizes) {
    AudioMachine m;
    EXPECT_EQ(gb_audio_state_size(), 192u);
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x87);
    m.a->reserved_5[1] = 0x42;  // whatever a file held is copied back
    uint8_t block[192];
    uint8_t other[193];
    EXPECT_FALSE(gb_audio_save_state(m.a, block, 191));
    // The block has only 192 bytes, so the size must be refused before anything is copied.
    EXPECT_FALSE(gb_audio_save_state(m.a, block, 193));
    EXPECT_FALSE(gb_audio_save_state(nullptr, block, 192));
    EXPECT_FALSE(gb_audio_save_state(m.a, nullptr, 192));
    ASSERT_TRUE(gb_audio_save_state(m.a, block, 192));
    EXPECT_EQ(std::memcmp(block, m.a, 192), 0);

    AudioMachine n;
    uint8_t before[192];
    std::memcpy(before, n.a, 192);
    // The fill pattern would show up in the comparison below if a refused load had copied even
    // part of it.
    std::memset(other, 0xEE, sizeof other);
    EXPECT_FALSE(gb_audio_load_state(n.a, other, 193));
    EXPECT_FALSE(gb_audio_load_state(n.a, other, 0));
    EXPECT_FALSE(gb_audio_load_state(n.a, nullptr, 192));
    EXPECT_FALSE(gb_audio_load_state(nullptr, block, 192));
    EXPECT_EQ(std::memcmp(before, n.a, 192), 0) << "a refused block leaves the record untouched";
    // The block comes from a record with its fields in range, so loading has nothing to correct
    // and the bytes match exactly.
    ASSERT_TRUE(gb_audio_load_state(n.a, block, 192));
    EXPECT_EQ(std::memcmp(block, n.a, 192), 0);

    // Starting from 1 shows that a null record writes zeros to the outputs instead of leaving them
    // alone.
    int16_t l = 1, r = 1;
    gb_audio_get_samples(nullptr, &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    n.a->last_left = -5;
    n.a->last_right = 9;
    gb_audio_get_samples(n.a, &l, &r);
    EXPECT_EQ(l, -5);
    EXPECT_EQ(r, 9);
    gb_audio_get_samples(n.a, nullptr, nullptr);
}

TEST(AudioRegisters, LoadedOutOfRangeFieldsAreBroughtBackInRange) {
    AudioMachine m;
    uint8_t block[192];
    // All ones makes signed fields -1 and unsigned ones their maximum, so loading must handle both
    // ends of a range.
    std::memset(block, 0xFF, sizeof block);
    ASSERT_TRUE(gb_audio_load_state(m.a, block, sizeof block));
    // The cast turns a negative value into a huge one, -1 into 4294967295, so a single comparison
    // covers both bounds.
    EXPECT_LE(uint32_t(m.a->ch1_duty_position), 7u);
    EXPECT_LE(uint32_t(m.a->ch2_duty_position), 7u);
    EXPECT_LE(uint32_t(m.a->ch3_position), 31u);
    EXPECT_LE(uint32_t(m.a->sequencer_step), 7u);
    EXPECT_LT(m.a->sample_phase, 0x400000u);
    EXPECT_LE(m.a->ch1_volume, 15);
    EXPECT_GE(m.a->ch4_volume, 0);
    // The garbage record still runs and mixes without leaving its tables.
    m.step(70224);
    for (uint16_t addr = 0xFF10; addr <= 0xFF3F; ++addr) (void)m.read(addr);
    (void)gb_audio_read_pcm12(m.a);
    (void)gb_audio_read_pcm34(m.a);
    EXPECT_FALSE(m.samples.empty());
}

TEST(AudioRegisters, DivWriteClocksTheFrameSequencerOnTheWatchedBit) {
    struct Case {
        uint16_t old_div;
        uint8_t double_speed;
        bool powered;
        bool clocks;
    };
    // A DIV reset clears the counter, so the sequencer is clocked when the watched bit was set and
    // now falls: bit 12 (0x1000) at normal speed, bit 13 (0x2000) at double speed. 0xE000 has bit
    // 13 but not bit 12, and 0xD000 the reverse. Without power nothing is clocked.
    const Case cases[] = {
        {0x1000, 0, true, true},  {0x0FFF, 0, true, false}, {0x2000, 0, true, false}, {0x3000, 0, true, true},
        {0x1000, 1, true, false}, {0x2000, 1, true, true},  {0xE000, 1, true, true},  {0xD000, 1, true, false},
        {0x1000, 0, false, false},
    };
    for (const Case& c : cases) {
        AudioMachine m;
        if (!c.powered) m.write(0xFF26, 0x00);
        gb_audio_div_reset(m.a, c.old_div, c.double_speed);
        EXPECT_EQ(m.a->sequencer_step, c.clocks ? 0 : 7) << std::hex << c.old_div << " ds " << int(c.double_speed);
    }
    gb_audio_div_reset(nullptr, 0x1000, 0);
}

TEST(AudioRegisters, NoRecordMeansFFReadsAndIgnoredWrites) {
    AudioMachine m;
    // The pointer is put back before the machine is used normally again.
    GBAudio* saved = m.ctx->apu;
    m.ctx->apu = nullptr;
    EXPECT_EQ(gb_audio_read(m.ctx, 0xFF26), 0xFF);
    EXPECT_EQ(gb_audio_read(m.ctx, 0xFF30), 0xFF);
    gb_audio_write(m.ctx, 0xFF26, 0x00);
    gb_audio_step_timed(m.ctx, 0, 10000, 0, 0);
    EXPECT_EQ(gb_audio_cycles_until_sample(nullptr), 0xFFFFFFFFu);
    m.ctx->apu = saved;
    // The power bit is still set, so the 0x00 written to NR52 while the record was detached had no
    // effect on it.
    EXPECT_EQ(m.read(0xFF26), 0xF0);
    EXPECT_EQ(gb_audio_read(nullptr, 0xFF26), 0xFF);
    gb_audio_write(nullptr, 0xFF26, 0x00);
    gb_audio_step_timed(nullptr, 0, 100, 0, 0);
}

// Whatever bytes the guest writes, channel state stays within its tables and
// a running channel always has its DAC on.
TEST(AudioRegisters, ArbitraryGuestWritesKeepTheRecordConsistent) {
    // A fixed seed repeats the same writes on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    AudioMachine m;
    for (int i = 0; i < 20000; ++i) {
        // 0x30 addresses reach from 0xFF10 to 0xFF3F: the registers, the unused gap and wave RAM.
        const uint16_t addr = uint16_t(0xFF10 + rng() % 0x30);
        m.write(addr, uint8_t(rng()));
        if ((i & 7) == 0) m.step(rng() % 3000);
        (void)m.read(uint16_t(0xFF10 + rng() % 0x30));
        const GBAudio& a = *m.a;
        ASSERT_LE(uint32_t(a.ch1_duty_position), 7u);
        ASSERT_LE(uint32_t(a.ch2_duty_position), 7u);
        ASSERT_LE(uint32_t(a.ch3_position), 31u);
        ASSERT_LE(uint32_t(a.sequencer_step), 7u);
        ASSERT_LE(uint32_t(a.ch1_volume), 15u);
        ASSERT_LE(uint32_t(a.ch2_volume), 15u);
        ASSERT_LE(uint32_t(a.ch4_volume), 15u);
        // 256 is allowed because it is channel 3's full length; the cast also rejects a count that
        // has gone below zero.
        ASSERT_LE(uint32_t(a.ch3_length), 256u);
        ASSERT_LE(a.ch1_shadow_frequency, 2047u);
        ASSERT_LT(a.sample_phase, 0x400000u);
        if (a.ch1_enabled) {
            // A value of at least 8 means that one of the upper five bits is set, which is the DAC
            // condition for channels 1, 2 and 4.
            ASSERT_GE(a.nr12, 8);
        }
        if (a.ch2_enabled) {
            ASSERT_GE(a.nr22, 8);
        }
        if (a.ch3_enabled) {
            ASSERT_TRUE(a.nr30 & 0x80);
        }
        if (a.ch4_enabled) {
            ASSERT_GE(a.nr42, 8);
        }
        // A random NR52 write with bit 7 clear turns the power off, and later register writes
        // would then be ignored until another random write restored it.
        if (i % 64 == 63) m.write(0xFF26, 0x80);  // keep the power on most of the time
    }
}

}  // namespace
