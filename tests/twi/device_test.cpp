// "TwiDev0" as the application uses it: requests by status write, outcomes in
// the status word and the two counts, data through the page "_twibuf0".
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "tests/twi/twi_fixture.h"

namespace {

using twitest::App;
using twitest::image;

const std::vector<uint8_t> Param9 = {0x0A, 0x00, 0x00, 0x01};

host::Options boardWithImage(bool withImage = true) {
    return twitest::withEeprom(withImage ? twitest::chipWith(image(1, {{9, Param9}}), {}) : std::vector<uint8_t>{});
}

struct OpCase {
    const char* name;
    Value op;
    uint8_t address;  // 7-bit
    uint8_t subLength;
    uint32_t sub;
    uint16_t count;
    std::vector<uint8_t> pageIn;
    Value status, readCount, writeCount;
    std::vector<uint8_t> pageOut;  // the page's first bytes afterwards
    bool busMoves = true;
    bool emptyStore = false;
    int slaveNack = -1;  // the slave at 0x48 refuses this byte written to it
};
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }
class Operation : public ::testing::TestWithParam<OpCase> {};

TEST_P(Operation, LeavesItsStatusCountsAndPage) {
    const OpCase& c = GetParam();
    App app(boardWithImage(!c.emptyStore));
    sim::TwiSlave slave(*app.sys.board().twiBus, 0x48, c.subLength > 3 ? 0 : c.subLength);
    for (size_t i = 0; i < slave.registers.size(); ++i) slave.registers[i] = uint8_t(0x80 | i);
    slave.nackByte = c.slaveNack;
    std::copy(c.pageIn.begin(), c.pageIn.end(), app.page->data);
    app.sys.runFor(sim::ms(6));
    (void)app.dev->wait(0);  // no notification left from before

    app.sys.board().twiBus->startCapture();
    EXPECT_EQ(app.request(c.op, c.address, c.subLength, c.sub, c.count), Success);
    app.sys.board().twiBus->stopCapture();
    EXPECT_TRUE(app.dev->notificationPending());
    EXPECT_EQ(app.reg(twidev::RegStatus), c.status);
    EXPECT_EQ(app.reg(twidev::RegReadCount), c.readCount);
    EXPECT_EQ(app.reg(twidev::RegWriteCount), c.writeCount);
    EXPECT_EQ(app.pageBytes(c.pageOut.size()), c.pageOut);
    EXPECT_EQ(app.sys.board().twiBus->capture().size() > 1, c.busMoves);
    EXPECT_TRUE(app.sys.board().bus.guestErrors().empty());
}

const std::vector<uint8_t> Data = {0x31, 0x32, 0x33};

