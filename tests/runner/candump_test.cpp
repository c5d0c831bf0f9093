// The runner's candump log format: what each line means, what is refused and
// why, and that a written line reads back as the same frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/candump.h"

namespace {

using runner::CandumpFrame;

struct LineCase {
    const char* line;
    uint64_t micros;
    uint32_t id;
    bool extended, remote;
    uint8_t dlc;
    std::vector<uint8_t> data;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.line; }

class CandumpLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CandumpLine, ReadsAsTheFrameItNames) {
    const LineCase& c = GetParam();
    CandumpFrame f;
    std::string error;
    ASSERT_TRUE(runner::parseCandumpLine(c.line, &f, &error)) << error;
    EXPECT_EQ(f.micros, c.micros);
    EXPECT_EQ(f.interface, "can0");
    EXPECT_EQ(f.frame.id, c.id);
    EXPECT_EQ(f.frame.extended, c.extended);
    EXPECT_EQ(f.frame.remote, c.remote);
    EXPECT_EQ(f.frame.dlc, c.dlc);
    EXPECT_EQ(std::vector<uint8_t>(f.frame.data, f.frame.data + f.frame.dataBytes()), c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CandumpLine,
    ::testing::Values(
        LineCase{"(1436509052.249713) can0 1F334455#1122334455667788", 1436509052249713ull, 0x1F334455, true, false,
                 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        LineCase{"(0.000001) can0 123#DEADBEEF", 1, 0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
        LineCase{"(12.500000) can0 7FF#", 12500000, 0x7FF, false, false, 0, {}},
        LineCase{"(1.000000) can0 00000042#R", 1000000, 0x42, true, true, 0, {}},
        LineCase{"(1.000000) can0 123#R7", 1000000, 0x123, false, true, 7, {}},
        LineCase{"(1.000000) can0 1ABCDEF0#R8_F", 1000000, 0x1ABCDEF0, true, true, 15, {}},
        LineCase{"(1.000000) can0 123#r8_9", 1000000, 0x123, false, true, 9, {}},
        LineCase{"(1.000000) can0 1ABCDEF0#11.22.33", 1000000, 0x1ABCDEF0, true, false, 3, {0x11, 0x22, 0x33}},
        LineCase{"(1.000000) can0 0AA#0102030405060708_F", 1000000, 0xAA, false, false, 15,
                 {1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& info) { return "line" + std::to_string(info.index); });

struct BadCase {
    const char* line;
    const char* why;  // part of the message
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.line; }

class CandumpRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(CandumpRefused, SaysWhatIsWrong) {
    CandumpFrame f;
    std::string error;
    EXPECT_FALSE(runner::parseCandumpLine(GetParam().line, &f, &error));
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CandumpRefused,
    ::testing::Values(BadCase{"(1.5) can0 123#11", "time stamp"}, BadCase{"1.500000 can0 123#11", "time stamp"},
                      BadCase{"(1.500000) can0", "a line must read"},
                      BadCase{"(1.500000) can0 1234#11", "3 hex digits"},
                      BadCase{"(1.500000) can0 800#11", "above 7FF"},
                      BadCase{"(1.500000) can0 20000001#11", "error frames"},
                      BadCase{"(1.500000) can0 12G#11", "not hexadecimal"},
                      BadCase{"(1.500000) can0 123#112", "pairs of hex digits"},
                      BadCase{"(1.500000) can0 123#112233445566778899", "at most 8"},
                      BadCase{"(1.500000) can0 123#R9", "0 to 8"},
                      BadCase{"(1.500000) can0 123#R7_F", "_X (9 to F) after R8"},
                      BadCase{"(1.500000) can0 123#R8_8", "_X (9 to F) after R8"},
                      BadCase{"(1.500000) can0 123#R8_FF", "_X (9 to F) after R8"},
                      BadCase{"(1.500000) can0 123#1122_F", "_X"},
                      BadCase{"(1.500000) can0 123##1122", "CAN FD"},
                      BadCase{"(1.500000) can0 123#11 extra", "unexpected"},
                      BadCase{"(1.500000) can0 123", "IDENTIFIER#DATA"}),
    [](const auto& info) { return "line" + std::to_string(info.index); });

TEST(CandumpLog, NamesTheFirstBadLineAndSkipsWhatCanplayerSkips) {
    std::vector<CandumpFrame> frames;
    unsigned bad = 0;
    std::string error;
    EXPECT_FALSE(runner::parseCandumpLog("(1.000000) can0 123#11\n\n(2.000000) can0 123#1\n", &frames, &bad, &error));
    EXPECT_EQ(bad, 3u);
    frames.clear();
    // A line that does not begin with '(' is a comment, as canplayer reads a
    // log: blank, a remark, a frame indented.
    EXPECT_TRUE(runner::parseCandumpLog("# recorded on the test bench\n(1.000000) can0 123#11\r\n\n"
                                        "  (1.500000) can0 7FF#\nstart 123#22\n(2.000000) vcan1 00000001#\n",
                                        &frames, &bad, &error))
        << error;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame.id, 0x123u);
    EXPECT_EQ(frames[0].frame.data[0], 0x11);
    EXPECT_EQ(frames[1].interface, "vcan1");
    EXPECT_EQ(frames[1].frame.id, 1u);
}

TEST(CandumpFormat, WritesLinesThatReadBackAsTheSameFrame) {
    for (const char* line : {"(1436509052.249713) can0 1F334455#1122334455667788", "(0.000001) can0 123#DEADBEEF",
                             "(3.000000) can0 7FF#", "(1.000000) can0 00000042#R", "(1.000000) can0 123#R7",
                             "(1.000000) can0 123#R8", "(1.000000) can0 1ABCDEF0#R8_C",
                             "(1.000000) can0 0AA#0102030405060708_F"}) {
        CandumpFrame f;
        std::string error;
        ASSERT_TRUE(runner::parseCandumpLine(line, &f, &error)) << line;
        EXPECT_EQ(runner::formatCandump(f.micros, f.interface, f.frame), line);
    }
}

}  // namespace
