// The USART model with its PDC, the DMX line and the transceiver, on a bare
// board (no firmware): what the driver relies on, seen from the registers.
#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"
#include "sim/models/usart.h"

namespace {

using sim::Usart;

class UsartModel : public ::testing::Test {
protected:
    void SetUp() override {
        bus().write32(0xFFFFFC10, 1u << 8);  // USART1's clock
        bus().write32(0xFFFFF800 + 0x70, 0x3);  // PD0, PD1 to peripheral A
        bus().write32(0xFFFFF800 + 0x04, 0x3);
        reg(Usart::BRGR, 25);  // 250000 bit/s at 100 MHz
        reg(Usart::MR, 0x8C1);
        reg(Usart::CR, Usart::RXEN);
    }
    sim::Bus& bus() { return board.bus; }
    void reg(uint32_t offset, uint32_t v) { bus().write32(sim::addr::USART1 + offset, v); }
    uint32_t get(uint32_t offset) { return bus().read32(sim::addr::USART1 + offset); }
    void run(sim::Time t) { board.clock.advance(t); }
    void idle() { board.clock.advanceTo(controller.idleAt() + sim::us(100)); }

    sim::Board board;
    sim::DmxLine line{board.clock};
    sim::DmxTransceiver transceiver{board.pins, line, sim::dmxWiringOfUsart(1)};
    sim::DmxController controller{board.clock, line};
};

TEST_F(UsartModel, BreakIsReceivedAsAZeroCharacterWithRxbrkAtBothEnds) {
    reg(Usart::RPR, 0x20000000);
    reg(Usart::RCR, 4);
    reg(Usart::PTCR, Usart::RXTEN);
    board.bus.write8(0x20000000, 0xEE);
    controller.sendBreak(sim::us(100), sim::us(12));
    run(sim::us(37));
    EXPECT_FALSE(get(Usart::CSR) & Usart::RXBRK);
    run(sim::us(2));  // the stop bit's middle: 9.5 bits after the fall
    EXPECT_TRUE(get(Usart::CSR) & Usart::RXBRK);
    EXPECT_FALSE(get(Usart::CSR) & Usart::FRAME) << "FRAME stays low for a break";
    EXPECT_EQ(board.bus.peek(0x20000000, 1), 0u) << "the PDC stored the break's 0x00";
    EXPECT_EQ(get(Usart::RCR), 3u);
    reg(Usart::CR, Usart::RSTSTA);
    EXPECT_FALSE(get(Usart::CSR) & Usart::RXBRK);
    run(sim::us(62));  // 101 us: the line is back high for 2/16 of a bit
    EXPECT_TRUE(get(Usart::CSR) & Usart::RXBRK);
    EXPECT_EQ(get(Usart::RCR), 3u) << "one character for the whole break";
    EXPECT_EQ(board.usart[1]->counts().breaks, 1u);

    // Without the PDC the character waits in RHR.
    reg(Usart::PTCR, Usart::RXTDIS);
    controller.sendBreak(sim::us(100), sim::us(12));
    run(sim::us(50));
    EXPECT_TRUE(get(Usart::CSR) & Usart::RXRDY);
    EXPECT_EQ(get(Usart::RHR), 0u);
    EXPECT_FALSE(get(Usart::CSR) & Usart::RXRDY);
}

TEST_F(UsartModel, PdcFillsTwoStagesAndFlagsEachEnd) {
    reg(Usart::RPR, 0x20000000);
    reg(Usart::RNPR, 0x20000002);
    reg(Usart::RCR, 2);
    reg(Usart::RNCR, 3);
    reg(Usart::PTCR, Usart::RXTEN);
    EXPECT_FALSE(get(Usart::CSR) & (Usart::ENDRX | Usart::RXBUFF));
    sim::DmxPacket p;
    p.breakLength = 0;
    p.bytes = {1, 2, 3};
    controller.send(p);
    idle();
    EXPECT_EQ(get(Usart::CSR) & (Usart::ENDRX | Usart::RXBUFF), Usart::ENDRX) << "first stage done, second running";
    EXPECT_EQ(get(Usart::RCR), 2u);
    EXPECT_EQ(get(Usart::RNCR), 0u);
    p.bytes = {4, 5, 6};
    controller.send(p);
    idle();
    EXPECT_EQ(get(Usart::CSR) & (Usart::ENDRX | Usart::RXBUFF), Usart::ENDRX | Usart::RXBUFF);
    EXPECT_TRUE(get(Usart::CSR) & Usart::RXRDY) << "the sixth byte waits in RHR";
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(board.bus.peek(0x20000000 + i, 1), i + 1);
    reg(Usart::RCR, 2);
    EXPECT_FALSE(get(Usart::CSR) & Usart::ENDRX) << "writing the counter clears ENDRX";
    EXPECT_EQ(board.bus.peek(0x20000005, 1), 6u) << "and the waiting byte is taken at once";
    EXPECT_EQ(get(Usart::RCR), 1u);
}

TEST_F(UsartModel, FramingOverrunAndRststa) {
    sim::DmxPacket p;
    p.breakLength = 0;
    p.bytes = {0x55, 0x66};
    p.framingErrorAt = 1;
    controller.send(p);
    idle();
    uint32_t csr = get(Usart::CSR);
    EXPECT_TRUE(csr & Usart::FRAME);
    EXPECT_TRUE(csr & Usart::OVRE) << "nothing read the first byte";
    EXPECT_EQ(board.usart[1]->counts().framingErrors, 1u);
    reg(Usart::CR, Usart::RSTSTA);
    EXPECT_FALSE(get(Usart::CSR) & (Usart::FRAME | Usart::OVRE));
    EXPECT_TRUE(get(Usart::CSR) & Usart::RXRDY) << "RSTSTA leaves the character";
}

TEST_F(UsartModel, TimeoutWaitsAfterStttoForACharacter) {
    reg(Usart::RTOR, 22);
    reg(Usart::CR, Usart::STTTO);
    run(sim::ms(1));
    EXPECT_FALSE(get(Usart::CSR) & Usart::TIMEOUT) << "not armed before a character";
    sim::DmxPacket p;
    p.breakLength = 0;
    p.bytes = {1};
    controller.send(p);
    idle();
    EXPECT_TRUE(get(Usart::CSR) & Usart::TIMEOUT);
    reg(Usart::CR, Usart::STTTO);
    EXPECT_FALSE(get(Usart::CSR) & Usart::TIMEOUT);
}

// Two characters `gap` bit periods apart, RTOR 22: the counter is loaded at
// each character's end (the middle of its stop bit), never at a start bit.
struct ReloadCase {
    unsigned gapBits;
    bool secondReloads;  // its end comes within 22 bits of the first's
};
void PrintTo(const ReloadCase& c, std::ostream* os) { *os << "gap of " << c.gapBits << " bits"; }

class TimeoutReload : public UsartModel, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(TimeoutReload, CountsFromTheLastCharactersEnd) {
    const ReloadCase& c = GetParam();
    const sim::Time bit = board.usart[1]->bitPeriod();
    reg(Usart::RTOR, 22);
    reg(Usart::CR, Usart::STTTO);
    sim::DmxPacket p;
    p.breakLength = 0;
    p.markAfterBreak = 0;
    p.bytes = {1, 2};
    p.interSlotGap = controller.bitPeriod() * c.gapBits;
    const sim::Time first = controller.send(p);
    const sim::Time second = first + controller.bitPeriod() * (11 + c.gapBits);
    // A character ends 9.5 of the receiver's bits after its start bit falls.
    const sim::Time expected = (c.secondReloads ? second : first) + bit * 19 / 2 + bit * 22;
    board.clock.advanceTo(expected - sim::us(1));
    EXPECT_FALSE(get(Usart::CSR) & Usart::TIMEOUT);
    board.clock.advanceTo(expected + sim::us(1));
    EXPECT_TRUE(get(Usart::CSR) & Usart::TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeoutReload,
                         ::testing::Values(ReloadCase{0, true}, ReloadCase{10, true},
                                           // Its start bit falls in time, its end too late.
                                           ReloadCase{12, false}, ReloadCase{30, false}),
                         [](const auto& info) { return "gap_" + std::to_string(info.param.gapBits); });

TEST_F(UsartModel, WithoutItsClockTheUsartIgnoresWritesAndHearsNothing) {
    bus().write32(0xFFFFFC14, 1u << 8);  // PMC_PCDR
    reg(Usart::IER, Usart::RXRDY);
    EXPECT_EQ(get(Usart::IMR), 0u);
    EXPECT_GT(board.usart[1]->counts().ignoredWrites, 0u);
}

TEST_F(UsartModel, TransmitterSendsBitsWithTheTimeGuardOnTxd) {
    reg(Usart::TTGR, 2);
    reg(Usart::CR, Usart::TXEN);
    EXPECT_EQ(get(Usart::CSR) & (Usart::TXRDY | Usart::TXEMPTY), Usart::TXRDY | Usart::TXEMPTY);
    board.pins.startCapture({sim::pin('D', 0)});
    sim::Time t0 = board.clock.now();
    reg(Usart::THR, 0x01);
    EXPECT_FALSE(get(Usart::CSR) & Usart::TXEMPTY);
    run(sim::us(40));  // start, 8 data bits, 1 stop bit: 40 us
    EXPECT_FALSE(get(Usart::CSR) & Usart::TXEMPTY) << "the time guard is part of the character";
    run(sim::us(8));
    EXPECT_TRUE(get(Usart::CSR) & Usart::TXEMPTY);
    auto changes = board.pins.stopCapture();
    ASSERT_GE(changes.size(), 3u);
    // The board's master clock is 100.02 MHz: a bit lasts 3.999 us.
    EXPECT_EQ(changes[0].time - t0, 0u);  // start bit
    EXPECT_FALSE(changes[0].level);
    EXPECT_NEAR(double(changes[1].time - changes[0].time), double(sim::us(4)), double(sim::ns(5))) << "bit 0 is 1";
    EXPECT_NEAR(double(changes[2].time - changes[1].time), double(sim::us(4)), double(sim::ns(5))) << "bit 1 is 0";
}

// The firmware stream: divisor 50 (8 us bits at the board's 100.02 MHz), 1
// stop bit, characters back to back; RXBUFF the only interrupt source. A
// spoilt byte (its stop bit read low) and a break in the stream raise their
// flags but no interrupt; both go into the buffer as the USART receives them
// (the break as its character 0x00). Only the full buffer interrupts.
TEST_F(UsartModel, FirmwareStreamAtOneStopBitInterruptsOnlyWhenTheBufferIsFull) {
    reg(Usart::BRGR, 50);
    reg(Usart::IDR, 0xFFFFFFFF);
    reg(Usart::IER, Usart::RXBUFF);
    reg(Usart::RPR, 0x20000000);
    reg(Usart::RCR, 7);
    reg(Usart::PTCR, Usart::RXTEN);
    EXPECT_NEAR(double(board.usart[1]->bitPeriod()), double(sim::us(8)), double(sim::ns(2)));
    sim::DmxPacket stream = sim::DmxUpload::stream({0x11, 0x22});
    controller.send(stream);
    controller.sendBreak(sim::us(200), sim::us(20));  // longer than a character at the firmware rate
    stream.bytes = {0x33, 0x44, 0x55};
    stream.glitches.push_back({1, sim::us(74), sim::us(4), false});  // across the stop bit's middle
    controller.send(stream);
    stream.glitches.clear();
    idle();
    EXPECT_TRUE(get(Usart::CSR) & Usart::FRAME);
    EXPECT_TRUE(get(Usart::CSR) & Usart::RXBRK);
    EXPECT_FALSE(board.usart[1]->irq.level()) << "six bytes of seven, whatever the flags";
    EXPECT_EQ(get(Usart::RCR), 1u);
    const uint8_t expected[] = {0x11, 0x22, 0x00, 0x33, 0x44, 0x55};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(board.bus.peek(0x20000000 + i, 1), expected[i]) << i;
    stream.bytes = {0x66};
    controller.send(stream);
    idle();
    EXPECT_TRUE(board.usart[1]->irq.level());
    EXPECT_EQ(board.usart[1]->counts().overruns, 0u);
}

TEST(DmxLine, DriverEnableDecidesWhoDrivesAndTheCaptureExportsAsVcd) {
    sim::Board board;
    sim::DmxLine line(board.clock);
    sim::DmxTransceiver transceiver(board.pins, line, sim::dmxWiringOfUsart(2));
    line.startCapture();
    // PD2 (TXD) low from the PIO: nothing reaches the line while PD5 is low.
    board.bus.write32(0xFFFFF800 + 0x34, 0x24);  // CODR PD2, PD5
    board.bus.write32(0xFFFFF800 + 0x10, 0x24);  // OER
    EXPECT_TRUE(line.level());
    EXPECT_FALSE(line.driving(sim::DmxLine::End::Port));
    board.clock.advance(sim::us(5));
    board.bus.write32(0xFFFFF800 + 0x30, 0x20);  // PD5 high: the driver is on
    EXPECT_FALSE(line.level());
    EXPECT_FALSE(board.pins.level(sim::pin('D', 3))) << "its own receiver hears it";
    sim::DmxController controller(board.clock, line);
    EXPECT_EQ(line.contentions(), 1u) << "a controller holding mark fights the low driver";
    std::string vcd = line.vcd();
    EXPECT_NE(vcd.find("$var wire 1 l line $end"), std::string::npos);
    EXPECT_NE(vcd.find("#5000\n0l\n"), std::string::npos) << vcd;
    // The dump ends where the capture stopped, so a decoder sees the last level's length.
    board.clock.advance(sim::us(10));
    line.stopCapture();
    board.clock.advance(sim::us(10));
    vcd = line.vcd();
    EXPECT_EQ(vcd.substr(vcd.size() - 7), "#15000\n") << vcd;
}

}  // namespace
