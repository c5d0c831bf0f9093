// The board as a whole: the address map (models and unmodelled ranges), the
// boot loader's state, the system controller's shared line.
#include <stdexcept>

#include "sim/models/aic.h"
#include "sim/models/pio.h"
#include "sim/models/dbgu.h"
#include "sim_test.h"

namespace {

using simtest::BoardTest;

class BoardMap : public BoardTest {};

struct RangeCase {
    const char* name;
    uint32_t address;
    const char* owner;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class UnmodelledRange : public BoardTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(UnmodelledRange, AccessIsAGuestError) {
    expectNoGuestErrors = false;
    const RangeCase& c = GetParam();
    EXPECT_STREQ(board.bus.ownerName(c.address), c.owner);
    rd(c.address);
    wr(c.address, 0x12345678);
    ASSERT_EQ(board.bus.guestErrors().size(), 2u);
    EXPECT_EQ(board.bus.guestErrors()[0].address, c.address);
    EXPECT_FALSE(board.bus.guestErrors()[0].write);
    EXPECT_TRUE(board.bus.guestErrors()[1].write);
    EXPECT_NE(board.bus.guestErrors()[1].what.find(c.owner), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnmodelledRange,
    ::testing::Values(RangeCase{"tc", 0xFFF7C000, "TC0-TC2"}, RangeCase{"twi", 0xFFF88000, "TWI"},
                      RangeCase{"mci0", 0xFFF80000, "MCI0"}, RangeCase{"ssc1", 0xFFF9C000, "SSC1"},
                      RangeCase{"emac", 0xFFFBC000, "EMAC"}, RangeCase{"udp", 0xFFF78000, "UDP (USB device)"},
                      RangeCase{"pwmc", 0xFFFB8000, "PWMC"}, RangeCase{"isi", 0xFFFC4000, "ISI"},
                      RangeCase{"twodge", 0xFFFC8000, "2DGE"}, RangeCase{"ac97", 0xFFFA0000, "AC97C"},
                      RangeCase{"sdramc0", 0xFFFFE200, "SDRAMC0"}, RangeCase{"ecc0", 0xFFFFE000, "ECC0"},
                      RangeCase{"gpbr", 0xFFFFFD60, "GPBR"}, RangeCase{"lcd", 0x0070083C, "LCDC"},
                      RangeCase{"usb_host", 0x00A00000, "UHP (USB host)"},
                      RangeCase{"ebi1_cs0", 0x704FFFFC, "EBI1 CS0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardMap, UnmappedAddressIsAGuestError) {
    expectNoGuestErrors = false;
    rd(0xFFFB0000);  // a hole between peripherals
    rd(0x44100000);  // just past the NAND window
    ASSERT_EQ(board.bus.guestErrors().size(), 2u);
    EXPECT_EQ(board.bus.guestErrors()[0].what, "read of unmapped address");
}

TEST_F(BoardMap, ModelsOwnTheirRanges) {
    struct Owner {
        uint32_t address;
        const char* name;
    };
    for (Owner o : {Owner{0xFFFFF000, "AIC"}, Owner{0xFFFFF200, "PIOA"}, Owner{0xFFFFFA00, "PIOE"},
                    Owner{0xFFFFFC00, "PMC"}, Owner{0xFFFA4000, "SPI0"}, Owner{0xFFFA8000, "SPI1"},
                    Owner{0xFFFFE400, "SMC0"}, Owner{0xFFFFEA00, "SMC1"}, Owner{0xFFFFED20, "MATRIX"},
                    Owner{0xFFFFEE00, "DBGU"}, Owner{0xFFFFFD00, "RSTC"}, Owner{0xFFFFFD10, "SHDWC"},
                    Owner{0xFFFFFD20, "RTT0"}, Owner{0xFFFFFD30, "PIT"}, Owner{0xFFFFFD40, "WDT"},
                    Owner{0xFFFFFD50, "RTT1"}, Owner{0x40000000, "NAND flash (EBI0 CS3)"},
                    Owner{0x440FFFFF, "NAND flash (EBI0 CS3)"}})
        EXPECT_STREQ(board.bus.ownerName(o.address), o.name) << std::hex << o.address;
}

TEST_F(BoardMap, SubWordAccessesSeeTheRegister) {
    EXPECT_EQ(board.bus.read8(0xFFFFEE40 + 1), 0x07u);  // DBGU_CIDR 0x019607A0, byte 1
    EXPECT_EQ(board.bus.read(0xFFFFEE42, 2), 0x0196u);
    board.bus.write8(0xFFFFEE1C, 'z');  // DBGU_THR
    EXPECT_EQ(board.console.text(), "z");
}

struct SdramCase {
    uint32_t mb;
    uint32_t absrUpper;
};
void PrintTo(const SdramCase& c, std::ostream* os) { *os << c.mb << " MB"; }

class SdramStrapping : public ::testing::TestWithParam<SdramCase> {};

TEST_P(SdramStrapping, UpperDataBusPins) {
    sim::BoardOptions o;
    o.sdramMB = GetParam().mb;
    sim::Board board(o);
    EXPECT_EQ(board.sdramBytes(), GetParam().mb * 1024u * 1024u);
    EXPECT_EQ(board.bus.read32(0xFFFFF878) & 0xFFFF0000, GetParam().absrUpper);  // PIOD_ABSR
    EXPECT_EQ(board.bus.read32(0xFFFFF808) & 0xFFFF0000, 0u);                    // PIOD_PSR: peripheral
    EXPECT_EQ(board.bus.read32(0xFFFFF878) & 0x0000FFFF, 0u);
    EXPECT_TRUE(board.bus.guestErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SdramStrapping,
                         ::testing::Values(SdramCase{64, 0x00000000}, SdramCase{32, 0xFFFF0000}));

TEST(SdramStrappingInvalid, OtherSizesAreRejected) {
    for (uint32_t mb : {0u, 16u, 48u, 128u}) {
        sim::BoardOptions o;
        o.sdramMB = mb;
        EXPECT_THROW(sim::Board{o}, std::invalid_argument) << mb;
    }
}

TEST_F(BoardMap, SystemLineIsTheOrOfTheSystemPeripherals) {
    wr(0xFFFFF000 + sim::Aic::IECR, 1u << 1);
    EXPECT_FALSE(board.irqAsserted());
    wr(0xFFFFEE08, 1u << 1);  // DBGU_IER TXRDY: always ready
    EXPECT_TRUE(board.systemInterrupt());
    wr(0xFFFFFC60, 1u << 3);  // PMC_IER MCKRDY: set too
    wr(0xFFFFEE0C, 1u << 1);
    EXPECT_TRUE(board.systemInterrupt()) << "the PMC still holds it";
    EXPECT_TRUE(board.irqAsserted());
    wr(0xFFFFFC64, 0xF0F);
    EXPECT_FALSE(board.systemInterrupt());
    EXPECT_FALSE(board.irqAsserted());
}

TEST_F(BoardMap, BootLoaderLeavesTheConsoleReady) {
    EXPECT_TRUE(board.dbgu->transmitterEnabled());
    EXPECT_EQ(rd(0xFFFFEE20), 54u) << "115200 Bd at 100 MHz";
    EXPECT_EQ(rd(0xFFFFEE14) & 0x202, 0x202u);  // TXRDY, TXEMPTY
}

TEST_F(BoardMap, PortLetters) {
    EXPECT_EQ(board.port('A').base(), 0xFFFFF200u);
    EXPECT_EQ(board.port('E').base(), 0xFFFFFA00u);
    EXPECT_THROW(board.port('F'), std::out_of_range);
}

}  // namespace
