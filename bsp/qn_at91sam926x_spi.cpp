// SPI0 set-up: master mode, the pins of both chip selects' devices, and the
// timings of chip selects 0 and 3.
#include <stdio.h>

#include "bsp/bsp.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"

using namespace at91;

namespace {

// Master, mode-fault detection off, fixed peripheral select with no chip
// select chosen (PCS = 0xF).
constexpr uint32_t ModeMaster = 0x000F0011;
// Chip select 0: 33 MHz serial clock, clock phase set, 8 bits, 26 master
// clocks before the first edge, delay factor 1 between transfers.
constexpr uint32_t ChipSelect0Clock = 33000000, ChipSelect0Timing = 0x011A0002;
// Chip select 3: 920 kHz, clock phase set, 8 bits, 10 clocks before the first
// edge, delay factor 40 between transfers.
constexpr uint32_t ChipSelect3Clock = 920000, ChipSelect3Timing = 0x280A0002;
constexpr uint32_t SettlePasses = 1u << 20;
// SPI0 reports itself enabled at once once its clock runs. Without its clock
// (or with a broken part) it never does, and nothing in this system uses SPI0
// afterwards: the poll gives up after this many status reads, about 2 ms of
// peripheral-bus reads at the 100 MHz master clock, says so on the console,
// and start-up goes on.
constexpr uint32_t SpiEnablePollLimit = 100000;

// Hands the pins to peripheral B and takes them from the PIO.
void pinsToPeripheralB(uint32_t port, uint32_t pins) {
    hw::write32(port + pio::ASR, 0);
    hw::write32(port + pio::BSR, pins);
    hw::write32(port + pio::PDR, pins);
}

}  // namespace

extern "C" Value AT91SAM926X_SpiInit() {
    const uint32_t spi = spi::SPI0;
    hw::write32(pmc::PCER, 1u << pid::SPI0);
    hw::write32(spi + spi::CR, spi::CR_SWRST);
    hw::write32(spi + spi::MR, ModeMaster);

    pinsToPeripheralB(pio::PIOA, 0x3F);   // PA0 to PA5
    pinsToPeripheralB(pio::PIOB, 0x800);  // PB11
    pinsToPeripheralB(pio::PIOD, 0x3);    // PD0, PD1 (later given to USART1)

    const Value masterClock = GetMasterClock();
    hw::write32(spi + spi::CSR(0), (masterClock / ChipSelect0Clock) << 8 | ChipSelect0Timing);
    hw::write32(spi + spi::CSR(3), (masterClock / ChipSelect3Clock) << 8 | ChipSelect3Timing);

    hw::write32(spi + spi::CR, spi::CR_SPIEN);
    uint32_t polls = 0;
    while ((hw::read32(spi + spi::SR) & spi::SR_SPIENS) == 0) {
        if (++polls == SpiEnablePollLimit) {
            printf("SPI0: not enabled after %u status reads; start-up goes on\n", unsigned(SpiEnablePollLimit));
            break;
        }
    }
    hw::spinDelay(SettlePasses);

    // Empties the receiver.
    (void)hw::read32(spi + spi::SR);
    return hw::read32(spi + spi::RDR);
}
