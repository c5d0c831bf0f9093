// Firmware uploads over the DMX line: the header's label, the switch to the
// firmware rate, blocks to the application, the flush, the end of an upload
// and what goes wrong on the line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dmx/fw_fixture.h"

namespace dmxtest {
namespace {

using sim::DmxUpload;
using Fault = sim::DmxUpload::Fault;

constexpr Value FirmwareDivisor = 50;  // 2000000 sampling at a 100 MHz master clock: 125000 bit/s
constexpr Value DmxDivisor = 25;

class Firmware : public FirmwareFixture {};

// ---- the header --------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> header;
    bool accepted;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

std::vector<HeaderCase> headerCases() {
    std::vector<HeaderCase> cases = {
        {"label, zero, tail of zeros", DmxUpload::header("ZKLPROF", 0, 0x00), true},
        {"label, zero, tail of 0xFF", DmxUpload::header("ZKLPROF", 0, 0xFF), true},
        {"label, zero, tail of letters", DmxUpload::header("ZKLPROF", 0, 'A'), true},
        {"label without its zero", DmxUpload::header("ZKLPROF", 'X', 0), false},
        {"label followed by 0x01", DmxUpload::header("ZKLPROF", 1, 0), false},
    };
    static const std::string names[] = {"character 1", "character 2", "character 3", "character 4",
                                        "character 5", "character 6", "character 7"};
    for (size_t i = 0; i < 7; ++i) {
        std::string label = "ZKLPROF";
        label[i] = char(label[i] ^ 0x20);  // the other case of the same letter
        cases.push_back({names[i].c_str(), DmxUpload::header(label), false});
    }
    return cases;
}

class FirmwareHeader : public FirmwareFixture, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FirmwareHeader, LabelAndTerminatorDecideBytes9To16DoNot) {
    const HeaderCase& c = GetParam();
    arm();
    DmxUpload u;
    u.headerBytes = c.header;
    sendUpload(u);
    EXPECT_EQ(reg(8), 0u) << "a header is never counted as an error";
    if (c.accepted) {
        EXPECT_EQ(status().event, DmxEventUploadAccepted);
        EXPECT_TRUE(dev->notificationPending());
        EXPECT_EQ(reg(17), 0u);
        EXPECT_EQ(status().mode, DmxModeFirmware);
        EXPECT_EQ(status().phase, DmxPhaseFirmwareBlock);
        EXPECT_EQ(usart().brgr(), FirmwareDivisor);
        EXPECT_EQ(usart().mr(), 0x8C1u) << "8 data bits, no parity, 1 stop bit";
        EXPECT_EQ(usart().imr(), sim::Usart::RXBUFF) << "the block is the only interrupt";
        return;
    }
    EXPECT_EQ(status().event, DmxEventNone);
    EXPECT_FALSE(dev->notificationPending());
    EXPECT_EQ(status().mode, DmxModeDmx);
    EXPECT_EQ(status().phase, DmxPhaseIdle);
    EXPECT_EQ(usart().brgr(), DmxDivisor) << "the USART was never switched";
    // DMX from the next break on; the header left no established length.
    play({frame(512), frame(512), frame(512)});
    closeWithBreak();
    EXPECT_EQ(counters().dmxFrames, 2u);
    EXPECT_EQ(reg(8), 1u) << "only the first frame, rejected for its new length";
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareHeader, ::testing::ValuesIn(headerCases()));

// A break or a line error before the 17th byte is in abandons the upload,
// and DMX goes on from the next break. After the header stage (bytes 0 to
// 15) the upload counts one error, also when the spoilt byte or the break's
// own character 0x00 is the 17th; a break that abandons it is that next
// break, whose end is not taken for the start of another. Inside the header
// stage the packet is spoilt as any packet is.
struct HeaderFaultCase {
    const char* name;
    Fault fault;
    size_t faultAt;
    Value errors;
    Value mode;  // after the fault
};
void PrintTo(const HeaderFaultCase& c, std::ostream* os) { *os << c.name; }

class FirmwareHeaderFault : public FirmwareFixture, public ::testing::WithParamInterface<HeaderFaultCase> {};

TEST_P(FirmwareHeaderFault, BreakOrLineErrorBeforeTheHeaderIsInAbandonsIt) {
    const HeaderFaultCase& c = GetParam();
    arm();
    DmxUpload u;
    u.headerBytes = DmxUpload::header("ZKLPROF", 0, 0x55);  // a spoilt tail byte is no break
    u.fault = c.fault;
    u.faultAt = c.faultAt;
    sendUpload(u);
    EXPECT_EQ(status().mode, c.mode);
    EXPECT_EQ(status().event, DmxEventNone);
    EXPECT_FALSE(dev->notificationPending());
    EXPECT_EQ(reg(8), c.errors);
    EXPECT_EQ(usart().brgr(), DmxDivisor);
    play({frame(512), frame(512), frame(512)});
    closeWithBreak();
    EXPECT_EQ(counters().dmxFrames, 2u) << "a new length: the first frame is rejected";
    EXPECT_EQ(reg(8), 1u) << "and nothing else lost";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareHeaderFault,
    ::testing::Values(HeaderFaultCase{"break after 16 bytes", Fault::BreakInHeader, 16, 1, DmxModeDmx},
                      HeaderFaultCase{"framing error on byte 16, the last", Fault::LineErrorInHeader, 16, 1,
                                      DmxModeResync},
                      HeaderFaultCase{"framing error on byte 5, in the header stage", Fault::LineErrorInHeader, 5,
                                      2, DmxModeResync},
                      HeaderFaultCase{"break after 5 bytes, in the header stage", Fault::BreakInHeader, 5, 1,
                                      DmxModeDmx}));

TEST_F(Firmware, FlushBeforeTheHeaderIsInLeavesTheHeaderStageAlone) {
    arm();
    DmxUpload u;
    u.headerBytes = DmxUpload::header("ZKLPROX");
    controller->sendUpload(u);
    while (status().phase != DmxPhaseFirmwareHeader) sys.runFor(sim::us(5));
    write(18, 0);
    EXPECT_FALSE(dev->notificationPending());
    EXPECT_EQ(status().phase, DmxPhaseFirmwareHeader);
    sys.runUntil(controller->idleAt());
    EXPECT_EQ(status().mode, DmxModeDmx) << "the label is still checked";
    EXPECT_EQ(usart().brgr(), DmxDivisor);
}

// ---- blocks and the flush ------------------------------------------------

TEST_F(Firmware, FlushWithNothingReceivedHandsOverAnEmptyBlock) {
    arm();
    sendUpload(DmxUpload{});
    ASSERT_EQ(status().event, DmxEventUploadAccepted);
    ASSERT_TRUE(dev->wait(0));
    std::fill(page->data, page->data + 512, 0xA5);
    write(18, 0);
    EXPECT_EQ(status().event, DmxEventFirmwareLastBlock);
    EXPECT_TRUE(dev->notificationPending());
    EXPECT_EQ(reg(17), 0u);
    EXPECT_EQ(page->data[0], 0xA5) << "nothing copied";
}

TEST_F(Firmware, FlushAfter123BytesThenAFreshBlock) {
    arm();
    const auto image = testImage(123 + 500);
    DmxUpload u;
    u.image.assign(image.begin(), image.begin() + 123);
    sendUpload(u);
    sys.runUntil(controller->idleAt() + sim::ms(1));
    write(18, 0);
    EXPECT_EQ(status().event, DmxEventFirmwareLastBlock);
    EXPECT_EQ(reg(17), 123u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 123, page->data));
    EXPECT_EQ(status().phase, DmxPhaseFirmwareBlock);
    (void)dev->wait(0);

