// The board tables that differ per image: the flash ranges handed to the flash
// file system (one range fewer in the factory image), the pin set-up run with
// each query, and the image's own link-time table.
#include <gtest/gtest.h>

#include <string>

#include "bsp/board.h"
#include "hw/at91sam9263.h"
#include "platform/host/flashfs.h"
#include "platform/host/system.h"
#include "support/board_fixture.h"

using namespace at91;

namespace {

#if defined(FW_IMAGE_FACTORY)
constexpr Value ExpectedRanges = 1;
#else
constexpr Value ExpectedRanges = 2;
#endif

TEST(FlashRanges, DeclareTheImagesRangesOfTheNandChip) {
    host::System sys;
    fixture::reset(sys);
    Value count = 0;
    const FlashDeviceRange* ranges = nullptr;
    ASSERT_TRUE(sys.runStartupCode([&] { ranges = User_GetFlashDeviceRanges(&count); }));
    ASSERT_EQ(count, ExpectedRanges) << FW_TEST_IMAGE;
    const FlashDeviceRange expected[] = {
        {0x04000000, 512, 0xFFFFFFFF, 2, 0, nullptr},
        {0x04000000, 8, 511, 1, 0, nullptr},
    };
    for (Value i = 0; i < count; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(ranges[i].word0, expected[i].word0);
        EXPECT_EQ(ranges[i].firstBlock, expected[i].firstBlock);
        EXPECT_EQ(ranges[i].lastBlock, expected[i].lastBlock);
        EXPECT_EQ(ranges[i].kind, expected[i].kind);
        EXPECT_EQ(ranges[i].instance, expected[i].instance);
        EXPECT_STREQ(ranges[i].boardInterfaceName, "K9Fx NAND Flash Chip");
    }
}

TEST(FlashRanges, TheFileSystemFindsInstanceZeroFromBlock512ToTheChipsEnd) {
    host::System sys;
    ASSERT_TRUE(sys.boot().completed) << sys.console();
    ASSERT_GE(host::flashfs::rangeQueries(), 1);
    ASSERT_EQ(host::flashfs::instances().size(), 1u);
    const host::flashfs::Instance& i = host::flashfs::instances().front();
    EXPECT_TRUE(i.valid);
    EXPECT_EQ(i.firstBlock, 512u);
    EXPECT_EQ(i.lastBlock, host::flashfs::ChipBlocks - 1);
}

TEST(FlashRanges, EachQueryLeavesOnlyPb21ToPb23PulledUpAsPioInputs) {
    host::System sys;
    fixture::reset(sys);
    sim::Bus& bus = sys.board().bus;
    const uint32_t b = pio::PIOB;
    const uint32_t pins = 0x00E00000;
    // Before: PB22's pull-up off, PB21 an output with its change interrupt on,
    // PB23 given to a peripheral, and SPI1 running.
    bus.write32(b + pio::PUDR, 1u << 22);
    bus.write32(b + pio::OER, 1u << 21);
    bus.write32(b + pio::IER, 1u << 21);
    bus.write32(b + pio::PDR, 1u << 23);
    bus.write32(spi::SPI1 + spi::CR, spi::CR_SPIEN);
    Value count = 0;
    ASSERT_TRUE(sys.runStartupCode([&] { User_GetFlashDeviceRanges(&count); }));
    // PIO_PUSR set: pull-up disabled.
    EXPECT_EQ(fixture::peek(sys, b + pio::PUSR), ~pins);
    EXPECT_EQ(fixture::peek(sys, b + pio::OSR) & pins, 0u);
    EXPECT_EQ(fixture::peek(sys, b + pio::PSR) & pins, pins);
    EXPECT_EQ(fixture::peek(sys, b + pio::IMR) & pins, 0u);
    EXPECT_EQ(fixture::peek(sys, spi::SPI1 + spi::SR) & spi::SR_SPIENS, 0u);
    EXPECT_TRUE(bus.guestErrors().empty());
}

TEST(GlobalTable, NamesTheImage) { EXPECT_STREQ(TheGlobalTable.imageName, FW_TEST_IMAGE); }

}  // namespace