INSTANTIATE_TEST_SUITE_P(
    Requests, Operation,
    ::testing::Values(
        OpCase{"BusReadWithTwoSubAddressBytes", 1, 0x48, 2, 0x1234, 4, {}, 2, 4, 0, {0xB4, 0xB5, 0xB6, 0xB7}},
        OpCase{"BusReadWithoutSubAddress", 1, 0x48, 0, 0, 2, {}, 2, 2, 0, {0x80, 0x81}},
        OpCase{"BusReadOfNoDevice", 1, 0x30, 1, 0, 4, {}, 19, 4, 0, {}},
        OpCase{"BusReadSubAddressOf4BytesMovesNothing", 1, 0x48, 4, 0, 4, Data, 2, 4, 0, Data, false},
        OpCase{"BusReadBeyondThePageIsRefused", 1, 0x48, 0, 0, 4097, Data, 27, 4097, 0, Data, false},
        OpCase{"BusWrite", 4, 0x48, 1, 0x10, 3, Data, 9, 0, 3, Data},
        OpCase{"BusWriteToNoDevice", 4, 0x30, 0, 0, 3, Data, 19, 0, 3, Data},
        OpCase{"BusWriteByteRefused", 4, 0x48, 0, 0, 3, Data, 22, 0, 3, Data, true, false, 1},
        OpCase{"BusWriteSubAddressRefused", 4, 0x48, 2, 0x1234, 3, Data, 20, 0, 3, Data, true, false, 1},
        OpCase{"BusReadSubAddressRefused", 1, 0x48, 1, 0x12, 3, Data, 20, 3, 0, Data, true, false, 0},
        OpCase{"BusWriteBeyondThePageIsRefused", 4, 0x48, 0, 0, 0xFFFF, Data, 27, 0, 0xFFFF, Data, false},
        OpCase{"BusWriteSubAddressOf7BytesMovesNothing", 4, 0x48, 7, 0, 3, Data, 9, 0, 3, Data, false},
        OpCase{"EepromRead", 2, 0, 0, 0x10000 + 6, 4, {}, 4, 4, 0, {0x00, 0x94, 0x0A, 0x00}},
        OpCase{"EepromReadOutOfRange", 2, 0, 0, 2040, 16, {}, 27, 16, 0, {}, false},
        OpCase{"EepromWrite", 5, 0, 0, 1500, 3, Data, 11, 0, 3, Data},
        OpCase{"EepromWriteOutOfRange", 5, 0, 0, 2047, 2, Data, 27, 0, 2, Data, false},
        OpCase{"ParameterReadGivesItsLength", 3, 0, 0, 9, 0, {}, 6, 4, 0, Param9, false},
        OpCase{"ParameterReadKeepsTheCountsHighByte", 3, 0, 0, 9, 0x0300, {}, 6, 0x0304, 0, Param9, false},
        OpCase{"ParameterNotFound", 3, 0, 0, 77, 0x0105, Data, 27, 0x0105, 0, Data, false},
        OpCase{"ParameterWrite", 6, 0, 0, 10, 3, Data, 13, 0, 3, Data, false},
        OpCase{"ParameterWriteTooLong", 6, 0, 0, 10, 16, Data, 28, 0, 16, Data, false},
        OpCase{"ParameterWriteToAnEmptyStore", 6, 0, 0, 10, 3, Data, 28, 0, 3, Data, false, true},
        OpCase{"Commit", 8, 0, 0, 0, 0, {}, 31, 0, 0, {}},
        OpCase{"CommitOfAnEmptyStore", 8, 0, 0, 0, 0, {}, 27, 0, 0, {}, false, true},
        OpCase{"Operation7RunsNothing", 7, 0x48, 0, 0, 3, Data, 0, 0, 0, Data, false},
        OpCase{"Operation9RunsNothing", 9, 0x48, 0, 0, 3, Data, 0, 0, 0, Data, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TwiDevice, WritesReachTheChipAndTheStore) {
    App app(boardWithImage());
    std::copy(Data.begin(), Data.end(), app.page->data);
    app.request(5, 0, 0, 1500, 3);
    app.sys.runFor(sim::ms(6));
    // 1500 is chip byte 256 * 2 + (1500 AND 0xFF).
    EXPECT_EQ(twitest::chipBytes(app.chip(), 512 + (1500 & 0xFF), 3), Data);

    app.request(6, 0, 0, 10, 3);
    std::memset(app.page->data, 0, 16);
    app.request(3, 0, 0, 10, 0);
    EXPECT_EQ(app.reg(twidev::RegReadCount), 3u);
    EXPECT_EQ(app.pageBytes(3), Data);
    app.request(8, 0, 0, 0, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 31u);
    app.sys.runFor(sim::ms(6));
    const auto committed = image(1, {{9, Param9}, {10, Data}});
    EXPECT_EQ(twitest::chipBytes(app.chip(), twitest::Sector1Chip, committed.size()), committed);
}

TEST(TwiDevice, RegistersAnswerAsTheApplicationReadsThem) {
    App app(boardWithImage());
    Value v = 0x1234;
    EXPECT_EQ(app.dev->readRegister(5, &v), Failure);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(app.dev->readRegister(0xFFFFFFFF, &v), Failure);
    EXPECT_EQ(app.dev->writeRegister(5, 1), Success);
    EXPECT_EQ(app.dev->writeRegister(19, 1), Success);
    EXPECT_EQ(app.dev->writeRegister(20, 1), Failure);
    EXPECT_EQ(app.dev->writeRegister(0x80000000, 1), Failure) << "compared unsigned";
    EXPECT_EQ(app.reg(twidev::RegLines), 0x30u) << "an idle bus";
    EXPECT_EQ(app.reg(twidev::RegStatus), 0u);

    app.request(3, 0, 0, 9, 0);
    EXPECT_EQ(app.reg(twidev::RegReadCount), 4u);
    EXPECT_EQ(app.reg(twidev::RegReadCount), 0u) << "cleared by its read";
    EXPECT_EQ(app.reg(twidev::RegStatus), 6u);
    EXPECT_EQ(app.reg(twidev::RegStatus), 6u) << "not cleared by its read";

    (void)app.dev->wait(0);
    EXPECT_EQ(app.dev->writeRegister(twidev::RegSetStatus, 0), Success);
    EXPECT_EQ(app.reg(twidev::RegStatus), 25u);
    EXPECT_TRUE(app.dev->wait(sim::ms(1)));
}

TEST(TwiDevice, Register7IdentifiesTheSectorAgainAndLeavesTheStatus) {
    App app(twitest::withEeprom({}));
    app.request(3, 0, 0, 9, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 27u);
    EXPECT_EQ(app.reg(twidev::RegIdentify), 30u) << "neither sector holds an image";
    // An image written raw, then identified: the store reads from it.
    const auto img = image(3, {{9, Param9}});
    std::copy(img.begin(), img.end(), app.page->data);
    app.request(5, 0, 0, 0, uint16_t(img.size()));
    app.sys.runFor(sim::ms(6));
    EXPECT_EQ(app.reg(twidev::RegIdentify), 29u);
    EXPECT_EQ(app.reg(twidev::RegStatus), 11u) << "the status word is not changed";
    app.request(3, 0, 0, 9, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 6u);
    // The next sector stays as start-up left it: none, so commits fail.
    app.request(8, 0, 0, 0, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 27u);

    // A sector with a wrong checksum: 27.
    app.page->data[8] ^= 0xFF;
    app.request(5, 0, 0, 0, uint16_t(img.size()));
    app.sys.runFor(sim::ms(6));
    EXPECT_EQ(app.reg(twidev::RegIdentify), 27u);
}

// The commit ends with the old header's erase; its write cycle must not make
// the identification that follows take both sectors for unreadable.
TEST(TwiDevice, Register7RightAfterACommitFindsTheCommittedImage) {
    App app(boardWithImage());
    std::copy(Data.begin(), Data.end(), app.page->data);
    app.request(6, 0, 0, 10, 3);
    app.request(8, 0, 0, 0, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 31u);
    EXPECT_EQ(app.reg(twidev::RegIdentify), 29u);
    EXPECT_EQ(eepromParameterStore.validSector, 1024);
    std::memset(app.page->data, 0, 16);
    app.request(3, 0, 0, 10, 0);
    EXPECT_EQ(app.pageBytes(3), Data);
}

// A raw write leaves the chip in its write cycle, during which it answers no
// control byte: register 7 right after it waits for the chip rather than
// take both sectors for empty and the image for gone.
TEST(TwiDevice, Register7RightAfterARawWriteFindsTheImage) {
    App app(twitest::withEeprom({}));
    const auto img = image(3, {{9, Param9}});
    std::copy(img.begin(), img.end(), app.page->data);
    app.request(5, 0, 0, 1024, uint16_t(img.size()));
    ASSERT_EQ(app.reg(twidev::RegStatus), 11u);
    EXPECT_EQ(app.reg(twidev::RegIdentify), 29u);
    EXPECT_EQ(eepromParameterStore.validSector, 1024);
    // A raw write elsewhere, then register 7 at once: the image stays loaded.
    std::copy(Data.begin(), Data.end(), app.page->data);
    app.request(5, 0, 0, 1500, 3);
    ASSERT_EQ(app.reg(twidev::RegStatus), 11u);
    EXPECT_EQ(app.reg(twidev::RegIdentify), 29u);
    EXPECT_EQ(twitest::currentImage(), img);
    app.request(3, 0, 0, 9, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 6u);
    EXPECT_EQ(app.pageBytes(4), Param9);
}

// The write count holds the bytes the chip took: none from a board without
// the chip, the first page from a chip that never ends its write cycle.
TEST(TwiDevice, AnEepromWriteCountsOnlyTheBytesWritten) {
    for (bool fitted : {false, true}) {
        SCOPED_TRACE(fitted ? "a chip that stays busy" : "no chip");
        App app(twitest::withEeprom({}, fitted));
        if (fitted) app.chip().writeCycle = sim::seconds(100);
        std::copy(Data.begin(), Data.end(), app.page->data);
        app.request(5, 0, 0, 0, 40);
        EXPECT_EQ(app.reg(twidev::RegStatus), 19u);
        EXPECT_EQ(app.reg(twidev::RegWriteCount), fitted ? 16u : 0u);
    }
}

// The page holds 4096 bytes, and a transfer of all of them is a legal one.
TEST(TwiDevice, ABusTransferOfAWholePageGoesThrough) {
    App app(boardWithImage());
    sim::TwiSlave slave(*app.sys.board().twiBus, 0x48, 2, 8192);
    for (size_t i = 0; i < slave.registers.size(); ++i) slave.registers[i] = uint8_t(i * 7 + (i >> 8) * 0x35);
    app.request(1, 0x48, 2, 0x0100, 4096);
    EXPECT_EQ(app.reg(twidev::RegStatus), 2u);
    EXPECT_EQ(app.reg(twidev::RegReadCount), 4096u);
    EXPECT_EQ(app.pageBytes(4096), std::vector<uint8_t>(slave.registers.begin() + 0x100, slave.registers.begin() + 0x1100));

    for (size_t i = 0; i < 4096; ++i) app.page->data[i] = uint8_t(~app.page->data[i]);
    app.request(4, 0x48, 2, 0x1000, 4096);
    EXPECT_EQ(app.reg(twidev::RegStatus), 9u);
    EXPECT_EQ(app.reg(twidev::RegWriteCount), 4096u);
    EXPECT_EQ(slave.written(), app.pageBytes(4096));
}

TEST(TwiDevice, Register11ReleasesBothLines) {
    App app(boardWithImage());
    sim::TwiSlave slave(*app.sys.board().twiBus, 0x48, 0);
    // A clock held past the stretch limit leaves SCL driven low.
    app.sys.board().twiBus->holdSclLow(3, sim::us(100));
    std::copy(Data.begin(), Data.end(), app.page->data);
    app.request(4, 0x48, 0, 0, 3);
    EXPECT_EQ(app.reg(twidev::RegStatus), 17u);
    app.sys.runFor(sim::us(200));
    EXPECT_EQ(app.reg(twidev::RegLines) & 0x20u, 0u) << "SCL still driven low";
    EXPECT_EQ(app.dev->writeRegister(twidev::RegInit, 0), Success);
    EXPECT_EQ(app.reg(twidev::RegLines), 0x30u);
}

TEST(TwiDevice, SclLowAtStartAndAtStopHaveTheirOwnStatus) {
    App app(boardWithImage());
    sim::TwiSlave slave(*app.sys.board().twiBus, 0x48, 0);
    app.sys.board().twiBus->holdSclLow(0, sim::ms(1));
    app.request(4, 0x48, 0, 0, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 15u);
    app.sys.runFor(sim::ms(2));
    app.sys.board().twiBus->holdSclLow(10, sim::ms(1));
    app.request(4, 0x48, 0, 0, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 16u);
    app.sys.runFor(sim::ms(2));
    app.sys.board().twiBus->holdSdaLow(10, -1);
    app.dev->writeRegister(twidev::RegInit, 0);
    app.request(4, 0x48, 0, 0, 0);
    EXPECT_EQ(app.reg(twidev::RegStatus), 27u) << "SDA held after the STOP";
}

TEST(TwiDevice, AStatusWriteLongerThanTheRequestIsCutToIt) {
    App app(boardWithImage());
    uint8_t* const page = twiDevice.buffer;
    uint8_t bytes[32];
    std::memset(bytes, 0xEE, sizeof bytes);
    TwiRequest r{};
    r.subAddress = 9;
    r.count = 0x0100;
    std::memcpy(bytes, &r, sizeof r);
    EXPECT_EQ(app.dev->writeStatus(3, bytes, sizeof bytes), Success);
    EXPECT_EQ(twiDevice.buffer, page) << "the page pointer is never taken from a request";
    EXPECT_EQ(app.reg(twidev::RegStatus), 6u);
    EXPECT_EQ(app.reg(twidev::RegReadCount), 0x0104u);
    EXPECT_EQ(app.pageBytes(4), Param9);
    // A shorter one overwrites only its own bytes.
    const uint8_t five[5] = {0, 0, 0x48, 0, 0x10};
    EXPECT_EQ(app.dev->writeStatus(7, five, sizeof five), Success);
    EXPECT_EQ(twiDevice.request.deviceAddress, 0x48);
    EXPECT_EQ(twiDevice.request.subAddress, 0x10u);
    EXPECT_EQ(twiDevice.request.count, 0x0100u) << "kept from the request before";
}

TEST(TwiDevice, ABoardWhoseDeviceFailsToRegisterKeepsItsDefaultsAndHasNoDevice) {
    host::Options o = boardWithImage();
    o.faults.registerIODeviceVector = AlreadyRegistered;
    host::System sys(o);
    ASSERT_TRUE(fixture::initializeBoard(sys));
    EXPECT_EQ(eepromParameterStore.currentBuffer, nullptr) << "the store never started";
    uint8_t data[15];
    uint8_t length = 0;
    int r = -1;
    sys.runStartupCode([&] { r = readNetParameter(9, data, &length); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(NetDevs[0].ipAddress, 0x0A000001u);
}

}  // namespace
