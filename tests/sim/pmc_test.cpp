// The PMC: the boot loader's clock state, clock arithmetic, lock and ready
// timing, clock gates and the interrupt onto the system controller's line.
#include "sim/models/aic.h"
#include "sim/models/pmc.h"
#include "sim_test.h"

namespace {

using sim::Pmc;
using simtest::BoardTest;

constexpr uint32_t PMC = 0xFFFFFC00;

class PmcTest : public BoardTest {};

TEST_F(PmcTest, BootLoaderStateWithDefaultOptions) {
    // 16367667 Hz / 9 * 110 = 200.05 MHz processor clock, master clock / 2.
    EXPECT_EQ(board.pmc->pllaHz(), 200049263u);
    EXPECT_EQ(board.pmc->processorClockHz(), 200049263u);
    EXPECT_EQ(board.pmc->masterClockHz(), 100024631u);
    EXPECT_EQ(rd(PMC + Pmc::SR) & 0xF, Pmc::MOSCS | Pmc::LOCKA | Pmc::MCKRDY);
    EXPECT_EQ(rd(PMC + Pmc::MCKR), 0x102u);  // CSS PLLA, PRES 0, MDIV 1
    uint32_t pllar = rd(PMC + Pmc::PLLAR);
    EXPECT_EQ(pllar & 0xFF, 9u);
    EXPECT_EQ((pllar >> 16) & 0x7FF, 109u);
    EXPECT_TRUE(rd(PMC + Pmc::MOR) & Pmc::MOR_MOSCEN);
    uint32_t mcfr = rd(PMC + Pmc::MCFR);
    EXPECT_TRUE(mcfr & Pmc::MCFR_MAINRDY);
    EXPECT_EQ(mcfr & 0xFFFF, 16367667u * 16 / 32768) << "main clock cycles in 16 slow-clock periods";
    EXPECT_EQ(rd(PMC + Pmc::PCSR), 0u);
    EXPECT_EQ(rd(PMC + Pmc::SCSR), 1u) << "processor clock";
}

struct ClockCase {
    const char* name;
    uint32_t mula, diva, css, pres, mdiv;
    uint32_t processorHz, masterHz;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class PmcClocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PmcClocks, MasterAndProcessorClocks) {
    const ClockCase& c = GetParam();
    sim::BoardOptions o;
    o.pllaMula = c.mula;
    o.pllaDiva = c.diva;
    o.mckrCss = c.css;
    o.mckrPres = c.pres;
    o.mckrMdiv = c.mdiv;
    sim::Board board(o);
    EXPECT_EQ(board.pmc->processorClockHz(), c.processorHz);
    EXPECT_EQ(board.pmc->masterClockHz(), c.masterHz);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PmcClocks,
    ::testing::Values(ClockCase{"default", 109, 9, 2, 0, 1, 200049263, 100024631},
                      ClockCase{"plla_pres_2", 109, 9, 2, 1, 0, 100024631, 100024631},
                      ClockCase{"plla_div_4", 109, 9, 2, 0, 2, 200049263, 50012315},
                      ClockCase{"main_clock", 109, 9, 1, 0, 0, 16367667, 16367667},
                      ClockCase{"main_pres_8", 109, 9, 1, 3, 1, 2045958, 1022979},
                      ClockCase{"slow_clock", 109, 9, 0, 0, 0, 32768, 32768},
                      ClockCase{"plla_off", 0, 9, 2, 0, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PmcTest, PllWriteDropsLockForPllCountSlowClocks) {
    uint32_t pllar = rd(PMC + Pmc::PLLAR);
    pllar = (pllar & ~0x3F00u) | (20u << 8);  // PLLACOUNT 20
    wr(PMC + Pmc::PLLAR, pllar);
    EXPECT_FALSE(rd(PMC + Pmc::SR) & Pmc::LOCKA);
    sim::Time lock = sim::cyclesToTime(20, 32768);  // 610.35 us
    advance(lock - 1);
    EXPECT_FALSE(rd(PMC + Pmc::SR) & Pmc::LOCKA);
    advance(1);
    EXPECT_TRUE(rd(PMC + Pmc::SR) & Pmc::LOCKA);

    // PLLB the same way; a PLL with MUL 0 is off and never locks.
    wr(PMC + Pmc::PLLBR, (1u << 16) | (5u << 8) | 1u);
    advance(sim::cyclesToTime(5, 32768));
    EXPECT_TRUE(rd(PMC + Pmc::SR) & Pmc::LOCKB);
    wr(PMC + Pmc::PLLBR, 0x3F00);
    advance(sim::ms(10));
    EXPECT_FALSE(rd(PMC + Pmc::SR) & Pmc::LOCKB);
}

TEST_F(PmcTest, McKrWriteClearsMcKrdyBriefly) {
    wr(PMC + Pmc::MCKR, 0x202);  // PLLA / 4
    EXPECT_FALSE(rd(PMC + Pmc::SR) & Pmc::MCKRDY);
    EXPECT_EQ(board.pmc->masterClockHz(), 50012315u);
    advance(sim::us(1));
    EXPECT_TRUE(rd(PMC + Pmc::SR) & Pmc::MCKRDY);
}

TEST_F(PmcTest, OscillatorStartUpTakesOscountTimesEightSlowClocks) {
    wr(PMC + Pmc::MOR, 0);
    EXPECT_FALSE(rd(PMC + Pmc::SR) & Pmc::MOSCS);
    EXPECT_EQ(board.pmc->mainClockHz(), 0u);
    EXPECT_EQ(rd(PMC + Pmc::MCFR), 0u);
    wr(PMC + Pmc::MOR, (4u << 8) | Pmc::MOR_MOSCEN);
    advance(sim::cyclesToTime(32, 32768) - 1);
    EXPECT_FALSE(rd(PMC + Pmc::SR) & Pmc::MOSCS);
    advance(1);
    EXPECT_TRUE(rd(PMC + Pmc::SR) & Pmc::MOSCS);
    EXPECT_EQ(board.pmc->mainClockHz(), 16367667u);
}

TEST_F(PmcTest, PeripheralClockGates) {
    wr(PMC + Pmc::PCER, 0x1C | (1u << 14));
    EXPECT_EQ(rd(PMC + Pmc::PCSR), 0x401Cu);
    EXPECT_TRUE(board.pmc->peripheralClockOn(3));
    wr(PMC + Pmc::PCDR, 1u << 3);
    EXPECT_FALSE(board.pmc->peripheralClockOn(3));
    EXPECT_EQ(rd(PMC + Pmc::PCSR), 0x4014u);
    wr(PMC + Pmc::PCER, 2);  // the system controller: always clocked, no bit
    EXPECT_EQ(rd(PMC + Pmc::PCSR), 0x4014u);
    EXPECT_TRUE(board.pmc->peripheralClockOn(1));
    wr(PMC + Pmc::SCDR, 1u << 8);
    wr(PMC + Pmc::SCER, 1u << 9);
    EXPECT_EQ(rd(PMC + Pmc::SCSR), 0x201u);
}

TEST_F(PmcTest, InterruptReachesTheSystemControllerLine) {
    wr(0xFFFFF000 + sim::Aic::IECR, 1u << 1);
    wr(PMC + Pmc::IER, Pmc::LOCKA);
    EXPECT_TRUE(board.systemInterrupt()) << "LOCKA is set";
    EXPECT_TRUE(board.irqAsserted());
    EXPECT_EQ(rd(PMC + Pmc::IMR), Pmc::LOCKA);
    wr(PMC + Pmc::PLLAR, rd(PMC + Pmc::PLLAR));  // relock: LOCKA drops
    EXPECT_FALSE(board.systemInterrupt());
    advance(sim::ms(3));
    EXPECT_TRUE(board.systemInterrupt());
    wr(PMC + Pmc::IDR, 0xF0F);
    EXPECT_FALSE(board.systemInterrupt());
    EXPECT_FALSE(board.irqAsserted());
}

TEST_F(PmcTest, ResetReturnsToTheSlowClock) {
    board.pmc->reset();
    EXPECT_EQ(board.pmc->masterClockHz(), 32768u);
    EXPECT_EQ(rd(PMC + Pmc::PLLAR), 0x3F00u);
    EXPECT_EQ(rd(PMC + Pmc::SR) & 0xF, Pmc::MCKRDY);
    EXPECT_EQ(rd(PMC + Pmc::MOR), 0u);
}

}  // namespace