    controller->send(DmxUpload::stream({image.begin() + 123, image.end()}));
    sys.runUntil(controller->idleAt() + sim::ms(1));
    EXPECT_EQ(status().event, DmxEventFirmwareBlock);
    EXPECT_EQ(reg(17), 500u);
    EXPECT_TRUE(std::equal(image.begin() + 123, image.end(), page->data));
}

// The flush stops the PDC before it reads the count: a byte that completes
// at any point of the flush goes into one block or the next, never lost.
TEST_F(Firmware, FlushRacingAByteLosesNothing) {
    arm();
    constexpr size_t Bytes = 40;
    const auto image = testImage(Bytes);
    DmxUpload u;
    u.image = image;
    const sim::Time start = sendUpload(u);
    ASSERT_EQ(status().event, DmxEventUploadAccepted);
    // The receiver takes byte i at the middle of its stop bit, timed from its
    // start bit's edge.
    const sim::Time sent = controller->duration(DmxUpload::stream({0}));
    const sim::Time rxBit = usart().bitPeriod();
    Taken t;
    for (size_t i = 0; i < Bytes; ++i) {
        const sim::Time taken = start + sent * i + rxBit * 9 + rxBit / 2;
        sys.runUntil(taken - sim::ns(20) * i);  // one register access earlier each time
        write(18, 0);
        takeBlocks(sys, *dev, *page, sys.now() + sim::us(1), &t);
    }
    sys.runUntil(controller->idleAt() + sim::ms(1));
    write(18, 0);
    takeBlocks(sys, *dev, *page, sys.now() + sim::us(1), &t);
    EXPECT_EQ(firstDifference(t.bytes, image), "");
    EXPECT_EQ(usart().counts().overruns, 0u);
}

