// Board initialisation: the order of its register writes, the state it leaves
// (interrupt lines, priorities, watchdog), its panics, and the SPI, LCD and
// shutdown-controller set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsp/board.h"
#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "kernel/startup.h"
#include "platform/host/boot.h"
#include "platform/host/interrupts.h"
#include "sim/models/spi.h"
#include "platform/host/system.h"
#include "support/board_fixture.h"

extern "C" const BspUserInitRecord __ghsentry_bspuserinit_ShutDownControllerInit;

using namespace at91;
using fixture::Expected;
using fixture::R;
using fixture::W;

namespace {

TEST(BoardInitialize, QuietsTheInterruptHardwareBeforeResettingTheAic) {
    host::System sys;
    fixture::reset(sys);
    sim::Bus& bus = sys.board().bus;
    // What a boot loader may have left on: both real-time timers' interrupts
    // beside other mode bits, and the user-reset interrupt.
    bus.write32(rtt::RTT0 + rtt::MR, 0x00038000);
    bus.write32(rtt::RTT1 + rtt::MR, 0x00030001);
    bus.write32(rstc::MR, rstc::KEY | rstc::MR_URSTIEN | 1u);

    auto trace = fixture::traceStartup(sys, [] { BSP_Initialize(); });
    ASSERT_FALSE(sys.halted());

    std::vector<Expected> expected = {W(pmc::PCER, 0x1C)};
    for (uint32_t n = 0; n < 32; ++n) {
        expected.push_back(W(aic::SMR(n), 0));
        expected.push_back(W(aic::SVR(n), 0));
    }
    expected.insert(expected.end(), {
                                        R(rtt::RTT0 + rtt::MR),
                                        W(rtt::RTT0 + rtt::MR, 0x00008000),
                                        R(rtt::RTT1 + rtt::MR),
                                        W(rtt::RTT1 + rtt::MR, 0x00000001),
                                        W(wdt::MR, 0x8000),
                                        R(rstc::MR),
                                        W(rstc::MR, rstc::KEY | 1u),
                                        W(pmc::IDR, 0xF0F),
                                        R(0xFFFFF24C),
                                        R(0xFFFFF44C),
                                        R(0xFFFFF64C),
                                        R(0xFFFFF84C),
                                        R(0xFFFFFA4C),
                                        W(aic::SPU, 0xFFFFFFFF),
                                    });
    // The AIC reset, source by source.
    for (uint32_t n = 0; n < 32; ++n) {
        const uint32_t bit = 1u << n;
        expected.insert(expected.end(), {W(aic::IDCR, bit), W(aic::ICCR, bit), W(aic::IDCR, bit),
                                         W(aic::SVR(n), n), W(aic::SMR(n), 0), W(aic::ICCR, bit),
                                         W(aic::EOICR, 0)});
    }
    auto made = fixture::from(trace, expected.front());
    made.resize(std::min(made.size(), expected.size()));
    EXPECT_TRUE(fixture::sameAccesses(made, expected));

    // The user-reset interrupt is off and the rest of the reset mode kept.
    EXPECT_EQ(fixture::peek(sys, rstc::MR) & 0x00FFFFFF, 1u);
    EXPECT_TRUE(sys.board().bus.guestErrors().empty());
}

TEST(BoardInitialize, EndsWithEightEndOfInterruptWritesOfTheValueRead) {
    host::System sys;
    fixture::reset(sys);
    auto trace = fixture::traceStartup(sys, [] { BSP_Initialize(); });
    ASSERT_GE(trace.size(), 16u);
    std::vector<sim::Access> tail(trace.end() - 16, trace.end());
    for (size_t i = 0; i < 16; i += 2) {
        EXPECT_EQ(tail[i].address, aic::EOICR);
        EXPECT_FALSE(tail[i].write);
        EXPECT_EQ(tail[i + 1].address, aic::EOICR);
        EXPECT_TRUE(tail[i + 1].write);
        EXPECT_EQ(tail[i + 1].value, tail[i].value);
    }
}

TEST(BoardInitialize, LeavesOnlyTheSystemControllerAndCascadeLinesEnabled) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    EXPECT_EQ(fixture::peek(sys, aic::IMR), 1u << pid::SYSC | 1u << pid::PIOA | 1u << pid::PIOB | 1u << pid::PIOCDE);
    EXPECT_NE(fixture::peek(sys, wdt::MR) & wdt::MR_WDDIS, 0u);
    EXPECT_EQ(fixture::peek(sys, pmc::PCSR) & 0x1C, 0x1Cu);
    for (uint32_t n = 0; n < 32; ++n) {
        EXPECT_EQ(fixture::peek(sys, aic::SVR(n)), n) << "source " << n;
        EXPECT_EQ(fixture::peek(sys, aic::SMR(n)), 0u) << "source " << n;
    }
}

