// Board initialisation takes the first network entry's fields from EEPROM
// parameters 8 to 12; a missing parameter leaves its compiled-in default.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>

#include "tests/twi/twi_fixture.h"

namespace {

using twitest::image;

struct NetCase {
    const char* name;
    std::vector<twitest::Record> records;
    std::array<uint8_t, 6> mac;
    Value ip, further, netmask, furtherWord;
};
void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }
class NetworkParameters : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetworkParameters, FillTheFirstEntry) {
    const NetCase& c = GetParam();
    host::System sys(twitest::withEeprom(twitest::chipWith(image(1, c.records), {})));
    ASSERT_TRUE(fixture::initializeBoard(sys));
    const NetDev& n = NetDevs[0];
    EXPECT_EQ(std::vector<uint8_t>(n.hardwareAddress, n.hardwareAddress + 6),
              std::vector<uint8_t>(c.mac.begin(), c.mac.end()));
    EXPECT_EQ(n.zero[0] | n.zero[1], 0) << "the field after the hardware address";
    EXPECT_EQ(n.ipAddress, c.ip);
    EXPECT_EQ(n.furtherAddress, c.further);
    EXPECT_EQ(n.netmask, c.netmask);
    EXPECT_EQ(n.word20, 0u);
    EXPECT_EQ(n.furtherWord, c.furtherWord);
    EXPECT_STREQ(n.hostName, "ctrl-5074");
    EXPECT_EQ(NetDevs[1].ipAddress, 0u);
}

constexpr std::array<uint8_t, 6> DefaultMac = {1, 2, 3, 4, 5, 6};

INSTANTIATE_TEST_SUITE_P(
    Eeproms, NetworkParameters,
    ::testing::Values(
        NetCase{"NoneStoredKeepsTheDefaults", {{7, {1, 2}}}, DefaultMac, 0x0A000001, 0, 0xFFFFFF00, 0},
        NetCase{"AllFive",
                {{8, {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56}},
                 {9, {192, 168, 1, 20}},
                 {10, {192, 168, 1, 1}},
                 {11, {255, 255, 0, 0}},
                 {12, {0xDE, 0xAD, 0xBE, 0xEF}}},
                {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56}, 0xC0A80114, 0xC0A80101, 0xFFFF0000, 0xDEADBEEF},
        NetCase{"OnlyTheAddress", {{9, {10, 1, 2, 3}}}, DefaultMac, 0x0A010203, 0, 0xFFFFFF00, 0},
        // Shorter values: the bytes they lack read 0, not what the parameter
        // before left in the buffer.
        NetCase{"ShorterValuesAreFilledWithZeros",
                {{8, {0xAA, 0xBB, 0xCC}}, {9, {192, 168}}, {11, {}}},
                {0xAA, 0xBB, 0xCC, 0, 0, 0}, 0xC0A80000, 0, 0, 0},
        // Longer values: the field takes its own bytes only.
        NetCase{"LongerValuesFillOnlyTheirField",
                {{8, {1, 1, 1, 1, 1, 1, 9, 9}}, {9, {172, 16, 0, 5, 7, 7, 7}}},
                {1, 1, 1, 1, 1, 1}, 0xAC100005, 0, 0xFFFFFF00, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkParameters, ABoardWithoutTheEepromKeepsTheDefaults) {
    host::System sys(twitest::withEeprom({}, false));
    ASSERT_TRUE(fixture::initializeBoard(sys));
    EXPECT_EQ(NetDevs[0].ipAddress, 0x0A000001u);
    EXPECT_EQ(NetDevs[0].hardwareAddress[5], 6);
}

TEST(NetworkParameters, TheEthernetLayerStartsWithThem) {
    host::System sys(twitest::withEeprom(twitest::chipWith(
        image(1, {{8, {2, 0, 0, 0, 0, 9}}, {9, {192, 168, 1, 20}}, {11, {255, 255, 255, 0}}}), {})));
    ASSERT_TRUE(sys.boot().completed);
    EXPECT_NE(sys.console().find("eth0: 02:00:00:00:00:09 address 192.168.1.20 netmask 255.255.255.0\n"),
              std::string::npos)
        << sys.console();
}

}  // namespace