TEST_F(Firmware, EachBlockIsFlushedFromTheCacheBeforeItIsCopied) {
    arm();
    DmxUpload u;
    u.image = testImage(500);
    sendUpload(u);
    size_t before = sys.flushes().size();
    sys.runUntil(controller->idleAt() + sim::ms(1));
    ASSERT_EQ(sys.flushes().size() - before, 1u);
    EXPECT_EQ(sys.flushes()[before].length, 500u);
}

// ---- whole images ------------------------------------------------------

struct UploadCase {
    const char* name;
    unsigned usart;  // 1: DmxDev1, 2: DmxDev2
    size_t length;
    Fault fault;
    size_t faultAt;
};
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class FirmwareUpload : public FirmwareFixture, public ::testing::WithParamInterface<UploadCase> {
protected:
    void SetUp() override {
        FirmwareFixture::SetUp();
        if (GetParam().usart != 1) attach(GetParam().usart);
    }
};

TEST_P(FirmwareUpload, ArrivesAsTheLineCarriedIt) {
    const UploadCase& c = GetParam();
    arm();
    DmxUpload u;
    u.image = testImage(c.length, unsigned(c.length));
    u.fault = c.fault;
    u.faultAt = c.faultAt;
    std::vector<uint8_t> expected = u.image;
    if (c.fault == Fault::StreamStops) expected.resize(c.faultAt);
    if (c.fault == Fault::ByteLost) expected.erase(expected.begin() + long(c.faultAt));
    sendUpload(u);
    const uint64_t blocksBefore = interrupts();
    Taken t = takeUpload();
    EXPECT_EQ(t.uploadsAccepted, 1u);
    EXPECT_EQ(t.lastBlocks, 1u);
    ASSERT_EQ(firstDifference(t.bytes, expected), "");
    EXPECT_EQ(t.lengths.size(), expected.size() / 500 + 1);
    EXPECT_EQ(t.lengths.back(), expected.size() % 500);
    EXPECT_EQ(interrupts() - blocksBefore, expected.size() / 500)
        << "one interrupt per block";
    // The application ends the upload; DMX comes back at 250000 bit/s.
    write(3, 3);
    EXPECT_EQ(usart().brgr(), DmxDivisor);
    play({frame(512), frame(512), frame(512)});
    closeWithBreak();
    EXPECT_EQ(counters().dmxFrames, 2u) << "the established length is 0: the first frame is rejected";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareUpload,
    ::testing::Values(UploadCase{"DmxDev1 300001 bytes", 1, 300001, Fault::None, 0},
                      UploadCase{"DmxDev2 300001 bytes", 2, 300001, Fault::None, 0},
                      UploadCase{"stream stopping after 2345 of 5000 bytes", 1, 5000, Fault::StreamStops, 2345},
                      UploadCase{"byte 777 of 3000 lost", 1, 3000, Fault::ByteLost, 777}));

// No flow control: the application sleeps 85 ms after taking block 2, past
// the arrival of block 3 (40 ms later) and of block 4 (80 ms later), which
// replaces block 3 in the page before it is read: block 3 (bytes 1500 to
// 1999) is lost, and the application's next read finds block 4.
TEST_F(Firmware, LateApplicationLosesTheBlockThatArrivedWhileItSlept) {
    arm();
    DmxUpload u;
    u.image = testImage(10 * 500 + 10);
    sendUpload(u);
    const auto& image = u.image;
    Taken t = takeUpload([&](size_t n) {
        if (n == 2) sys.runFor(sim::ms(85));
    });
    std::vector<uint8_t> expected(image.begin(), image.begin() + 1500);
    expected.insert(expected.end(), image.begin() + 2000, image.end());
    EXPECT_EQ(firstDifference(t.bytes, expected), "");
    EXPECT_EQ(t.lengths.size(), 10u) << "ten blocks and the flushed one, less the lost one";
}

