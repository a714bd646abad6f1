// The serial byte sink and its verdict window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial_output.h"

namespace {

void reset_verdict() {
    memset(tsrt_serial_verdict_window, 0, sizeof tsrt_serial_verdict_window);
    tsrt_serial_verdict_seen = 0;
}

struct VerdictCase {
    const char* name;
    std::string sent;
    bool seen;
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

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class SerialVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(SerialVerdict, WritesEveryByteAndWatchesTheWindow) {
    const VerdictCase& c = GetParam();
    reset_verdict();
    testing::internal::CaptureStdout();
    size_t first = 0;
    for (size_t i = 0; i < c.sent.size(); ++i) {
        tsrt_serial_stdout(nullptr, static_cast<uint8_t>(c.sent[i]));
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
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tsrt_serial_verdict_window), 6), tail);
    reset_verdict();
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialVerdict, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