TEST(BoardInitialize, GivesEveryVectorItsPriority) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    const struct {
        Value vector;
        int32_t priority;
    } cases[] = {
        {5, 256},   {6, 257},   {7, 511},   {8, 511},   {9, 511},   {10, 256},  {19, 256}, {36, 256},
        {37, 256},  {68, 256},  {69, 256},  {100, 256}, {101, 256}, {132, 256},
    };
    for (const auto& c : cases) EXPECT_EQ(sys.interrupts().priority(c.vector), c.priority) << "vector " << c.vector;
}

struct StartFault {
    const char* name;
    host::PlatformFaults faults;
    int line;
};
void PrintTo(const StartFault& c, std::ostream* os) { *os << c.name; }

class BoardInitializeFault : public ::testing::TestWithParam<StartFault> {};

TEST_P(BoardInitializeFault, StopsTheBoardWithItsPanicLine) {
    host::Options o;
    o.faults = GetParam().faults;
    host::System sys(o);
    fixture::reset(sys);
    auto spi = fixture::traceStartup(sys, [] { BSP_Initialize(); }, spi::SPI0, spi::SPI0 + 0x3FFF);
    EXPECT_TRUE(sys.halted());
    EXPECT_EQ(sys.panicLine(), GetParam().line);
    EXPECT_NE(sys.console().find("INTERRUPT_Panic(NULL, " + std::to_string(GetParam().line) + ") Called\n"),
              std::string::npos)
        << sys.console();
    EXPECT_TRUE(spi.empty()) << "start-up went on past the failure";
}

INSTANTIATE_TEST_SUITE_P(Faults, BoardInitializeFault,
                         ::testing::Values(StartFault{"ControllerRegistration", {NotRegistered, Success}, 709},
                                           StartFault{"Timer", {Success, Failure}, 722}),
                         [](const auto& info) { return std::string(info.param.name); });

// The SPI dividers come from the master clock the clock generator yields.
struct SpiClock {
    const char* name;
    uint32_t mdiv;
    uint32_t csr0;
    uint32_t csr3;
};
void PrintTo(const SpiClock& c, std::ostream* os) { *os << c.name; }

class SpiInit : public ::testing::TestWithParam<SpiClock> {};