// ---- commands and the other port during an upload ------------------------

TEST_F(Firmware, StopCommandHaltsTheUsartAndLeavesMode8) {
    arm();
    DmxUpload u;
    u.image = testImage(2000);
    const sim::Time start = sendUpload(u);
    sys.runUntil(start + sim::ms(50));  // block 1 is in, block 2 under way
    Taken t;
    takeBlocks(sys, *dev, *page, sys.now() + sim::us(1), &t);
    write(3, 1);
    EXPECT_EQ(status().mode, DmxModeFirmware);
    EXPECT_FALSE(usart().receiverEnabled());
    sys.runUntil(controller->idleAt() + sim::ms(1));
    write(18, 0);  // the bytes before the stop
    takeBlocks(sys, *dev, *page, sys.now() + sim::us(1), &t);
    ASSERT_EQ(t.lengths.size(), 2u);
    EXPECT_EQ(t.lengths[0], 500u);
    EXPECT_GT(t.lengths[1], 0u);
    EXPECT_LT(t.lengths[1], 500u);
    EXPECT_TRUE(std::equal(t.bytes.begin(), t.bytes.end(), u.image.begin()));
    write(3, 3);
    EXPECT_EQ(status().mode, DmxModeDmx);
    play({frame(512), frame(512), frame(512)});
    closeWithBreak();
    EXPECT_EQ(counters().dmxFrames, 2u);
}

// Command 7 checks only ackTimerSent: during an upload it sends the page's
// response, which switches the USART to the transmitter and ends the upload.
TEST_F(Firmware, CommandSevenDuringAnUploadSendsTheResponseAndEndsIt) {
    arm();
    DmxUpload u;
    u.image = testImage(1000);
    const sim::Time start = sendUpload(u);
    sys.runUntil(start + sim::ms(10));
    page->data[0x400] = 0xCC;
    page->data[0x402] = 24;
    write(3, 7);
    EXPECT_EQ(status().mode, DmxModeTransmit);
    EXPECT_EQ(status().event, DmxEventResponseSending);
    EXPECT_EQ(usart().brgr(), DmxDivisor);
    sys.runUntil(controller->idleAt() + sim::ms(5));
    EXPECT_NE(status().mode, DmxModeFirmware);
    EXPECT_GT(usart().counts().sent, 0u);
}

// Port 2 receives DMX at the fastest refresh while port 1 takes an upload;
// every frame is delivered.
TEST_F(Firmware, OtherPortKeepsReceivingDmxDuringAnUpload) {
    arm();
    sim::DmxLine line2{sys.board().clock};
    sim::DmxTransceiver transceiver2{sys.board().pins, line2, sim::dmxWiringOfUsart(2)};
    sim::DmxController controller2{sys.board().clock, line2};
    auto dev2 = sys.procureDevice("DmxDev2", sys.options().resourcePassword);
    ASSERT_TRUE(dev2);
    for (auto [r, v] : {std::pair<Value, Value>{7, 1}, {11, 2}, {10, 3}, {3, 3}}) dev2->writeRegister(r, v);

    DmxUpload u;
    u.image = testImage(20 * 500 + 99);
    controller->sendUpload(u);
    size_t frames = 0;
    while (controller2.idleAt() < controller->idleAt()) {
        controller2.send(frame(512, uint8_t(frames)));
        ++frames;
    }
    controller2.sendBreak();
    Taken t = takeUpload();
    sys.runUntil(controller2.idleAt() + sim::ms(1));
    EXPECT_EQ(firstDifference(t.bytes, u.image), "");
    DmxPortCounters c2{};
    dev2->readStatus(2, &c2, sizeof c2);
    EXPECT_EQ(c2.dmxFrames, frames - 1) << "all but the first, rejected for its new length";
    Value errors = 0;
    dev2->readRegister(8, &errors);
    EXPECT_EQ(errors, 1u);
}

}  // namespace
}  // namespace dmxtest
