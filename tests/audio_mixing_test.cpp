// Sample generation: frame-sequencer edges and steps, envelope and sweep,
// channel periods, the exact sample count however a span is split, mixing,
// panning, volume, the high-pass filter and clamping, and lazy against eager
// spans through the tick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "audio_stats.h"
#include "audio_test_machine.h"
#include "tick.h"

namespace {

// Number of frame-sequencer clocks a span gives, read from the step counter.
int clocks_in_span(uint16_t start_div, uint32_t cycles, uint8_t double_speed, uint8_t odd = 0) {
    // The step counter goes up by one per clock and wraps at 8, so starting it at 0 makes its
    // final value the number of clocks. The divider and speed are passed straight to the timed
    // step instead of being taken from the context.
    AudioMachine m;
    m.a->sequencer_step = 0;
    gb_audio_step_timed(m.ctx, start_div, cycles, double_speed, odd);
    return m.a->sequencer_step;  // below 8 clocks in every case here
}

// The period is 0x2000 at normal speed and 0x4000 at double speed. A multiple counts when the span
// arrives at it, not when the span starts on it: from 0x0001, 0x5FFF cycles end on 0x6000 and pass
// 0x2000 and 0x4000, giving 3. From 0xFFFF one cycle wraps to 0, which is a multiple too.
TEST(AudioSequencer, ClocksWhereTheDividerReachesAMultipleOfItsPeriod) {
    struct Case {
        uint16_t start_div;
        uint32_t cycles;
        uint8_t double_speed;
        int clocks;
    };
    const Case cases[] = {
        {0x0000, 0x2000, 0, 1}, {0x0000, 0x1FFF, 0, 0}, {0x1FFF, 1, 0, 1},      {0x1FFF, 0x2001, 0, 2},
        {0x1FFE, 1, 0, 0},      {0xFFFF, 1, 0, 1},      {0x0000, 0xE000, 0, 7}, {0x0000, 0x2000, 1, 0},
        {0x0000, 0x4000, 1, 1}, {0x3FFF, 1, 1, 1},      {0x2000, 0x2000, 1, 1}, {0x0001, 0x5FFF, 0, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clocks_in_span(c.start_div, c.cycles, c.double_speed), c.clocks)
            << std::hex << "div " << c.start_div << " cycles " << c.cycles << " ds " << int(c.double_speed);
}

TEST(AudioSequencer, ClockFallsBeforeTheSpansLastCycle) {
    // A span of exactly 0x2000 from divider 0 clocks after 0x1FFF cycles: a
    // length counter of 1 stops channel 2 then, so it does not run during the
    // last cycle. Channel timers show how far the channel ran.
    AudioMachine m;
    // The volume register comes before the trigger because a channel whose DAC is off would not
    // start.
    m.write(0xFF17, 0xF0);
    m.write(0xFF16, 0x3F);  // length 1
    m.write(0xFF19, 0xC0);  // trigger with length enable, frequency 0: period 8192
    m.a->sequencer_step = 7;  // next clock is step 0, a length step
    m.step(0x2000);
    EXPECT_EQ(m.a->ch2_enabled, 0);
    // The timer counts up towards 8192, so 0x1FFF = 8191 means the channel ran for all but the
    // final cycle. Clocking after the whole span instead would have let it complete its period.
    EXPECT_EQ(m.a->ch2_timer, 0x1FFFu);
}

// Each case runs a single clock on a fresh machine, and the settings make each unit react to its
// first clock: sweep and envelope have period 1, and the length counter is enabled. A unit that
// runs on a wrong step therefore shows at once.
TEST(AudioSequencer, StepsRunLengthsSweepAndEnvelopeOnTheirSteps) {
    struct Case {
        int step;  // the step the clock runs
        bool length, sweep, envelope;
    };
    const Case cases[] = {
        {0, true, false, false}, {1, false, false, false}, {2, true, true, false}, {3, false, false, false},
        {4, true, false, false}, {5, false, false, false}, {6, true, true, false}, {7, false, false, true},
    };
    for (const Case& c : cases) {
        AudioMachine m;
        m.write(0xFF10, 0x11);  // sweep period 1, shift 1, up
        m.write(0xFF11, 0x30);  // length 16
        m.write(0xFF12, 0x81);  // volume 8, down, period 1
        m.write(0xFF13, 0x00);
        m.write(0xFF14, 0xC1);  // frequency 0x100, length enabled
        // A clock advances the step first and then runs the new one, so the counter is set to the
        // step before. Adding 7 modulo 8 does this without going negative: step 0 starts from 7.
        m.a->sequencer_step = (c.step + 7) & 7;
        audio_clock_frame_sequencer(m.a);
        EXPECT_EQ(m.a->sequencer_step, c.step);
        EXPECT_EQ(m.a->ch1_length, c.length ? 15 : 16) << "step " << c.step;
        // A sweep adds half the frequency: 0x100 + 0x80 = 0x180. The low byte 0x80 also lands in
        // NR13, while the high bits stay 1. The following overflow check, 0x180 + 0xC0 = 0x240,
        // fits, so the channel goes on.
        EXPECT_EQ(m.a->ch1_shadow_frequency, c.sweep ? 0x180 : 0x100) << "step " << c.step;
        EXPECT_EQ(m.a->nr13, c.sweep ? 0x80 : 0x00);
        EXPECT_EQ(m.a->ch1_volume, c.envelope ? 7 : 8) << "step " << c.step;
    }
}

TEST(AudioSequencer, LengthCountsOnlyWhenEnabledAndStopsAtZero) {
    AudioMachine m;
    m.write(0xFF21, 0xF0);
    m.write(0xFF20, 0x3E);  // length 2
    m.write(0xFF23, 0x80);  // no length enable
    // Sixteen clocks are two rounds and hold eight length steps, more than enough to run out a
    // counter of 2 if it were counting.
    for (int i = 0; i < 16; ++i) audio_clock_frame_sequencer(m.a);
    EXPECT_EQ(m.a->ch4_length, 2);
    EXPECT_EQ(m.a->ch4_enabled, 1);
    // Bit 7 is clear, so this turns the length counter on without triggering; the channel goes on
    // with its remaining length of 2.
    m.write(0xFF23, 0x40);
    m.a->sequencer_step = 7;
    audio_clock_frame_sequencer(m.a);  // step 0
    EXPECT_EQ(m.a->ch4_length, 1);
    EXPECT_EQ(m.a->ch4_enabled, 1);
    audio_clock_frame_sequencer(m.a);  // step 1: no length
    audio_clock_frame_sequencer(m.a);  // step 2
    EXPECT_EQ(m.a->ch4_length, 0);
    EXPECT_EQ(m.a->ch4_enabled, 0);
    // A full round has four more length steps, which would push the counter below zero if it were
    // not held there.
    for (int i = 0; i < 8; ++i) audio_clock_frame_sequencer(m.a);
    EXPECT_EQ(m.a->ch4_length, 0) << "a zero counter stays zero";
}

// The limit is 0x7FF. A sweep clock calculates a new frequency, stores it, then calculates the one
// after that and stops the channel if it exceeds the limit. This is why a stopped channel still
// shows the new value: 0x400 becomes 0x600, and 0x600 + 0x300 = 0x900 stops it.
TEST(AudioSequencer, SweepOverflowStopsChannelOne) {
    struct Case {
        uint8_t nr10;
        uint16_t frequency;
        bool runs_after;        // after the first sweep clock
        uint16_t shadow_after;  // shadow frequency after it
    };
    const Case cases[] = {
        {0x11, 0x400, false, 0x600},  // 0x600 written, next 0x900 overflows
        {0x11, 0x500, false, 0x780},  // new value 0x780 fits and is written, next 0xB40 stops
        {0x12, 0x500, true, 0x640},   // 0x500 + 0x140 = 0x640, next 0x7D0 fits
        {0x19, 0x500, true, 0x280},   // down: 0x500 - 0x280
        {0x10, 0x500, true, 0x500},   // shift 0: timer reloads, nothing changes
        {0x01, 0x500, true, 0x500},   // period 0: enabled for the shift, never sweeps
    };
    for (const Case& c : cases) {
        AudioMachine m;
        m.trigger_channel1(c.nr10, c.frequency);
        // With a nonzero shift the trigger makes an overflow check of its own, so the start
        // frequencies are chosen to pass it: 0x500 + 0x280 = 0x780 is still in range. Otherwise
        // the stop could not be put down to the sweep clock.
        ASSERT_EQ(m.a->ch1_enabled, 1) << "nr10 " << int(c.nr10);
        // The next clock is step 2, the first of the two steps that sweep.
        m.a->sequencer_step = 1;
        audio_clock_frame_sequencer(m.a);
        EXPECT_EQ(m.a->ch1_enabled, c.runs_after ? 1 : 0) << "nr10 " << int(c.nr10) << " f " << c.frequency;
        EXPECT_EQ(m.a->ch1_shadow_frequency, c.shadow_after);
        // NR14 holds the upper three bits and NR13 the lower eight, so 0x780 is split into 7 and
        // 0x80. The check also covers channels that have just stopped.
        EXPECT_EQ(uint16_t(((m.a->nr14 & 7) << 8) | m.a->nr13), c.shadow_after) << "registers follow the sweep";
    }
}

TEST(AudioSequencer, SweepWaitsForItsPeriod) {
    AudioMachine m;
    m.write(0xFF10, 0x31);  // period 3, shift 1
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, 0x00);
    m.write(0xFF14, 0x81);  // 0x100
    m.a->sequencer_step = 7;
    std::vector<uint16_t> shadows;
    for (int i = 0; i < 24; ++i) {  // three rounds of the sequencer: six sweep steps
        audio_clock_frame_sequencer(m.a);
        // The value is taken after the clock, on steps 2 and 6. With period 3 the third and sixth
        // of these change it: 0x100 + 0x80 = 0x180, then 0x180 + 0xC0 = 0x240.
        if (m.a->sequencer_step == 2 || m.a->sequencer_step == 6) shadows.push_back(m.a->ch1_shadow_frequency);
    }
    const std::vector<uint16_t> expected = {0x100, 0x100, 0x180, 0x180, 0x180, 0x240};
    EXPECT_EQ(shadows, expected);
}

// The low three bits of the register are the period and bit 3 is the direction; the high nibble is
// the starting volume and has no effect here. A timer of 1 expires, is reloaded with the period
// and moves the volume by one within 0 to 15. Period 0 reloads 8 and leaves the volume alone, and
// a timer at 0 or below does not count at all.
TEST(AudioEnvelope, StepEnvelopeTable) {
    struct Case {
        int32_t timer, volume;
        uint8_t nrx2;
        int32_t timer_after, volume_after;
    };
    const Case cases[] = {
        {0, 5, 0x53, 0, 5},   {-1, 5, 0x53, -1, 5}, {2, 5, 0x53, 1, 5},   {1, 5, 0x53, 3, 4},
        {1, 0, 0x03, 3, 0},   {1, 5, 0x5B, 3, 6},   {1, 15, 0xFB, 3, 15}, {1, 5, 0x50, 8, 5},
        {1, 5, 0x58, 8, 5},
    };
    for (const Case& c : cases) {
        int32_t t = c.timer, v = c.volume;
        step_envelope(&t, &v, c.nrx2);
        EXPECT_EQ(t, c.timer_after) << c.timer << " " << c.volume << " " << int(c.nrx2);
        EXPECT_EQ(v, c.volume_after) << c.timer << " " << c.volume << " " << int(c.nrx2);
    }
}

TEST(AudioEnvelope, RisingFromSilenceEveryThreeEnvelopeClocks) {
    AudioMachine m;
    m.write(0xFF12, 0x0B);  // initial volume 0, up, period 3
    m.write(0xFF14, 0x80);
    ASSERT_EQ(m.a->ch1_enabled, 1) << "volume 0 with the envelope up keeps the DAC on";
    EXPECT_EQ(m.a->ch1_volume, 0);
    std::vector<int32_t> volumes;
    // One envelope clock per 8 sequencer clocks (1/64 s = 65536 cycles).
    for (int e = 1; e <= 9; ++e) {
        // 0x10000 cycles are eight sequencer clocks of 0x2000, one full round with a single
        // envelope step. Three of those make a period, so the volume rises on passes 3, 6 and 9.
        m.step(0x10000);
        volumes.push_back(m.a->ch1_volume);
    }
    const std::vector<int32_t> expected = {0, 0, 1, 1, 1, 2, 2, 2, 3};
    EXPECT_EQ(volumes, expected);
}

// A square channel moves one duty step per (2048 - f) x 4 cycles and the wave channel one sample
// per (2048 - f) x 2. Positions wrap at 8 and 32: channel 2 makes 80 / 8 = 10 steps and ends at 2,
// channel 3 makes 70 / 2 = 35 and ends at 3.
TEST(AudioChannels, PeriodsOfTheFastestAndSlowestSettings) {
    struct Case {
        const char* what;
        uint8_t reg[4][2];  // writes before the trigger
        uint32_t cycles;
        // A pointer to member lets one table check a different field of the sound processor in
        // each row.
        int32_t GBAudio::*position;
        int32_t expected;
    };
    const Case cases[] = {
        {"ch1 f=2047 period 4", {{0x12, 0xF0}, {0x13, 0xFF}, {0x14, 0x87}, {0, 0}}, 12, &GBAudio::ch1_duty_position, 3},
        {"ch1 f=2047 period 4, 3 cycles", {{0x12, 0xF0}, {0x13, 0xFF}, {0x14, 0x87}, {0, 0}}, 3, &GBAudio::ch1_duty_position, 0},
        {"ch2 f=2046 period 8", {{0x17, 0xF0}, {0x18, 0xFE}, {0x19, 0x87}, {0, 0}}, 80, &GBAudio::ch2_duty_position, 2},
        {"ch3 f=2047 period 2", {{0x1A, 0x80}, {0x1D, 0xFF}, {0x1E, 0x87}, {0, 0}}, 70, &GBAudio::ch3_position, 3},
        {"ch3 f=0 period 4096", {{0x1A, 0x80}, {0x1D, 0x00}, {0x1E, 0x80}, {0, 0}}, 4096 * 5 + 4095, &GBAudio::ch3_position, 5},
    };
    for (const Case& c : cases) {
        AudioMachine m;
        // Rows have four slots, and a zero register number marks an unused one. The order within a
        // row matters: the DAC is turned on before the trigger at the end.
        for (auto& w : c.reg)
            if (w[0]) m.write(uint16_t(0xFF00 | w[0]), w[1]);
        m.step(c.cycles);
        EXPECT_EQ(m.a->*c.position, c.expected) << c.what;
    }
}

// The period is a divisor shifted left by the high nibble. Code 0 divides by 8 and other codes by
// 16 times their value, so 0x07 gives 112, 0x17 gives 224 and 0x21 gives 16 x 4 = 64. Pairs such
// as 111 and 112 cycles pin the exact cycle of the first shift.
TEST(AudioChannels, NoiseDivisorAndShiftRegister) {
    struct Case {
        uint8_t nr43;
        uint32_t cycles;
        int steps;
    };
    const Case cases[] = {
        {0x00, 7, 0}, {0x00, 8, 1}, {0x00, 80, 10}, {0x07, 111, 0}, {0x07, 112, 1}, {0x17, 224, 1},
        {0xF7, (112u << 15) - 1, 0}, {0xF7, 112u << 15, 1}, {0x21, 64 * 3, 3},
    };
    for (const Case& c : cases) {
        AudioMachine m;
        m.write(0xFF21, 0xF0);
        m.write(0xFF22, c.nr43);
        m.write(0xFF23, 0x80);
        // Model the register independently.
        uint16_t lfsr = 0x7FFF;
        // Each shift puts the exclusive or of the two lowest bits into bit 14. From 0x7FFF both
        // are 1, so a zero enters and the next value is 0x3FFF.
        for (int i = 0; i < c.steps; ++i) {
            const uint16_t x = (lfsr ^ (lfsr >> 1)) & 1;
            lfsr = uint16_t((lfsr >> 1) | (x << 14));
            if (c.nr43 & 8) lfsr = uint16_t((lfsr & ~0x40) | (x << 6));
        }
        // Lengths are off and the envelope period is 0: the sequencer changes nothing.
        m.step(c.cycles);
        EXPECT_EQ(m.a->ch4_lfsr, lfsr) << "nr43 " << std::hex << int(c.nr43) << " cycles " << std::dec << c.cycles;
    }
    // 7-bit mode: bit 6 follows the new bit too.
    AudioMachine m;
    m.write(0xFF21, 0xF0);
    m.write(0xFF22, 0x08);
    m.write(0xFF23, 0x80);
    // Placed after the trigger, which loads 0x7FFF. Register value 0x08 has a period of 8 cycles,
    // so the step below shifts once: the 1 drops out, and the new bit appears in bits 14 and 6,
    // giving 0x4040.
    m.a->ch4_lfsr = 0x0001;  // x = 1
    m.step(8);
    EXPECT_EQ(m.a->ch4_lfsr, 0x4040);
}

// Each base cycle adds 44100 to the phase, and a sample is due when it reaches 0x400000. From 0
// that takes 4194304 / 44100 = 95.1 cycles, rounded up to 96. A phase one short of an exact fit,
// 0x400000 - 44101, needs a second cycle.
TEST(AudioSampleClock, CyclesUntilSample) {
    struct Case {
        uint32_t phase;
        uint32_t expected;
    };
    const Case cases[] = {{0, 96}, {44100, 95}, {0x400000 - 44100, 1}, {0x400000 - 44101, 2}, {0x400000 - 1, 1}};
    AudioMachine m;
    for (const Case& c : cases) {
        m.a->sample_phase = c.phase;
        EXPECT_EQ(gb_audio_cycles_until_sample(m.a), c.expected) << c.phase;
        // And a sample really comes after exactly that many base cycles.
        m.samples.clear();
        // Stopping one cycle early and then adding a single cycle shows that the prediction is
        // neither late nor early. For a prediction of 1 this first call advances by 0 and must
        // produce nothing.
        audio_advance(m.ctx, m.a, c.expected - 1);
        EXPECT_TRUE(m.samples.empty()) << c.phase;
        audio_advance(m.ctx, m.a, 1);
        EXPECT_EQ(m.samples.size(), 1u) << c.phase;
    }
    m.write(0xFF26, 0x00);
    // With the power off no sample will ever come due, which is reported as the largest 32-bit
    // value.
    EXPECT_EQ(gb_audio_cycles_until_sample(m.a), 0xFFFFFFFFu);
}

TEST(AudioSampleClock, PowerOffStopsTheStreamAndPowerOnRestartsThePhase) {
    AudioMachine m;
    m.step(1000);
    // 1000 cycles give 10.5 samples' worth of phase, so 10 are delivered and a part is left over.
    // Power-off must discard that part, which the phase check further down looks for.
    EXPECT_EQ(m.samples.size(), 1000u * 44100 / 4194304);
    m.write(0xFF26, 0x00);
    const size_t before = m.samples.size();
    // With the power on, this span would have produced about 1051 samples.
    m.step(100000);
    EXPECT_EQ(m.samples.size(), before);
    EXPECT_EQ(m.a->sample_phase, 0u);
    m.write(0xFF26, 0x80);
    EXPECT_EQ(m.a->sample_phase, 0u);
    m.step(96);
    EXPECT_EQ(m.samples.size(), before + 1);
}

// Drives the sound processor through a list of span lengths, carrying the
// divider and the odd half, and returns every sample.
std::vector<std::pair<int16_t, int16_t>> run_split(const std::vector<uint32_t>& spans, uint8_t double_speed,
                                                   uint16_t start_div, uint8_t odd) {
    // Speed, divider and remainder are set before the first step, as they decide where the
    // sequencer clocks fall. All four channels then run at different periods with sweep, envelope
    // or length active, so a clock or timer misplaced by a split alters the output.
    AudioMachine m(1);
    m.ctx->cgb_double_speed = double_speed;
    m.ctx->div_counter = start_div;
    m.ctx->cgb_system_cycle_remainder = odd;
    m.write(0xFF24, 0x77);
    m.write(0xFF25, 0xFF);
    m.write(0xFF10, 0x23);  // sweep down
    m.write(0xFF11, 0x90);
    m.write(0xFF12, 0xF3);
    m.write(0xFF13, 0x40);
    m.write(0xFF14, 0xC5);
    m.write(0xFF16, 0x45);
    m.write(0xFF17, 0x3F);
    m.write(0xFF18, 0x90);
    m.write(0xFF19, 0x86);
    // Wave RAM is filled before channel 3 starts, because writes to it while the channel runs are
    // dropped. The multiplier is odd, so the 16 bytes all differ.
    for (int i = 0; i < 16; ++i) m.write(uint16_t(0xFF30 + i), uint8_t(i * 0x1F));
    m.write(0xFF1A, 0x80);
    m.write(0xFF1C, 0x20);
    m.write(0xFF1D, 0x30);
    m.write(0xFF1E, 0x87);
    m.write(0xFF21, 0xA2);
    m.write(0xFF22, 0x35);
    m.write(0xFF23, 0x80);
    for (uint32_t s : spans) m.step(s);
    return m.samples;
}

TEST(AudioSampleClock, ExactCountAndIdenticalSamplesForAnySplit) {
    const uint32_t total = 70224 * 7 + 13;
    std::mt19937 rng(99);
    std::vector<std::vector<uint32_t>> splits;
    splits.push_back({total});
    // Spans of 4 cycles with the rest in the last one: the total of 491581 gives 122894 fours and
    // a final 5.
    std::vector<uint32_t> ones(total / 4 - 1, 4);
    ones.push_back(total - (total / 4 - 1) * 4);
    splits.push_back(ones);
    for (int k = 0; k < 3; ++k) {
        std::vector<uint32_t> s;
        uint32_t left = total;
        while (left) {
            // The three random splits reach up to 7, 300 and 20000 cycles, from well below one
            // sample to more than two sequencer periods. Cutting the last span to what is left
            // keeps the sum exact, and the fixed seed makes a failure repeatable.
            uint32_t n = 1 + rng() % (k == 0 ? 7 : k == 1 ? 300 : 20000);
            if (n > left) n = left;
            s.push_back(n);
            left -= n;
        }
        splits.push_back(s);
    }
    struct Speed {
        uint8_t double_speed;
        uint16_t div;
        uint8_t odd;
    };
    // The start dividers are aligned and unaligned ones. 0x3FFD lies three cycles before a
    // double-speed clock, and its carried odd half makes the first base cycle complete after a
    // single system cycle.
    for (Speed sp : {Speed{0, 0, 0}, Speed{0, 0x1234, 0}, Speed{1, 0, 0}, Speed{1, 0x3FFD, 1}}) {
        // At double speed two system cycles make one base cycle, and a carried half counts towards
        // the first: (491581 + 1) / 2 = 245791. At normal speed 491581 cycles give 5168 samples
        // and a fraction, which is dropped.
        const uint64_t base = sp.double_speed ? (uint64_t(total) + sp.odd) / 2 : total;
        const size_t expected = size_t(base * 44100 / 4194304);
        const auto reference = run_split(splits[0], sp.double_speed, sp.div, sp.odd);
        EXPECT_EQ(reference.size(), expected) << "ds " << int(sp.double_speed);
        // Guards against silent streams, which would be equal for any split.
        bool any_sound = false;
        for (auto& s : reference) any_sound |= s.first != 0 || s.second != 0;
        EXPECT_TRUE(any_sound);
        for (size_t i = 1; i < splits.size(); ++i) {
            const auto got = run_split(splits[i], sp.double_speed, sp.div, sp.odd);
            ASSERT_EQ(got.size(), reference.size()) << "split " << i << " ds " << int(sp.double_speed);
            EXPECT_TRUE(got == reference) << "split " << i << " ds " << int(sp.double_speed);
        }
    }
}

TEST(AudioSampleClock, CountIsTheFloorOverManySpanLengths) {
    for (uint32_t cycles : {1u, 95u, 96u, 97u, 4194304u, 4194305u, 8388607u, 123457u}) {
        AudioMachine m;
        m.step(cycles);
        // The product is formed in 64 bits since long spans exceed 32. For 95 cycles it stays
        // below 4194304 and gives no sample; 96 give one, with 39296 left as the phase.
        EXPECT_EQ(m.samples.size(), size_t(uint64_t(cycles) * 44100 / 4194304)) << cycles;
        EXPECT_EQ(m.a->sample_phase, uint32_t(uint64_t(cycles) * 44100 % 4194304)) << cycles;
    }
    AudioMachine ds;
    ds.ctx->cgb_double_speed = 1;
    // An odd number of system cycles: 4194304 whole base cycles and one half, which is kept in the
    // context. The single cycle stepped afterwards completes it, so the total becomes 4194305.
    ds.step(2 * 4194304 + 1);
    EXPECT_EQ(ds.samples.size(), 44100u);
    EXPECT_EQ(ds.ctx->cgb_system_cycle_remainder, 1);
    ds.step(1);
    EXPECT_EQ(ds.a->advanced_cycles, 4194305u);
}

// The first sample after a trigger with the channel's level known.
struct MixCase {
    const char* what;
    uint8_t nr50, nr51;
    int channel;  // 1-4
    int16_t left, right;
};

// A channel's level is multiplied by (volume + 1) x 64, so 15 at volume 7 gives 15 x 8 x 64 =
// 7680, and at volumes 0 and 3 it gives 960 and 3840. The filter has no history at the first
// sample and passes the level on unchanged, which is why these values are exact.
TEST(AudioMixing, PanningAndMasterVolumeOfTheFirstSample) {
    const MixCase cases[] = {
        {"ch2 right only", 0x77, 0x02, 2, 0, 7680},
        {"ch2 left only", 0x77, 0x20, 2, 7680, 0},
        {"ch2 both, volumes 0 and 3", 0x03, 0x22, 2, 960, 3840},
        {"ch1 both, high bit ignored", 0x88, 0x11, 1, 960, 960},
        {"no panning", 0x77, 0x00, 1, 0, 0},
        {"ch4 low output", 0x77, 0x88, 4, -7680, -7680},
        {"ch3 as is, sample 0xF", 0x77, 0x44, 3, 7 * 512, 7 * 512},
        {"other channel's bits", 0x77, 0xDD, 2, 0, 0},
    };
    for (const MixCase& c : cases) {
        AudioMachine m;
        m.write(0xFF24, c.nr50);
        m.write(0xFF25, c.nr51);
        switch (c.channel) {
            case 1:
            case 2: {
                // The duty, volume and two frequency registers have the same order in both square
                // channels, so offsets from this base serve either one.
                const uint16_t base = c.channel == 1 ? 0xFF11 : 0xFF16;
                m.write(base, 0x80);      // 50 %: position 0 is high
                m.write(base + 1, 0xF0);  // volume 15
                m.write(base + 2, 0x00);
                m.write(base + 3, 0x80);  // frequency 0: period 8192
                break;
            }
            case 3:
                m.write(0xFF30, 0xF0);
                m.write(0xFF1A, 0x80);
                m.write(0xFF1C, 0x20);
                m.write(0xFF1D, 0x00);
                m.write(0xFF1E, 0x80);
                break;
            default:
                m.write(0xFF21, 0xF0);
                m.write(0xFF22, 0x70);  // slow: lfsr stays 0x7FFF
                m.write(0xFF23, 0x80);
                break;
        }
        // 96 cycles give exactly one sample, and the periods chosen are all longer, the shortest
        // being the noise channel's 8 << 7 = 1024. Each channel is therefore still in its starting
        // position when it is sampled.
        m.step(96);
        ASSERT_EQ(m.samples.size(), 1u) << c.what;
        EXPECT_EQ(m.samples[0].first, c.left) << c.what;
        EXPECT_EQ(m.samples[0].second, c.right) << c.what;
        int16_t l, r;
        // The getter must report the same pair that the callback received last.
        gb_audio_get_samples(m.a, &l, &r);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
    }
}

// Bits 5 and 6 choose the level: mute, full, half or quarter. The raw sample is shifted first and
// 8 is subtracted afterwards, so 15 at half level gives 7 - 8 = -1 and at a quarter 3 - 8 = -5.
// Mute gives 0, not -8, and 0x9F mutes because the other bits are ignored.
TEST(AudioMixing, WaveOutputLevels) {
    struct Case {
        uint8_t nr32;
        uint8_t sample;
        int32_t value;
    };
    const Case cases[] = {
        {0x00, 0xF, 0}, {0x00, 0x0, 0}, {0x20, 0xF, 7},  {0x20, 0x0, -8}, {0x40, 0xF, -1},
        {0x60, 0xF, -5}, {0x40, 0x8, -4}, {0x60, 0x0, -8}, {0x9F, 0xF, 0},
    };
    for (const Case& c : cases) {
        AudioMachine m;
        // Channel 3 goes to the right side alone, hence the check of the second value of the pair.
        m.write(0xFF25, 0x04);
        m.write(0xFF24, 0x00);  // volume factor 1 x 64
        m.write(0xFF30, uint8_t(c.sample << 4));
        m.write(0xFF1A, 0x80);
        m.write(0xFF1C, c.nr32);
        m.write(0xFF1E, 0x80);
        m.step(96);
        ASSERT_EQ(m.samples.size(), 1u);
        EXPECT_EQ(m.samples[0].second, c.value * 64) << "nr32 " << int(c.nr32) << " sample " << int(c.sample);
    }
}

// The decay is floor(out x 255 / 256) for a level of 0 or more: it loses at
// least 1 per sample and reaches 0. A negative level decays as its
// complement does (-1 - out), so it gains at least 1 per sample and
// reaches -1, wherever between -255 and -1 it was (a plain floor would
// leave each of those fixed, silence sitting at a constant offset).
TEST(AudioMixing, HighPassFilterDecaysToZeroAndMinusOne) {
    struct Case {
        int32_t start;
        int32_t first;  // output of the first sample
        int32_t settles;
    };
    // 1000 x 255 / 256 is 996.09 and becomes 996. For -1000 the complement 999 decays to 995, and
    // -1 - 995 gives -996, the same size as on the positive side.
    const Case cases[] = {
        {1000, 996, 0},   {1, 0, 0},          {255, 254, 0},       {40000, 39843, 0}, {0, 0, 0},
        {-1, -1, -1},     {-1000, -996, -1},  {-256, -255, -1},    {-300, -298, -1},  {-2, -1, -1},
        {-114, -113, -1}, {-255, -254, -1},   {-40000, -39843, -1},
    };
    for (const Case& c : cases) {
        AudioMachine m;
        // No channel is playing, so the filter's input stays 0 and the output is nothing but the
        // decay of this starting value.
        m.a->hp_left_output = c.start;
        m.a->hp_right_output = c.start;
        m.step(96);
        ASSERT_EQ(m.samples.size(), 1u);
        EXPECT_EQ(m.a->hp_left_output, c.first) << c.start;
        int32_t prev = m.a->hp_left_output;
        // Large values shrink by about 1/256 per sample and small ones by 1, so even 40000 has
        // settled well before 4000 steps.
        for (int i = 0; i < 4000; ++i) {
            m.step(96);
            ASSERT_LE(std::abs(m.a->hp_left_output), std::abs(prev)) << "decays monotonically from " << c.start;
            prev = m.a->hp_left_output;
        }
        EXPECT_EQ(m.a->hp_left_output, c.settles) << c.start;
        EXPECT_EQ(m.a->hp_right_output, c.settles) << c.start;
        EXPECT_EQ(m.samples.back().first, c.settles);
        EXPECT_EQ(m.samples.back().second, c.settles);
    }
}

TEST(AudioMixing, FilterRemovesAConstantLevelAndOutputIsClamped) {
    AudioMachine m;
    m.write(0xFF25, 0x44);
    m.write(0xFF30, 0x00);  // sample 0, code 1: -8 constant
    m.write(0xFF1A, 0x80);
    m.write(0xFF1C, 0x20);
    m.write(0xFF1E, 0x80);
    m.step(96);
    EXPECT_EQ(m.samples.back().first, -8 * 8 * 64);
    for (int i = 0; i < 3000; ++i) m.step(96);
    // The filter adds the change of its input to the decayed output. A constant input of -4096
    // therefore counts once, at its onset, and stays remembered here while the output fades.
    EXPECT_EQ(m.a->hp_left_input, -8 * 8 * 64);
    EXPECT_EQ(m.samples.back().first, -1) << "a constant negative level decays to silence at -1";

    struct Case {
        int32_t prev_out;
        int16_t clamped;
    };
    // The smaller pair probes the edges: 32897 decays to 32768, one above the 16-bit maximum, and
    // is cut to 32767, while -32897 decays to -32768, which just fits.
    for (Case c : {Case{100000, 32767}, Case{-100000, -32768}, Case{32897, 32767}, Case{-32897, -32768}}) {
        AudioMachine k;
        k.a->hp_left_output = c.prev_out;
        k.step(96);
        EXPECT_EQ(k.samples.back().first, c.clamped) << c.prev_out;
        const int64_t decayed = c.prev_out >= 0 ? (int64_t(c.prev_out) * 255) >> 8
                                                : -1 - ((-1 - int64_t(c.prev_out)) * 255 >> 8);
        // Clamping applies to the delivered sample, not to the filter's own state. Storing the
        // clamped value would make the decay start again from 32767 and change the samples after
        // it.
        EXPECT_EQ(k.a->hp_left_output, decayed) << "unclamped out is kept";
    }
}

TEST(AudioMixing, SamplesAreCountedIntoTheStatistics) {
    // The statistics are process-wide, so they are put back at the end, after the machine has been
    // destroyed.
    const GBAudioStats saved = g_audio_stats;
    {
        AudioMachine m;
        g_audio_stats = GBAudioStats{};
        m.step(4194304);
        EXPECT_EQ(g_audio_stats.generated, 0u) << "disabled statistics do not count";
        // One full second brings the phase back to 0, so the second one again gives exactly 44100
        // samples, and the counters show those alone.
        g_audio_stats.enabled = 1;
        m.step(4194304);
        EXPECT_EQ(g_audio_stats.generated, 44100u);
        EXPECT_EQ(g_audio_stats.total_generated, 44100u);
    }
    g_audio_stats = saved;
}

// Lazy spans through the tick give the same stream as eager ones, with the
// registers written between ticks at the same cycles.
std::vector<std::pair<int16_t, int16_t>> run_ticks(uint8_t eager, uint8_t double_speed) {
    // The flag is global to the process and has to be returned to its old value before the
    // function ends.
    const uint8_t saved = tsrt_force_eager_audio;
    tsrt_force_eager_audio = eager;
    AudioMachine m(1);
    m.ctx->cgb_double_speed = double_speed;
    m.write(0xFF25, 0xFF);
    m.write(0xFF12, 0xF1);
    m.write(0xFF13, 0x10);
    m.write(0xFF14, 0x86);
    m.write(0xFF21, 0x97);
    m.write(0xFF22, 0x42);
    m.write(0xFF23, 0x80);
    // The fixed seed gives the lazy and the eager run the same tick lengths and register values,
    // so a difference between the streams can come from the span handling alone.
    std::mt19937 rng(7);
    for (int i = 0; i < 60000; ++i) {
        gb_tick(m.ctx, 1 + rng() % 24);
        if (i % 997 == 0) {
            // A register write as the bus makes it: sync first.
            tsrt_audio_sync(m.ctx);
            // The two random values are drawn in separate statements, which fixes their order.
            // Each such pair changes the frequency and retriggers the channel, so a write applied
            // at the wrong cycle alters the stream that follows.
            m.write(0xFF13, uint8_t(rng()));
            m.write(0xFF14, uint8_t(0x80 | (rng() & 7)));
        }
    }
    // In a lazy run the cycles since the last sync have not been turned into samples yet. Without
    // this call the stream would lack its tail and the sizes could differ.
    tsrt_audio_sync(m.ctx);
    tsrt_force_eager_audio = saved;
    return m.samples;
}

TEST(AudioSampleClock, LazyAndEagerTicksGiveTheSameStream) {
    for (uint8_t ds : {uint8_t(0), uint8_t(1)}) {
        const auto eager = run_ticks(1, ds);
        const auto lazy = run_ticks(0, ds);
        // About 750000 cycles are ticked, some 7900 samples at normal speed and half that at
        // double speed, so this rules out a comparison of nearly empty streams.
        EXPECT_GT(eager.size(), 1000u);
        ASSERT_EQ(lazy.size(), eager.size()) << "ds " << int(ds);
        EXPECT_TRUE(lazy == eager) << "ds " << int(ds);
    }
}

}  // namespace
