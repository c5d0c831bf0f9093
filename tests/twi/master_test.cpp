// The software two-wire master on the simulated bus: every transfer kind as a
// logic analyser's decoder reads it off the wires, and the failures of the
// bus (no answer, a refused byte, SCL held by another party, SDA held by a
// slave after the STOP).
#include <gtest/gtest.h>

#include <ostream>

#include "tests/twi/twi_fixture.h"

namespace {

using twitest::Board;

constexpr uint8_t SlaveAddress7 = 0x48;  // 0x90 on the bus

std::unique_ptr<sim::TwiSlave> slaveOn(Board& b, unsigned subBytes) {
    auto s = std::make_unique<sim::TwiSlave>(b.bus(), SlaveAddress7, subBytes);
    for (size_t i = 0; i < s->registers.size(); ++i) s->registers[i] = uint8_t(0x80 | i);
    return s;
}

struct TransferCase {
    const char* name;
    bool read;
    int subBytes;
    uint32_t subAddress;
    uint8_t address;  // 8-bit form as the caller passes it
    uint16_t length;
    const char* bus;  // as the decoder reads it
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

int transfer(const TransferCase& c, uint8_t* data, uint16_t* length) {
    if (c.read) {
        switch (c.subBytes) {
        case 0: return TWIRead(c.address, data, length);
        case 1: return TWIReadSub1(c.address, uint8_t(c.subAddress), data, length);
        case 2: return TWIReadSub2(c.address, uint16_t(c.subAddress), data, length);
        default: return TWIReadSub3(c.address, c.subAddress, data, length);
        }
    }
    switch (c.subBytes) {
    case 0: return TWIWrite(c.address, data, length);
    case 1: return TWIWriteSub1(c.address, uint8_t(c.subAddress), data, length);
    case 2: return TWIWriteSub2(c.address, uint16_t(c.subAddress), data, length);
    default: return TWIWriteSub3(c.address, c.subAddress, data, length);
    }
}

class Transfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfer, PutsItsSequenceOnTheWires) {
    const TransferCase& c = GetParam();
    Board b;
    auto slave = slaveOn(b, unsigned(c.subBytes));
    uint8_t data[4] = {0x5A, 0xA5, 0, 0};
    uint16_t length = c.length;
    int r = -1;
    EXPECT_EQ(b.traced([&] { r = transfer(c, data, &length); }), c.bus);
    EXPECT_EQ(r, twi::Ok);
    EXPECT_EQ(length, c.length);
    // Both lines released once the STOP is through.
    EXPECT_TRUE(b.bus().sda() && b.bus().scl());
    const uint32_t first = c.subBytes ? (c.subAddress & 0xFFFFFF) % 256 : 0;
    if (c.read) {
        for (unsigned i = 0; i < c.length; ++i) EXPECT_EQ(data[i], uint8_t(0x80 | (first + i))) << "byte " << i;
    } else {
        EXPECT_EQ(slave->written(), std::vector<uint8_t>(data, data + c.length));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Transfer,
    ::testing::Values(
        TransferCase{"Write", false, 0, 0, 0x90, 2, "S 90+ 5A+ A5+ P"},
        TransferCase{"WriteSub1", false, 1, 0x12, 0x90, 2, "S 90+ 12+ 5A+ A5+ P"},
        TransferCase{"WriteSub2HighByteFirst", false, 2, 0x1234, 0x90, 2, "S 90+ 12+ 34+ 5A+ A5+ P"},
        TransferCase{"WriteSub3DropsBits31To24", false, 3, 0xFF123456, 0x90, 2, "S 90+ 12+ 34+ 56+ 5A+ A5+ P"},
        TransferCase{"WriteOfLengthZero", false, 1, 0x12, 0x90, 0, "S 90+ 12+ P"},
        TransferCase{"WriteAddressBit0NeverReachesTheBus", false, 0, 0, 0x91, 2, "S 90+ 5A+ A5+ P"},
        TransferCase{"ReadLastByteNotAcknowledged", true, 0, 0, 0x90, 3, "S 91+ 80+ 81+ 82- P"},
        TransferCase{"ReadSub1", true, 1, 0x12, 0x90, 3, "S 90+ 12+ Sr 91+ 92+ 93+ 94- P"},
        TransferCase{"ReadSub2", true, 2, 0x1234, 0x91, 4, "S 90+ 12+ 34+ Sr 91+ B4+ B5+ B6+ B7- P"},
        TransferCase{"ReadSub3", true, 3, 0xFF123456, 0x90, 1, "S 90+ 12+ 34+ 56+ Sr 91+ D6- P"},
        TransferCase{"ReadOfLengthZero", true, 0, 0, 0x90, 0, "S 91+ P"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Master, AnUnansweredAddressGives5WithoutStopAndLeavesBothLinesReleased) {
    Board b;
    uint8_t data[2] = {1, 2};
    uint16_t length = 2;
    int r = -1;
    EXPECT_EQ(b.traced([&] { r = TWIWriteSub1(0x70, 0x12, data, &length); }), "S 70-");
    EXPECT_EQ(r, twi::AddressNack);
    EXPECT_EQ(length, 2);
    EXPECT_TRUE(b.bus().sda() && b.bus().scl());
}

TEST(Master, ADataByteNotAcknowledgedGives7AndLeavesTheLengthAlone) {
    Board b;
    auto slave = slaveOn(b, 0);
    slave->nackByte = 1;
    uint8_t data[3] = {0x11, 0x22, 0x33};
    uint16_t length = 3;
    int r = -1;
    EXPECT_EQ(b.traced([&] { r = TWIWrite(0x90, data, &length); }), "S 90+ 11+ 22-");
    EXPECT_EQ(r, twi::DataNack);
    EXPECT_EQ(length, 3);
    EXPECT_TRUE(b.bus().sda() && b.bus().scl());
}

TEST(Master, SclHeldLowWhenATransferBeginsGives3AndOnlyReleasesScl) {
    Board b;
    auto slave = slaveOn(b, 0);
    b.bus().holdSclLow(0, std::nullopt);
    uint8_t data[1] = {0x11};
    uint16_t length = 1;
    int r = -1;
    b.bus().startCapture();
    b.run([&] { r = TWIWrite(0x90, data, &length); });
    EXPECT_EQ(r, twi::SclLowAtStart);
    EXPECT_EQ(b.bus().capture().size(), 1u) << "no wire moved";
    EXPECT_TRUE(b.sys.board().pins.driven(sim::TwiBus::SCL) == std::nullopt) << "SCL released by the chip";
    EXPECT_EQ(length, 1);
}

struct StretchCase {
    const char* name;
    sim::Time hold;
    int result;
    unsigned fromFall = 3;  // SCL held from this falling edge on
};
void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }
class ClockStretch : public ::testing::TestWithParam<StretchCase> {};

// SCL held from its third falling edge: the third bit's clock is stretched;
// from the 18th: the clock of the data byte's acknowledge. The wait reads SCL
// 101 times, a unit apart (about 36 us).
TEST_P(ClockStretch, IsWaitedForUpToItsLimit) {
    const StretchCase& c = GetParam();
    Board b;
    auto slave = slaveOn(b, 0);
    b.bus().holdSclLow(c.fromFall, c.hold);
    uint8_t data[1] = {0x5A};
    uint16_t length = 1;
    int r = -1;
    const std::string bus = b.traced([&] { r = TWIWrite(0x90, data, &length); });
    EXPECT_EQ(r, c.result);
    if (c.result == twi::Ok) {
        EXPECT_EQ(bus, "S 90+ 5A+ P");
    } else {
        EXPECT_EQ(length, 1);
        EXPECT_EQ(b.sys.board().pins.driven(sim::TwiBus::SCL), std::optional<bool>(false)) << "SCL stays driven low";
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, ClockStretch,
                         ::testing::Values(StretchCase{"ShortStretchIsWaitedFor", sim::us(20), twi::Ok},
                                           StretchCase{"StretchPastTheLimitGives2", sim::us(60),
                                                       twi::ClockStretchTimeout},
                                           StretchCase{"StretchInADataBytesAcknowledgeGives2", sim::us(60),
                                                       twi::ClockStretchTimeout, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Master, SclHeldLowAtTheStopGives4WithSdaStillDriven) {
    Board b;
    auto slave = slaveOn(b, 0);
    // Falls: the START's, 8 address bits, the acknowledge's end (10th).
    b.bus().holdSclLow(10, std::nullopt);
    uint16_t length = 0;
    int r = -1;
    b.run([&] { r = TWIWrite(0x90, nullptr, &length); });
    EXPECT_EQ(r, twi::SclHeldAtStop);
    EXPECT_EQ(b.sys.board().pins.driven(sim::TwiBus::SDA), std::optional<bool>(false));
    EXPECT_EQ(length, 0);
}

struct ClearingCase {
    const char* name;
    int heldClocks;  // clocks of the clearing through which the slave keeps SDA low
    int result;
    unsigned clearingClocks;
};
void PrintTo(const ClearingCase& c, std::ostream* os) { *os << c.name; }
class BusClearing : public ::testing::TestWithParam<ClearingCase> {};

// A slave takes SDA at the STOP's clock (the 10th rising edge of SCL of a
// write of length 0) and holds it for some clocks of the clearing.
TEST_P(BusClearing, ClocksUntilTheSlaveLetsGo) {
    const ClearingCase& c = GetParam();
    Board b;
    auto slave = slaveOn(b, 0);
    b.bus().holdSdaLow(10, c.heldClocks);
    uint16_t length = 0;
    int r = -1;
    b.bus().startCapture();
    b.run([&] { r = TWIWrite(0x90, nullptr, &length); });
    b.bus().stopCapture();
    EXPECT_EQ(r, c.result);
    // 9 rises of the address, the STOP's, the clearing's, and SCL's release at the end.
    EXPECT_EQ(fixture::sclRises(b.bus().capture()), 9 + 1 + c.clearingClocks + 1);
    EXPECT_EQ(b.sys.board().pins.driven(sim::TwiBus::SDA), std::nullopt);
    EXPECT_EQ(b.sys.board().pins.driven(sim::TwiBus::SCL), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, BusClearing,
    ::testing::Values(ClearingCase{"ReleasedAtOnce", 0, twi::Ok, 1},
                      ClearingCase{"ReleasedInTheLastExaminedClock", 100, twi::Ok, 101},
                      ClearingCase{"HeldThrough101ClocksGetsOneMoreAndGives1", 101, twi::SdaHeldAfterStop, 102},
                      ClearingCase{"HeldForEverGives1", -1, twi::SdaHeldAfterStop, 102}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadTimeOutCase {
    const char* name;
    unsigned fromFall;  // SCL held from this falling edge on
    uint16_t count;     // the bytes the read then reports
};
void PrintTo(const ReadTimeOutCase& c, std::ostream* os) { *os << c.name; }
class ReadTimeOut : public ::testing::TestWithParam<ReadTimeOutCase> {};

// A slave stretching a clock of the data phase past the limit: the read
// keeps the bytes it has, stores the short count and still ends with its STOP.
// A byte counts once it is read, before the master's acknowledge of it.
TEST_P(ReadTimeOut, GivesAShortCount) {
    const ReadTimeOutCase& c = GetParam();
    Board b;
    auto slave = slaveOn(b, 0);
    b.bus().holdSclLow(c.fromFall, sim::us(45));
    uint8_t data[4] = {};
    uint16_t length = 4;
    int r = -1;
    b.run([&] { r = TWIRead(0x90, data, &length); });
    EXPECT_EQ(r, twi::Ok);
    EXPECT_EQ(length, c.count);
    for (unsigned i = 0; i < c.count; ++i) EXPECT_EQ(data[i], uint8_t(0x80 | i)) << "byte " << i;
}

// Falls: START, 8 address bits, the acknowledge's end (10th), 8 bits of byte
// 0 (11th to 18th), its acknowledge's end (19th).
INSTANTIATE_TEST_SUITE_P(Holds, ReadTimeOut,
                         ::testing::Values(ReadTimeOutCase{"InTheFirstByte", 10, 0},
                                           ReadTimeOutCase{"InTheFirstBytesAcknowledge", 18, 1},
                                           ReadTimeOutCase{"InTheSecondByte", 19, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
