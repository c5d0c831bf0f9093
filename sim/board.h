// The simulated AT91SAM9263 controller board: clock, bus, memories and the
// peripheral models, as a boot loader leaves them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/dcache.h"
#include "sim/mmu.h"
#include "sim/models/peripheral.h"
#include "sim/models/pins.h"
#include "sim/models/reset.h"

namespace sim {

class Aic;
class Pio;
class Pmc;
class Spi;
class Smc;
class Matrix;
class Wdt;
class Rstc;
class Shdwc;
class Rtt;
class Pit;
class Dbgu;
class Usart;
class Can;
class CanBus;
class NandFlash;
class TwiBus;
class Eeprom24lc16;

struct BoardOptions {
    // SDRAM fitted: 32 or 64 MB. The boot loader leaves PD16 to PD31 (the upper
    // half of the data bus) on peripheral A for 64 MB and on B for 32 MB.
    // Other sizes make the Board constructor throw std::invalid_argument.
    uint32_t sdramMB = 64;
    // Main oscillator (crystal) frequency.
    uint32_t crystalHz = 16367667;
    // PLLA as the boot loader programmed it: f = crystal / DIVA * (MULA + 1).
    uint32_t pllaMula = 109;
    uint32_t pllaDiva = 9;
    // PLLB likewise (f = crystal / DIVB * (MULB + 1)); 0 and 0: left off.
    uint32_t pllbMulb = 0;
    uint32_t pllbDivb = 0;
    // Master clock register: CSS (0 slow, 1 main, 2 PLLA, 3 PLLB), PRES
    // (processor clock = source / 2^PRES), MDIV (master clock = processor / 1, 2, 4).
    uint32_t mckrCss = 2;
    uint32_t mckrPres = 0;
    uint32_t mckrMdiv = 1;
    // Boot jumpers fitted: one links PB12 and PB13, the other PB14 and PB18.
    bool jumperPB12PB13 = false;
    bool jumperPB14PB18 = false;
    // Pins that something on the board holds low from power-on, whatever the
    // chip drives on them (a strong low outside the chip).
    std::vector<Pin> heldLow;
    // The 24LC16 parameter EEPROM on the two-wire bus (PB4, PB5): fitted or
    // not, and what it holds from address 0 (at most 2048 bytes; the rest
    // reads 0xFF, as erased).
    bool eepromFitted = true;
    std::vector<uint8_t> eepromContents;
    // The seed of the power-on content of the SDRAM and the SRAM, which the
    // datasheets leave undefined (see sim::powerOnSeed()).
    uint64_t powerOnSeed = sim::powerOnSeed();
};

// Address map constants of the board.
namespace addr {
constexpr uint32_t SRAM = 0x00300000, SRAM_SIZE = 80 * 1024;
constexpr uint32_t SDRAM = 0x20000000;
constexpr uint32_t SDRAM_UNCACHED = 0xA0000000;
constexpr uint32_t NAND = 0x40000000, NAND_SIZE = 0x04100000;
constexpr uint32_t EBI1_CS0 = 0x70000000, EBI1_CS0_SIZE = 0x00500000;
constexpr uint32_t LCDC = 0x00700000, UHP = 0x00A00000;
// Peripheral bases of the models.
constexpr uint32_t AIC = 0xFFFFF000;
constexpr uint32_t PIOA = 0xFFFFF200, PIO_STRIDE = 0x200;  // PIOA..PIOE
constexpr uint32_t PMC = 0xFFFFFC00;
constexpr uint32_t RSTC = 0xFFFFFD00, SHDWC = 0xFFFFFD10, RTT0 = 0xFFFFFD20, PIT = 0xFFFFFD30, WDT = 0xFFFFFD40,
                   RTT1 = 0xFFFFFD50, GPBR = 0xFFFFFD60;
constexpr uint32_t SMC0 = 0xFFFFE400, SMC1 = 0xFFFFEA00, MATRIX = 0xFFFFEC00, DBGU = 0xFFFFEE00;
constexpr uint32_t SPI0 = 0xFFFA4000, SPI1 = 0xFFFA8000;
constexpr uint32_t USART0 = 0xFFF8C000, USART1 = 0xFFF90000, USART2 = 0xFFF94000, CAN = 0xFFFAC000;
}  // namespace addr

// AIC source numbers (peripheral identifiers) of the board's interrupt lines.
namespace aicSource {
constexpr unsigned FIQ = 0, SYS = 1, PIOA = 2, PIOB = 3, PIOCDE = 4, USART0 = 7, USART1 = 8, USART2 = 9, CAN = 12,
                   SPI0 = 14, SPI1 = 15, IRQ0 = 30, IRQ1 = 31;
}  // namespace aicSource

class Board {
public:
    explicit Board(const BoardOptions& options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardOptions options;
    Clock clock;
    Bus bus{clock};
    Console console;
    Cp15 cp15;
    // The pins of PIOA..PIOE and the wires between them (jumpers, bus lines).
    Pins pins{clock};

    // Both memories start with a seeded pattern (their content at power-on is
    // undefined). The bus reaches memory itself: at SDRAM (the DMA engines,
    // every model) and at SDRAM_UNCACHED (the uncached alias). The processor's
    // view of the cached SDRAM goes through dcache; the SRAM is mapped
    // uncached.
    Ram sram;
    Ram sdram;
    uint32_t sdramBytes() const { return sdram.size(); }
    DataCache dcache;

    std::unique_ptr<Aic> aic;
    std::unique_ptr<Pio> pio[5];  // PIOA to PIOE
    std::unique_ptr<Pmc> pmc;
    std::unique_ptr<Spi> spi0, spi1;
    std::unique_ptr<Smc> smc0, smc1;
    std::unique_ptr<Matrix> matrix;
    std::unique_ptr<Wdt> wdt;
    std::unique_ptr<Rstc> rstc;
    std::unique_ptr<Shdwc> shdwc;
    std::unique_ptr<Rtt> rtt0, rtt1;
    std::unique_ptr<Pit> pit;
    std::unique_ptr<Dbgu> dbgu;
    std::unique_ptr<Usart> usart[3];  // USART0 to USART2
    // The CAN controller and the luminaire's internal CAN bus it sits on.
    std::unique_ptr<CanBus> canBus;
    std::unique_ptr<Can> can;
    // The K9F2G08 NAND flash chip on the NAND window (EBI0 chip select 3).
    std::unique_ptr<NandFlash> nand;
    // The two-wire bus on PB4 (SDA) and PB5 (SCL), and the parameter EEPROM on
    // it (null when not fitted).
    std::unique_ptr<TwiBus> twiBus;
    std::unique_ptr<Eeprom24lc16> eeprom;

    // The AIC's interrupt request to the processor (nIRQ).
    bool irqAsserted() const;
    // The AIC's fast interrupt request (nFIQ).
    bool fiqAsserted() const;
    // The system controller's shared line (AIC source 1): PMC, RSTC, RTT0,
    // RTT1, PIT, WDT and DBGU ORed.
    bool systemInterrupt() const { return sysc_.level(); }

    // PIO port by letter, 'A' to 'E'.
    Pio& port(char letter);

    // Reset and shutdown requests of the reset controller (keyed commands,
    // watchdog, user reset) and of the shutdown controller, in order. The
    // callbacks, when set, hear of each as it happens (last, after the models
    // have recorded it); the board itself restarts and stops nothing.
    std::vector<ResetRequest> resetRequests;
    std::vector<ShutdownRequest> shutdownRequests;
    std::function<void(const ResetRequest&)> onReset;
    std::function<void(const ShutdownRequest&)> onShutdown;

    // Virtual-to-physical through the board's own tables (identity while the
    // MMU is off); nullopt for a translation fault.
    std::optional<uint32_t> translate(uint32_t virtualAddress);
    // Reads memory through the translation, a byte at a time.
    std::vector<uint8_t> readVirtual(uint32_t virtualAddress, uint32_t bytes);

private:
    OrGate sysc_;    // onto AIC source 1
    OrGate piocde_;  // PIOC, PIOD, PIOE onto AIC source 4
};

}  // namespace sim
