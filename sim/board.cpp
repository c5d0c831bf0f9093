#include "sim/board.h"

#include <stdexcept>
#include <string>

#include "sim/can_bus.h"
#include "sim/eeprom_24lc16.h"
#include "sim/models/aic.h"
#include "sim/models/can.h"
#include "sim/models/dbgu.h"
#include "sim/models/matrix.h"
#include "sim/models/nand_flash.h"
#include "sim/models/pio.h"
#include "sim/models/pit.h"
#include "sim/models/pmc.h"
#include "sim/models/rstc.h"
#include "sim/models/rtt.h"
#include "sim/models/shdwc.h"
#include "sim/models/smc.h"
#include "sim/models/spi.h"
#include "sim/models/usart.h"
#include "sim/models/wdt.h"
#include "sim/twi_bus.h"

namespace sim {

namespace {

uint32_t sdramBytesFor(const BoardOptions& o) {
    if (o.sdramMB != 32 && o.sdramMB != 64)
        throw std::invalid_argument("BoardOptions.sdramMB must be 32 or 64, not " + std::to_string(o.sdramMB));
    return o.sdramMB * 1024u * 1024u;
}

// Ranges of the AT91SAM9263 (and of the board's external buses) that no model
// implements yet: any access is a guest error naming the block. A model that
// replaces one is mapped later and overlays it (or its entry goes).
struct Unmodelled {
    uint32_t base, size;
    const char* name;
};
constexpr Unmodelled kUnmodelled[] = {
    // Internal memories and AHB peripherals.
    {0x00400000, 0x00020000, "ROM"},
    {0x00500000, 0x00004000, "SRAM1"},
    {addr::LCDC, 0x00100000, "LCDC"},
    {0x00800000, 0x00100000, "DMAC"},
    {addr::UHP, 0x00100000, "UHP (USB host)"},
    // External buses.
    {addr::EBI1_CS0, addr::EBI1_CS0_SIZE, "EBI1 CS0"},
    // User peripherals.
    {0xFFF78000, 0x4000, "UDP (USB device)"},
    {0xFFF7C000, 0x4000, "TC0-TC2"},
    {0xFFF80000, 0x4000, "MCI0"},
    {0xFFF84000, 0x4000, "MCI1"},
    {0xFFF88000, 0x4000, "TWI"},
    {0xFFF98000, 0x4000, "SSC0"},
    {0xFFF9C000, 0x4000, "SSC1"},
    {0xFFFA0000, 0x4000, "AC97C"},
    {0xFFFB8000, 0x4000, "PWMC"},
    {0xFFFBC000, 0x4000, "EMAC"},
    {0xFFFC4000, 0x4000, "ISI"},
    {0xFFFC8000, 0x4000, "2DGE"},
    // System controller blocks without a model.
    {0xFFFFE000, 0x200, "ECC0"},
    {0xFFFFE200, 0x200, "SDRAMC0"},
    {0xFFFFE600, 0x200, "ECC1"},
    {0xFFFFE800, 0x200, "SDRAMC1"},
    {addr::GPBR, 0x50, "GPBR"},
};

// Peripheral identifiers whose clocks gate the models.
constexpr unsigned kPioClockId[5] = {2, 3, 4, 4, 4};

}  // namespace

Board::Board(const BoardOptions& opts)
    : options(opts),
      sram(addr::SRAM_SIZE, opts.powerOnSeed, 1),
      sdram(sdramBytesFor(opts), opts.powerOnSeed, 2),
      dcache(bus, sdram, addr::SDRAM),
      sysc_([this](bool level) { aic->setSourceLevel(aicSource::SYS, level); }),
      piocde_([this](bool level) { aic->setSourceLevel(aicSource::PIOCDE, level); }) {
    bus.map(addr::SRAM, addr::SRAM_SIZE, sram, "SRAM");
    bus.map(addr::SDRAM, sdram.size(), sdram, "SDRAM");
    bus.map(addr::SDRAM_UNCACHED, sdram.size(), sdram, "SDRAM (uncached alias)");
    for (const Unmodelled& u : kUnmodelled) bus.mapUnmodelled(u.base, u.size, u.name);

    // The models.
    aic = std::make_unique<Aic>(bus, addr::AIC);
    for (unsigned n = 0; n < 5; ++n) pio[n] = std::make_unique<Pio>(bus, addr::PIOA + addr::PIO_STRIDE * n, n, pins);
    pmc = std::make_unique<Pmc>(bus, clock, addr::PMC, opts.crystalHz);
    spi0 = std::make_unique<Spi>(bus, clock, addr::SPI0, "SPI0");
    spi1 = std::make_unique<Spi>(bus, clock, addr::SPI1, "SPI1");
    smc0 = std::make_unique<Smc>(bus, addr::SMC0, "SMC0");
    smc1 = std::make_unique<Smc>(bus, addr::SMC1, "SMC1");
    matrix = std::make_unique<Matrix>(bus, addr::MATRIX);
    rstc = std::make_unique<Rstc>(bus, clock, addr::RSTC);
    shdwc = std::make_unique<Shdwc>(bus, clock, addr::SHDWC);
    rtt0 = std::make_unique<Rtt>(bus, clock, addr::RTT0, "RTT0");
    rtt1 = std::make_unique<Rtt>(bus, clock, addr::RTT1, "RTT1");
    pit = std::make_unique<Pit>(bus, clock, addr::PIT);
    wdt = std::make_unique<Wdt>(bus, clock, addr::WDT);
    dbgu = std::make_unique<Dbgu>(bus, addr::DBGU, console);
    // USARTn: TXD and RXD on peripheral A of PA26/PA27, PD0/PD1, PD2/PD3.
    const uint32_t usartBase[3] = {addr::USART0, addr::USART1, addr::USART2};
    const unsigned usartPort[3] = {0, 3, 3}, usartTxd[3] = {26, 0, 2};
    for (unsigned n = 0; n < 3; ++n)
        usart[n] = std::make_unique<Usart>(bus, clock, usartBase[n], "USART" + std::to_string(n), pins,
                                           *pio[usartPort[n]], usartTxd[n], usartTxd[n] + 1, Pio::Function::A);

    bus.map(addr::AIC, Aic::SIZE, *aic, "AIC");
    for (unsigned n = 0; n < 5; ++n)
        bus.map(addr::PIOA + addr::PIO_STRIDE * n, Pio::SIZE, *pio[n], std::string("PIO") + char('A' + n));
    bus.map(addr::PMC, Pmc::SIZE, *pmc, "PMC");
    bus.map(addr::SPI0, Spi::SIZE, *spi0, "SPI0");
    bus.map(addr::SPI1, Spi::SIZE, *spi1, "SPI1");
    bus.map(addr::SMC0, Smc::SIZE, *smc0, "SMC0");
    bus.map(addr::SMC1, Smc::SIZE, *smc1, "SMC1");
    bus.map(addr::MATRIX, Matrix::SIZE, *matrix, "MATRIX");
    bus.map(addr::DBGU, Dbgu::SIZE, *dbgu, "DBGU");
    bus.map(addr::RSTC, Rstc::SIZE, *rstc, "RSTC");
    bus.map(addr::SHDWC, Shdwc::SIZE, *shdwc, "SHDWC");
    bus.map(addr::RTT0, Rtt::SIZE, *rtt0, "RTT0");
    bus.map(addr::PIT, Pit::SIZE, *pit, "PIT");
    bus.map(addr::WDT, Wdt::SIZE, *wdt, "WDT");
    bus.map(addr::RTT1, Rtt::SIZE, *rtt1, "RTT1");
    for (unsigned n = 0; n < 3; ++n) {
        bus.map(usart[n]->base(), Usart::SIZE, *usart[n], usart[n]->name());
        unsigned id = aicSource::USART0 + n;
        usart[n]->clockEnabled = [this, id] { return pmc->peripheralClockOn(id); };
        usart[n]->masterClock = [this] { return pmc->masterClockHz(); };
        usart[n]->irq.connect([this, id](bool level) { aic->setSourceLevel(id, level); });
    }

    // Clocks.
    for (unsigned n = 0; n < 5; ++n) {
        unsigned id = kPioClockId[n];
        pio[n]->clockEnabled = [this, id] { return pmc->peripheralClockOn(id); };
        pio[n]->clock = &clock;
        pio[n]->masterClock = [this] { return pmc->masterClockHz(); };
    }
    spi0->clockEnabled = [this] { return pmc->peripheralClockOn(aicSource::SPI0); };
    spi1->clockEnabled = [this] { return pmc->peripheralClockOn(aicSource::SPI1); };
    spi0->masterClock = spi1->masterClock = pit->masterClock = [this] { return pmc->masterClockHz(); };
    pmc->addClockListener([this] {
        for (auto& p : pio) p->clockChanged();
        pit->clockChanged();
    });

    // Interrupt lines.
    pio[0]->irq.connect([this](bool level) { aic->setSourceLevel(aicSource::PIOA, level); });
    pio[1]->irq.connect([this](bool level) { aic->setSourceLevel(aicSource::PIOB, level); });
    for (unsigned n = 2; n < 5; ++n) pio[n]->irq.connect(piocde_.input(n - 2));
    pmc->irq.connect(sysc_.input(0));
    rstc->irq.connect(sysc_.input(1));
    rtt0->irq.connect(sysc_.input(2));
    rtt1->irq.connect(sysc_.input(3));
    pit->irq.connect(sysc_.input(4));
    wdt->irq.connect(sysc_.input(5));
    dbgu->irq.connect(sysc_.input(6));
    spi0->irq.connect([this](bool level) { aic->setSourceLevel(aicSource::SPI0, level); });
    spi1->irq.connect([this](bool level) { aic->setSourceLevel(aicSource::SPI1, level); });

    // The CAN controller on its bus.
    canBus = std::make_unique<CanBus>(clock);
    can = std::make_unique<Can>(bus, clock, addr::CAN, *canBus);
    bus.map(addr::CAN, Can::SIZE, *can, "CAN");
    can->clockEnabled = [this] { return pmc->peripheralClockOn(aicSource::CAN); };
    can->masterClock = [this] { return pmc->masterClockHz(); };
    pmc->addClockListener([this] { can->clockChanged(); });
    can->irq.connect([this](bool level) { aic->setSourceLevel(aicSource::CAN, level); });

    // The NAND chip: the SMC drives its strobes once chip select 3 is
    // assigned to NAND flash.
    nand = std::make_unique<NandFlash>(bus, clock);
    bus.map(addr::NAND, addr::NAND_SIZE, *nand, "NAND flash (EBI0 CS3)");
    nand->windowEnabled = [this] { return (matrix->ebi0csa() & Matrix::EBI0_CS3A) != 0; };
    // The two-wire bus and the parameter EEPROM on it.
    twiBus = std::make_unique<TwiBus>(pins, clock);
    if (opts.eepromFitted) {
        if (opts.eepromContents.size() > Eeprom24lc16::SIZE)
            throw std::invalid_argument("BoardOptions.eepromContents holds more than the 24LC16's 2048 bytes");
        eeprom = std::make_unique<Eeprom24lc16>(*twiBus, clock, opts.eepromContents);
    }

    // Reset and shutdown reach the board.
    rstc->onReset = [this](const ResetRequest& r) {
        resetRequests.push_back(r);
        if (onReset) onReset(r);
    };
    wdt->onReset = [this](bool processorOnly) { rstc->watchdogFault(processorOnly); };
    shdwc->onShutdown = [this](const ShutdownRequest& r) {
        shutdownRequests.push_back(r);
        if (onShutdown) onShutdown(r);
    };

    // Jumpers and parties on the board's pins.
    if (opts.jumperPB12PB13) pins.jumper(pin('B', 12), pin('B', 13));
    if (opts.jumperPB14PB18) pins.jumper(pin('B', 14), pin('B', 18));
    for (Pin p : opts.heldLow) {
        if (p.port >= Pins::PORTS || p.bit >= Pins::PINS_PER_PORT)
            throw std::invalid_argument("BoardOptions.heldLow names no pin");
        pins.drive(p, false);
    }

    // The boot loader's state: clocks, the SDRAM data bus pins, the console.
    pmc->applyBootLoaderState(opts.pllaMula, opts.pllaDiva, opts.mckrCss, opts.mckrPres, opts.mckrMdiv);
    if (opts.pllbMulb && opts.pllbDivb) pmc->applyBootLoaderPllb(opts.pllbMulb, opts.pllbDivb);
    constexpr uint32_t upperDataBus = 0xFFFF0000;  // PD16..PD31
    pio[3]->write(Pio::PDR, upperDataBus, 4);
    pio[3]->write(opts.sdramMB == 64 ? Pio::ASR : Pio::BSR, upperDataBus, 4);
    dbgu->write(Dbgu::CR, Dbgu::RXEN | Dbgu::TXEN, 4);
    uint32_t mck = pmc->masterClockHz();
    dbgu->write(Dbgu::BRGR, (mck + 8 * 115200) / (16 * 115200), 4);
}

Board::~Board() = default;

bool Board::irqAsserted() const { return aic->nirq(); }

bool Board::fiqAsserted() const { return aic->nfiq(); }

Pio& Board::port(char letter) {
    if (letter < 'A' || letter > 'E') throw std::out_of_range(std::string("no PIO port ") + letter);
    return *pio[letter - 'A'];
}

std::optional<uint32_t> Board::translate(uint32_t va) {
    if (!cp15.mmuOn()) return va;
    auto t = sim::translate(bus, cp15.ttb, va);
    if (!t) return std::nullopt;
    return t->physical;
}

std::vector<uint8_t> Board::readVirtual(uint32_t va, uint32_t bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes);
    for (uint32_t i = 0; i < bytes; ++i) {
        auto pa = translate(va + i);
        auto v = pa ? bus.peek(*pa, 1) : std::nullopt;
        out.push_back(v ? uint8_t(*v) : 0);
    }
    return out;
}

}  // namespace sim
