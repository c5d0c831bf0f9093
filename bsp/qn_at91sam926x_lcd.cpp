// LCD controller set-up for a 320 x 240 panel, run when the image links a
// video-buffer region.
#include "bsp/bsp.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/linkmap.h"

using namespace at91;

namespace {
constexpr uint32_t PowerBusyReads = 10001;
}

extern "C" Value AT91SAM926X_InitializeLCD() {
    if (linkmap::VideoBuffer == 0) return 1;

    hw::write32(pmc::PCER, 1u << pid::LCDC);
    // PB9 to peripheral B.
    hw::write32(pio::PIOB + pio::PDR, 0x200);
    hw::write32(pio::PIOB + pio::BSR, 0x200);
    // PC0 to PC27 to their peripherals.
    hw::write32(pio::PIOC + pio::BSR, 0x0007BDB0);
    hw::write32(pio::PIOC + pio::PDR, 0x0FFFFFFF);
    // PA30 an output driven low.
    hw::write32(pio::PIOA + pio::PER, 0x40000000);
    hw::write32(pio::PIOA + pio::OER, 0x40000000);
    hw::write32(pio::PIOA + pio::CODR, 0x40000000);

    // Guard time 6 frames, power pin off; wait (bounded) for the sequencer.
    hw::write32(lcdc::PWRCON, 0x0C);
    for (uint32_t reads = 0; reads < PowerBusyReads; ++reads) {
        if ((hw::read32(lcdc::PWRCON) & lcdc::PWRCON_BUSY) == 0) break;
    }

    hw::write32(lcdc::LCDCON2, 0x80009E82);
    hw::write32(lcdc::LCDCON1, 0x5000);
    hw::write32(lcdc::LCDTIM1, 0x00020E04);
    hw::write32(lcdc::LCDTIM2, 0x02601D25);
    hw::write32(lcdc::LCDMVAL, 0);
    hw::write32(lcdc::LCDFRMCFG, 0x27E000EF);  // 320 pixels by 240 lines
    hw::write32(lcdc::LCDFIFO, 501);
    hw::write32(lcdc::CONTRAST_CTR, 0x0C);
    hw::write32(lcdc::CONTRAST_VAL, 0x80);

    // Frame of 38400 words in bursts of 4 words from the video buffer.
    hw::write32(lcdc::DMABADDR1, linkmap::VideoBuffer);
    hw::write32(lcdc::DMAFRMCFG, 0x03009600);
    hw::write32(lcdc::DMACON, 3);

    hw::setBits32(lcdc::PWRCON, lcdc::PWRCON_PWR);
    return 0;
}
