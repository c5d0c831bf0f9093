// Board tables of one boot image: the network parameter record, the kernel's
// link-time table, the NAND flash ranges handed to the flash file system, and
// the pin set-up run each time they are handed out.
//
// Compiled once per image, with one of FW_IMAGE_MAIN, FW_IMAGE_UPGRADE and
// FW_IMAGE_FACTORY defined; a compile with none is the main image's.
#include "bsp/board.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"

#if defined(FW_IMAGE_MAIN) + defined(FW_IMAGE_UPGRADE) + defined(FW_IMAGE_FACTORY) > 1
#error "global_table.cpp is compiled for one image: define one of FW_IMAGE_MAIN, FW_IMAGE_UPGRADE, FW_IMAGE_FACTORY"
#endif

using namespace at91;

namespace {

constexpr char NandBoardInterface[] = "K9Fx NAND Flash Chip";
constexpr Value FlashRangeWord0 = 0x04000000;
[[maybe_unused]] constexpr Value FlashRangeKindUnread = 1;  // the factory image has no such range

// Instance 0 of the flash file system spans block 512 to the chip's end; the
// blocks below stay outside it.
const FlashDeviceRange FlashRanges[] = {
    {FlashRangeWord0, 512, FlashRangeLastBlockOfChip, FlashRangeKindFileSystem, 0, NandBoardInterface},
#if !defined(FW_IMAGE_FACTORY)
    {FlashRangeWord0, 8, 511, FlashRangeKindUnread, 0, NandBoardInterface},
#endif
};

// PB21 to PB23: inputs with pull-ups, no pin-change interrupts.
constexpr uint32_t FlashRangePins = 0x00E00000;

}  // namespace

extern "C" {

NetDev NetDevs[NetDevCount] = {
    {
        {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
        {0, 0},
        0x0A000001,  // 10.0.0.1
        0,
        0xFFFFFF00,  // 255.255.255.0
        0,
        0,
        "ctrl-5074",
    },
};

const GlobalTable TheGlobalTable = {
    1,
    0x20800000,  // user address spaces above the kernel's 8 MB
    0x01800000,  // to the end of the 32 MB fitting
#if defined(FW_IMAGE_UPGRADE)
    "5074_upgrade",
#elif defined(FW_IMAGE_FACTORY)
    "5074_factory",
#else
    "5074",
#endif
};

void GetHardwarePinConfig() {
    hw::write32(spi::SPI1 + spi::CR, spi::CR_SPIDIS);
    const uint32_t portB = pio::PIOB;
    hw::write32(portB + pio::IDR, FlashRangePins);
    hw::write32(portB + pio::PUDR, ~FlashRangePins);
    hw::write32(portB + pio::PUER, FlashRangePins);
    hw::write32(portB + pio::ODR, FlashRangePins);
    hw::write32(portB + pio::PER, FlashRangePins);
    hw::write32(portB + pio::PER, FlashRangePins);
    (void)hw::read32(portB + pio::PDSR);
}

const FlashDeviceRange* User_GetFlashDeviceRanges(Value* count) {
    GetHardwarePinConfig();
    *count = sizeof(FlashRanges) / sizeof(FlashRanges[0]);
    return FlashRanges;
}

}  // extern "C"
