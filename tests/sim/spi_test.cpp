// SPI0 and SPI1: enable, transfers with their timing, the slave hook,
// overrun, software reset, clock gating and the interrupt.
#include "sim/models/aic.h"
#include "sim/models/spi.h"
#include "sim/models/pmc.h"
#include "sim_test.h"

namespace {

using sim::Spi;
using simtest::BoardTest;

constexpr uint32_t SPI0 = 0xFFFA4000, SPI1 = 0xFFFA8000;
constexpr uint32_t PMC_PCER = 0xFFFFFC10, PMC_PCDR = 0xFFFFFC14;

class SpiTest : public BoardTest {
protected:
    // The firmware's SPI set-up: clock on, reset, master with no chip select,
    // CSR0 = MCK / 33 MHz dividers, enable.
    void setUp(uint32_t scbr = 3, uint32_t bitsField = 0) {
        wr(PMC_PCER, 1u << 14);
        wr(SPI0 + Spi::CR, Spi::CR_SWRST);
        wr(SPI0 + Spi::MR, 0x000F0011);
        wr(SPI0 + Spi::CSR0, (scbr << 8) | (bitsField << 4) | 0x2);
        wr(SPI0 + Spi::CR, Spi::CR_SPIEN);
    }
    void selectCs(unsigned cs) { wr(SPI0 + Spi::MR, 0x00000011 | ((0xFu & ~(1u << cs)) << 16)); }
};

TEST_F(SpiTest, ResetValues) {
    wr(PMC_PCER, 1u << 14);
    EXPECT_EQ(rd(SPI0 + Spi::SR), 0x000000F0u);
    EXPECT_EQ(rd(SPI0 + Spi::MR), 0u);
    EXPECT_EQ(rd(SPI0 + Spi::IMR), 0u);
    EXPECT_EQ(rd(SPI0 + Spi::CSR0), 0u);
    EXPECT_EQ(rd(SPI0 + Spi::RDR), 0u);
}

TEST_F(SpiTest, EnableSetsSpiensAndDisableClearsIt) {
    setUp();
    uint32_t sr = rd(SPI0 + Spi::SR);
    EXPECT_TRUE(sr & Spi::SPIENS);
    EXPECT_TRUE(sr & Spi::TDRE);
    EXPECT_TRUE(sr & Spi::TXEMPTY);
    wr(SPI0 + Spi::CR, Spi::CR_SPIDIS);
    EXPECT_FALSE(rd(SPI0 + Spi::SR) & Spi::SPIENS);
    EXPECT_FALSE(rd(SPI0 + Spi::SR) & Spi::TDRE);
}

struct TimingCase {
    const char* name;
    uint32_t scbr, bitsField;
    unsigned bits;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class SpiTiming : public SpiTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(SpiTiming, TransferTakesBitsTimesScbrMasterClocks) {
    const TimingCase& c = GetParam();
    setUp(c.scbr, c.bitsField);
    selectCs(0);
    wr(SPI0 + Spi::CSR0, (c.scbr << 8) | (c.bitsField << 4) | 0x2);
    sim::Time start = now();
    wr(SPI0 + Spi::TDR, 0xA5);
    EXPECT_FALSE(rd(SPI0 + Spi::SR) & Spi::TXEMPTY);
    sim::Time duration = sim::cyclesToTime(uint64_t(c.bits) * c.scbr, board.pmc->masterClockHz());
    advance(duration - 1);
    EXPECT_FALSE(rd(SPI0 + Spi::SR) & Spi::RDRF);
    advance(1);
    uint32_t sr = rd(SPI0 + Spi::SR);
    EXPECT_TRUE(sr & Spi::RDRF);
    EXPECT_TRUE(sr & Spi::TXEMPTY);
    ASSERT_EQ(board.spi0->transfers().size(), 1u);
    EXPECT_EQ(board.spi0->transfers()[0].end - start, duration);
    EXPECT_EQ(board.spi0->transfers()[0].bits, c.bits);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpiTiming,
                         ::testing::Values(TimingCase{"8_bits_scbr_3", 3, 0, 8}, TimingCase{"8_bits_scbr_108", 108, 0, 8},
                                           TimingCase{"12_bits_scbr_10", 10, 4, 12},
                                           TimingCase{"16_bits_scbr_1", 1, 8, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiTest, SlaveAnswersIntoRdr) {
    setUp();
    selectCs(2);
    wr(SPI0 + Spi::CSR0 + 8, (4u << 8) | 0x2);
    int seenCs = -2;
    board.spi0->slave = [&](int cs, uint16_t mosi, unsigned bits) {
        seenCs = cs;
        EXPECT_EQ(bits, 8u);
        return static_cast<uint16_t>(mosi ^ 0xFF);
    };
    wr(SPI0 + Spi::TDR, 0x3C);
    advance(sim::us(10));
    EXPECT_EQ(seenCs, 2);
    EXPECT_EQ(rd(SPI0 + Spi::RDR) & 0xFFFF, 0xC3u);
    EXPECT_FALSE(rd(SPI0 + Spi::SR) & Spi::RDRF) << "RDR read clears RDRF";
}

TEST_F(SpiTest, NoSlaveReadsZeroAndNoChipSelectReachesNoSlave) {
    setUp();
    bool called = false;
    board.spi0->slave = [&](int, uint16_t, unsigned) {
        called = true;
        return uint16_t(0x55);
    };
    wr(SPI0 + Spi::TDR, 0x12);  // PCS = 0xF: no chip select
    advance(sim::us(10));
    EXPECT_FALSE(called);
    EXPECT_EQ(rd(SPI0 + Spi::RDR) & 0xFFFF, 0u);
    EXPECT_EQ(board.spi0->transfers().at(0).cs, -1);
}

TEST_F(SpiTest, DoubleBufferedTransmitAndOverrun) {
    setUp(10);
    selectCs(0);
    wr(SPI0 + Spi::CSR0, (10u << 8) | 0x2);
    wr(SPI0 + Spi::TDR, 1);
    EXPECT_TRUE(rd(SPI0 + Spi::SR) & Spi::TDRE) << "the first word went to the shifter";
    wr(SPI0 + Spi::TDR, 2);
    EXPECT_FALSE(rd(SPI0 + Spi::SR) & Spi::TDRE);
    advance(sim::us(100));
    ASSERT_EQ(board.spi0->transfers().size(), 2u);
    EXPECT_EQ(board.spi0->transfers()[1].start, board.spi0->transfers()[0].end);
    uint32_t sr = rd(SPI0 + Spi::SR);
    EXPECT_TRUE(sr & Spi::OVRES) << "RDR was not read between the two";
    EXPECT_FALSE(rd(SPI0 + Spi::SR) & Spi::OVRES) << "SR read clears OVRES";
}

TEST_F(SpiTest, DelayBetweenConsecutiveTransfers) {
    setUp();
    selectCs(0);
    wr(SPI0 + Spi::CSR0, (40u << 24) | (3u << 8) | 0x2);  // DLYBCT 40
    wr(SPI0 + Spi::TDR, 1);
    wr(SPI0 + Spi::TDR, 2);
    advance(sim::us(100));
    ASSERT_EQ(board.spi0->transfers().size(), 2u);
    uint32_t mck = board.pmc->masterClockHz();
    EXPECT_EQ(board.spi0->transfers()[1].start - board.spi0->transfers()[0].end, sim::cyclesToTime(32 * 40, mck));
}

TEST_F(SpiTest, SoftwareResetRestoresResetValues) {
    setUp();
    wr(SPI0 + Spi::IER, Spi::RDRF);
    wr(SPI0 + Spi::CR, Spi::CR_SWRST);
    EXPECT_EQ(rd(SPI0 + Spi::SR), 0x000000F0u);
    EXPECT_EQ(rd(SPI0 + Spi::MR), 0u);
    EXPECT_EQ(rd(SPI0 + Spi::CSR0), 0u);
    EXPECT_EQ(rd(SPI0 + Spi::IMR), 0u);
}

TEST_F(SpiTest, WithoutItsClockTheSpiDoesNothing) {
    // The boot-jumper device disables SPI1 without turning its clock on.
    wr(SPI1 + Spi::CR, Spi::CR_SPIDIS);
    wr(SPI1 + Spi::CR, Spi::CR_SPIEN);
    EXPECT_FALSE(board.spi1->enabled());
    EXPECT_EQ(board.spi1->ignoredWrites(), 2u);
    setUp();
    wr(PMC_PCDR, 1u << 14);
    wr(SPI0 + Spi::TDR, 0x11);
    advance(sim::us(10));
    EXPECT_TRUE(board.spi0->transfers().empty());
}

TEST_F(SpiTest, TdrWhileDisabledIsDropped) {
    wr(PMC_PCER, 1u << 14);
    wr(SPI0 + Spi::MR, 0x00000011);
    wr(SPI0 + Spi::TDR, 0x11);
    advance(sim::us(10));
    EXPECT_TRUE(board.spi0->transfers().empty());
    EXPECT_EQ(board.spi0->ignoredWrites(), 1u);
}

TEST_F(SpiTest, InterruptOnAicSource14) {
    setUp();
    wr(0xFFFFF000 + sim::Aic::IECR, 1u << 14);
    wr(SPI0 + Spi::IER, Spi::RDRF);
    EXPECT_FALSE(board.irqAsserted());
    wr(SPI0 + Spi::TDR, 0x11);
    advance(sim::us(10));
    EXPECT_TRUE(board.irqAsserted());
    rd(SPI0 + Spi::RDR);
    EXPECT_FALSE(board.irqAsserted());
}

TEST_F(SpiTest, ForbiddenScbrAndPdcAreGuestErrors) {
    expectNoGuestErrors = false;
    setUp(0);
    selectCs(0);
    wr(SPI0 + Spi::TDR, 0x11);
    EXPECT_NE(guestErrors().find("SCBR 0"), std::string::npos) << guestErrors();
    board.bus.clearGuestErrors();
    rd(SPI0 + 0x100);
    EXPECT_NE(guestErrors().find("PDC"), std::string::npos);
}

}  // namespace