TEST_P(SpiInit, SetsUpSpi0ThenWaitsForItAndEmptiesTheReceiver) {
    host::Options o;
    o.board.mckrMdiv = GetParam().mdiv;  // the default PLLA gives a 200.02 MHz processor clock
    host::System sys(o);
    fixture::reset(sys);
    sys.runStartupCode([] { CalculatePLLSettings(); });
    auto trace = fixture::traceStartup(sys, [] { AT91SAM926X_SpiInit(); });
    ASSERT_FALSE(sys.halted());

    const uint32_t s = spi::SPI0;
    EXPECT_TRUE(fixture::sameAccesses(fixture::writesOf(trace), {
                                                                    W(pmc::PCER, 0x4000),
                                                                    W(s + spi::CR, 0x80),
                                                                    W(s + spi::MR, 0x000F0011),
                                                                    W(pio::PIOA + pio::ASR, 0),
                                                                    W(pio::PIOA + pio::BSR, 0x3F),
                                                                    W(pio::PIOA + pio::PDR, 0x3F),
                                                                    W(pio::PIOB + pio::ASR, 0),
                                                                    W(pio::PIOB + pio::BSR, 0x800),
                                                                    W(pio::PIOB + pio::PDR, 0x800),
                                                                    W(pio::PIOD + pio::ASR, 0),
                                                                    W(pio::PIOD + pio::BSR, 3),
                                                                    W(pio::PIOD + pio::PDR, 3),
                                                                    W(s + spi::CSR(0), GetParam().csr0),
                                                                    W(s + spi::CSR(3), GetParam().csr3),
                                                                    W(s + spi::CR, 1),
                                                                }));
    // After enabling: status polls until enabled, the settling loop, then one
    // status read and the receiver read.
    auto after = fixture::from(trace, W(s + spi::CR, 1));
    ASSERT_GE(after.size(), 4u);
    const sim::Access& rdr = after.back();
    const sim::Access& sr = after[after.size() - 2];
    EXPECT_EQ(rdr.address, s + spi::RDR);
    EXPECT_EQ(sr.address, s + spi::SR);
    for (size_t i = 1; i + 1 < after.size(); ++i) EXPECT_EQ(after[i].address, s + spi::SR);
    EXPECT_NE(after[after.size() - 3].value & spi::SR_SPIENS, 0u);
    EXPECT_GE(sr.time - after[after.size() - 3].time, sim::Time(1u << 20) * o.spinPassCost);
    // PD0 and PD1, PA0 to PA5 and PB11 now belong to peripheral B.
    EXPECT_EQ(fixture::peek(sys, pio::PIOA + pio::ABSR) & 0x3F, 0x3Fu);
    EXPECT_EQ(fixture::peek(sys, pio::PIOA + pio::PSR) & 0x3F, 0u);
    EXPECT_EQ(fixture::peek(sys, pio::PIOD + pio::ABSR) & 3, 3u);
}

INSTANTIATE_TEST_SUITE_P(MasterClock, SpiInit,
                         ::testing::Values(SpiClock{"Mck100MHz", 1, 0x011A0302, 0x280A6C02},
                                           SpiClock{"Mck50MHz", 2, 0x011A0102, 0x280A3602},
                                           SpiClock{"Mck200MHz", 0, 0x011A0602, 0x280AD902}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without its clock SPI0 never reports itself enabled: the poll gives up
// after its bound, says so, and the boot goes on to its end.
TEST(SpiInit, GivesUpOnAnSpi0ThatNeverEnablesAndTheBootGoesOn) {
    host::System sys;
    sys.board().spi0->clockEnabled = [] { return false; };
    const uint32_t status = spi::SPI0 + spi::SR;
    sys.board().bus.startTrace(status, status);
    const host::BootResult r = sys.boot();
    const std::vector<sim::Access> reads = sys.board().bus.stopTrace();
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(sys.board().spi0->enabled());
    // The bound's reads, then the one before the receiver is emptied.
    EXPECT_EQ(reads.size(), 100000u + 1);
    EXPECT_NE(sys.console().find("SPI0: not enabled after 100000 status reads; start-up goes on\n"), std::string::npos)
        << sys.console();
    EXPECT_TRUE(sys.board().bus.guestErrors().empty());
}

TEST(Lcd, WithoutAVideoBufferTouchesNoRegister) {
    host::System sys;
    fixture::reset(sys);
    Value result = 0;
    auto trace = fixture::traceStartup(sys, [&] { result = AT91SAM926X_InitializeLCD(); });
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(trace.empty()) << fixture::describe(trace.front());
}

TEST(ShutDownController, ItsStartUpRecordEnablesTheSystemControllerClock) {
    host::System sys;
    fixture::reset(sys);
    const BspUserInitRecord* record = nullptr;
    for (auto* r = host::boot::userInitFirst(); r != host::boot::userInitLast(); ++r)
        if (r == &__ghsentry_bspuserinit_ShutDownControllerInit) record = r;
    ASSERT_NE(record, nullptr) << "not in the start-up table";
    auto trace = fixture::traceStartup(sys, [&] { record->init(); });
    EXPECT_TRUE(fixture::sameAccesses(trace, {W(pmc::PCER, 1u << pid::SYSC)}));
}

}  // namespace
