// The serial byte sink and its verdict window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial_output.h"

namespace {

// The sink keeps its window and flag in globals that outlive a test, so both are zeroed before a
// case. The zeroes also count in the checks: after "Passe" the window must be one zero byte
// followed by the five letters.
void reset_verdict() {
    memset(tsrt_serial_verdict_window, 0, sizeof tsrt_serial_verdict_window);
    tsrt_serial_verdict_seen = 0;
}

struct VerdictCase {
    const char* name;
    std::string sent;
    bool seen;
    // Counted from 1: "Test Passed\n" has five characters before the word and six in it, so the
    // flag shows at byte 11, before the line end is sent.
    size_t seen_after;  // bytes sent when the flag first showed (when seen)
};

const VerdictCase kCases[] = {
    {"PassedAfterText", "Test Passed\n", true, 11},
    {"FailedAfterText", "x Failed", true, 8},
    {"LowerCaseIsNoVerdict", "passed\n", false, 0},
    {"SplitWordIsNoVerdict", "Pass ed\n", false, 0},
    {"FailedThenPassedSetsAtFailed", "Failed...Passed", true, 6},
    {"TooShortForAWindow", "Passe", false, 0},
    {"NulBytesPassThrough", std::string("\0\xFFPassed", 8), true, 8},
};

// GoogleTest finds this by argument lookup and shows the case name in failure messages instead of
// a raw byte dump.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class SerialVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(SerialVerdict, WritesEveryByteAndWatchesTheWindow) {
    const VerdictCase& c = GetParam();
    reset_verdict();
    testing::internal::CaptureStdout();
    size_t first = 0;
    for (size_t i = 0; i < c.sent.size(); ++i) {
        tsrt_serial_stdout(nullptr, static_cast<uint8_t>(c.sent[i]));
        // Zero means not seen yet, which works because the stored count starts at 1. Later bytes
        // leave the first position alone.
        if (tsrt_serial_verdict_seen && !first) first = i + 1;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.sent);  // bytes outside the printable range unchanged, the line end after the verdict too
    EXPECT_EQ(tsrt_serial_verdict_seen != 0, c.seen);
    if (c.seen) {
        EXPECT_EQ(first, c.seen_after);
    }
    // The window holds the last six bytes, oldest first.
    std::string tail = c.sent.size() >= 6 ? c.sent.substr(c.sent.size() - 6)
                                          : std::string(6 - c.sent.size(), '\0') + c.sent;
    // The window has no terminator, so the length is given; a plain C string would also stop at
    // its zero padding.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tsrt_serial_verdict_window), 6), tail);
    reset_verdict();
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialVerdict, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---- The LD B,B test breakpoint as seen by the run loop ----

#include "memory_bus.h"

namespace {

// The first row is the one that hits. The others alter the switch, the opcode or a reason for
// stopping, and the hit must vanish, except for a pending interrupt without ime.
struct BreakpointCase {
    const char* name;
    uint8_t switch_value;
    uint8_t opcode_before_pc;
    uint8_t stopped, frame_done, halted, stop_mode, ime, pending;
    bool budget_used_up;
    bool hit;
};

const BreakpointCase kBreakpointCases[] = {
    {"LdBbWithSwitchOn", 1, 0x40, 1, 0, 0, 0, 0, 0, false, true},
    {"SwitchOtherThanOne", 2, 0x40, 1, 0, 0, 0, 0, 0, false, false},
    {"NotStopped", 1, 0x40, 0, 0, 0, 0, 0, 0, false, false},
    {"OtherOpcode", 1, 0x41, 1, 0, 0, 0, 0, 0, false, false},
    {"StoppedByFrameEnd", 1, 0x40, 1, 1, 0, 0, 0, 0, false, false},
    {"StoppedByHalt", 1, 0x40, 1, 0, 1, 0, 0, 0, false, false},
    {"StoppedByStop", 1, 0x40, 1, 0, 0, 1, 0, 0, false, false},
    {"StoppedForAnInterrupt", 1, 0x40, 1, 0, 0, 0, 1, 1, false, false},
    {"PendingWithoutImeIsNoStopReason", 1, 0x40, 1, 0, 0, 0, 0, 1, false, true},
    {"StoppedByTheBudget", 1, 0x40, 1, 0, 0, 0, 0, 0, true, false},
};

void PrintTo(const BreakpointCase& c, std::ostream* os) { *os << c.name; }

class TestBreakpoint : public ::testing::TestWithParam<BreakpointCase> {};

TEST_P(TestBreakpoint, RecognisedOnlyWhenLdBbStopped) {
    const BreakpointCase& c = GetParam();
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    gb_write8(ctx, 0xC100, c.opcode_before_pc);
    // The breakpoint check needs the opcode in memory, so a bus that does not return the written
    // byte skips the case. The skip returns from the test, hence the destroy before it.
    if (gb_read8(ctx, 0xC100) != c.opcode_before_pc) {
        gb_context_destroy(ctx);
        GTEST_SKIP() << "work RAM is not reachable through the bus yet";
    }
    uint8_t saved_switch = tsrt_test_breakpoint_enabled;
    tsrt_test_breakpoint_enabled = c.switch_value;
    tsrt_test_breakpoint_hit = 0;
    // One past the opcode at 0xC100, where pc stands after the one-byte LD B,B has run.
    ctx->pc = 0xC101;
    ctx->stopped = c.stopped;
    ctx->frame_done = c.frame_done;
    ctx->halted = c.halted;
    ctx->stop_mode_active = c.stop_mode;
    ctx->ime = c.ime;
    ctx->io[0x0F] = c.pending ? 0x04 : 0x00;
    // The same bit is set here in every case, so only the io[0x0F] bit and ime decide whether an
    // interrupt explains the stop.
    ctx->io[0x80] = 0x04;
    ctx->run_cycle_budget = 456;
    ctx->run_start_cycles = 1000;
    // 1456 - 1000 is 456, exactly the budget, so the budget explains the stop; 1100 has used only
    // 100 of it.
    ctx->cycles = c.budget_used_up ? 1456 : 1100;
    tsrt_note_step_end(ctx);
    EXPECT_EQ(tsrt_test_breakpoint_hit != 0, c.hit);
    tsrt_test_breakpoint_hit = 0;
    tsrt_test_breakpoint_enabled = saved_switch;
    gb_context_destroy(ctx);
}

INSTANTIATE_TEST_SUITE_P(Serial, TestBreakpoint, ::testing::ValuesIn(kBreakpointCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
