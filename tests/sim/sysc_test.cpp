// The system controller's small blocks: reset and shutdown controllers, the
// watchdog, the periodic interval timer, the real-time timers, the debug unit,
// and the static memory controllers and bus matrix.
#include "sim/models/aic.h"
#include "sim/models/dbgu.h"
#include "sim/models/matrix.h"
#include "sim/models/pit.h"
#include "sim/models/rstc.h"
#include "sim/models/rtt.h"
#include "sim/models/shdwc.h"
#include "sim/models/smc.h"
#include "sim/models/wdt.h"
#include "sim/models/pmc.h"
#include "sim_test.h"

namespace {

using namespace sim;
using simtest::BoardTest;

constexpr uint32_t RSTC = 0xFFFFFD00, SHDWC = 0xFFFFFD10, RTT0 = 0xFFFFFD20, PIT = 0xFFFFFD30, WDT = 0xFFFFFD40,
                   RTT1 = 0xFFFFFD50, DBGU = 0xFFFFEE00, SMC0 = 0xFFFFE400, SMC1 = 0xFFFFEA00, MATRIX = 0xFFFFEC00;
constexpr uint32_t AIC_IECR = 0xFFFFF120;

class SyscTest : public BoardTest {
protected:
    // The firmware's first step with the watchdog: off.
    void watchdogOff() { wr(WDT + Wdt::MR, Wdt::WDDIS); }
};

// --- RSTC ---

struct KeyCase {
    const char* name;
    uint32_t value;
    bool processor, peripheral, external;
    bool reported;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class RstcKey : public SyscTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RstcKey, OnlyKeyedCommandsReset) {
    const KeyCase& c = GetParam();
    std::vector<ResetRequest> heard;
    board.onReset = [&](const ResetRequest& r) { heard.push_back(r); };
    wr(RSTC + Rstc::CR, c.value);
    ASSERT_EQ(board.resetRequests.size(), c.reported ? 1u : 0u);
    ASSERT_EQ(heard.size(), board.resetRequests.size());
    if (c.reported) {
        const ResetRequest& r = board.resetRequests[0];
        EXPECT_EQ(r.cause, ResetCause::Software);
        EXPECT_EQ(r.processor, c.processor);
        EXPECT_EQ(r.peripheral, c.peripheral);
        EXPECT_EQ(r.external, c.external);
    }
    bool keyed = (c.value >> 24) == 0xA5;
    EXPECT_EQ(board.rstc->rejectedWrites().size(), keyed ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RstcKey,
                         ::testing::Values(KeyCase{"processor", 0xA5000001, true, false, false, true},
                                           KeyCase{"all_three", 0xA500000D, true, true, true, true},
                                           KeyCase{"external_alone", 0xA5000008, false, false, true, true},
                                           KeyCase{"ice_bit_only", 0xA5000002, false, false, false, false},
                                           KeyCase{"no_key", 0x0000000D, false, false, false, false},
                                           KeyCase{"wrong_key", 0x5A000001, false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyscTest, RstcModeNeedsTheKeyAndReadsWithoutIt) {
    EXPECT_EQ(rd(RSTC + Rstc::MR), 0u);
    wr(RSTC + Rstc::MR, 0x00000F11);  // no key
    EXPECT_EQ(rd(RSTC + Rstc::MR), 0u);
    wr(RSTC + Rstc::MR, 0xA5000F01);
    EXPECT_EQ(rd(RSTC + Rstc::MR), 0x00000F01u);
    EXPECT_EQ(board.rstc->rejectedWrites().size(), 1u);
    EXPECT_EQ(board.rstc->keyedWrites().size(), 1u);
}

TEST_F(SyscTest, ExternalResetHoldsNrstForErstl) {
    wr(RSTC + Rstc::MR, 0xA5000301);  // ERSTL 3: 2^4 slow-clock cycles
    EXPECT_EQ(rd(RSTC + Rstc::SR) & (Rstc::NRSTL | Rstc::SRCMP), Rstc::NRSTL);
    wr(RSTC + Rstc::CR, 0xA5000008);
    EXPECT_EQ(rd(RSTC + Rstc::SR) & (Rstc::NRSTL | Rstc::SRCMP), Rstc::SRCMP);
    advance(cyclesToTime(16, 32768));
    EXPECT_EQ(rd(RSTC + Rstc::SR) & (Rstc::NRSTL | Rstc::SRCMP), Rstc::NRSTL);
}

TEST_F(SyscTest, UserResetInterruptOrReset) {
    wr(AIC_IECR, 1u << 1);
    wr(RSTC + Rstc::MR, 0xA5000010);  // URSTIEN, no URSTEN
    board.rstc->userReset();
    EXPECT_TRUE(board.irqAsserted());
    EXPECT_TRUE(rd(RSTC + Rstc::SR) & Rstc::URSTS);
    EXPECT_FALSE(board.irqAsserted()) << "SR read clears URSTS";
    EXPECT_TRUE(board.resetRequests.empty());
    wr(RSTC + Rstc::MR, 0xA5000001);  // URSTEN
    board.rstc->userReset();
    ASSERT_EQ(board.resetRequests.size(), 1u);
    EXPECT_EQ(board.resetRequests[0].cause, ResetCause::User);
}

// --- SHDWC ---

TEST_F(SyscTest, ShutdownOnlyWithTheKey) {
    int heard = 0;
    board.onShutdown = [&](const ShutdownRequest&) { ++heard; };
    wr(SHDWC + Shdwc::CR, 0x00000001);
    wr(SHDWC + Shdwc::CR, 0xA5000000);  // keyed, no SHDW
    EXPECT_TRUE(board.shutdownRequests.empty());
    EXPECT_EQ(board.shdwc->rejectedWrites().size(), 1u);
    advance(sim::ms(1));
    wr(SHDWC + Shdwc::CR, 0xA5000001);
    ASSERT_EQ(board.shutdownRequests.size(), 1u);
    EXPECT_EQ(board.shutdownRequests[0].time, sim::ms(1));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(rd(SHDWC + Shdwc::MR), Shdwc::MR_RESET);
    wr(SHDWC + Shdwc::MR, 0x0000F002);  // bits 15..12 do not exist on this chip
    EXPECT_EQ(rd(SHDWC + Shdwc::MR), 0x00000002u);
    EXPECT_EQ(rd(SHDWC + Shdwc::SR), 0u);
}

// --- WDT ---

TEST_F(SyscTest, WatchdogRunsFromResetAndResetsTheBoard) {
    EXPECT_EQ(rd(WDT + Wdt::MR), Wdt::MR_RESET);
    // WDV 0xFFF at 256 Hz: 4095 / 256 s = 15.996 s.
    Time expiry = cyclesToTime(0xFFF, 256);
    advance(expiry - 1);
    EXPECT_TRUE(board.resetRequests.empty());
    EXPECT_EQ(board.wdt->counter(), 1u);
    advance(1);
    ASSERT_EQ(board.resetRequests.size(), 1u);
    EXPECT_EQ(board.resetRequests[0].cause, ResetCause::Watchdog);
    EXPECT_TRUE(board.resetRequests[0].processor);
    EXPECT_TRUE(board.resetRequests[0].peripheral);
    EXPECT_EQ(board.resetRequests[0].time, expiry);
    EXPECT_EQ(rd(WDT + Wdt::SR), Wdt::WDUNF);
    EXPECT_EQ(rd(WDT + Wdt::SR), 0u) << "read clears";
}

TEST_F(SyscTest, WatchdogModeIsWriteOnce) {
    watchdogOff();
    EXPECT_EQ(rd(WDT + Wdt::MR), Wdt::WDDIS);
    wr(WDT + Wdt::MR, 0x3FFF2FFF);  // ignored: the mode is written once after reset
    EXPECT_EQ(rd(WDT + Wdt::MR), Wdt::WDDIS);
    EXPECT_EQ(board.wdt->ignoredWrites().size(), 1u);
    advance(sim::seconds(60));
    EXPECT_TRUE(board.resetRequests.empty());
    board.wdt->reset();
    wr(WDT + Wdt::MR, 0x00FF2100);  // writable again after a reset
    EXPECT_EQ(rd(WDT + Wdt::MR), 0x00FF2100u);
}

TEST_F(SyscTest, WatchdogRestartNeedsTheKeyAndRespectsTheWindow) {
    // WDV 256 (1 s), WDD 128: restarts allowed only in the last half.
    wr(WDT + Wdt::MR, (128u << 16) | Wdt::WDRSTEN | Wdt::WDFIEN | 256u);
    advance(sim::ms(600));
    wr(WDT + Wdt::CR, 0x00000001);  // no key: ignored
    EXPECT_EQ(board.wdt->ignoredWrites().size(), 1u);
    wr(WDT + Wdt::CR, 0xA5000001);
    EXPECT_EQ(board.wdt->counter(), 256u);
    advance(sim::ms(900));
    EXPECT_TRUE(board.resetRequests.empty()) << "restarted in time";
    advance(sim::ms(200));
    ASSERT_EQ(board.resetRequests.size(), 1u);
    EXPECT_EQ(rd(WDT + Wdt::SR), Wdt::WDUNF);
    // Too early: the counter is above WDD.
    wr(WDT + Wdt::CR, 0xA5000001);
    EXPECT_EQ(rd(WDT + Wdt::SR), Wdt::WDERR);
    EXPECT_EQ(board.resetRequests.size(), 2u);
}

TEST_F(SyscTest, WatchdogInterruptWithoutReset) {
    wr(AIC_IECR, 1u << 1);
    wr(WDT + Wdt::MR, (0xFFFu << 16) | Wdt::WDFIEN | 16u);  // 62.5 ms, no WDRSTEN
    advance(sim::ms(63));
    EXPECT_TRUE(board.resetRequests.empty());
    EXPECT_TRUE(board.irqAsserted());
    rd(WDT + Wdt::SR);
    EXPECT_FALSE(board.irqAsserted());
}

// --- PIT ---

TEST_F(SyscTest, PitCountsMasterClockBySixteen) {
    watchdogOff();
    EXPECT_EQ(rd(PIT + Pit::MR), Pit::MR_RESET);
    advance(sim::ms(5));
    EXPECT_EQ(rd(PIT + Pit::PIIR), 0u) << "disabled at reset";
    uint32_t mck = board.pmc->masterClockHz();
    uint32_t piv = mck / 16 / 1000 - 1;  // 1 ms
    wr(PIT + Pit::MR, Pit::PITEN | piv);
    Time period = cyclesToTime(uint64_t(piv + 1) * 16, mck);
    advance(period / 2);
    uint32_t piir = rd(PIT + Pit::PIIR);
    EXPECT_EQ(piir >> 20, 0u);
    EXPECT_NEAR(double(piir & 0xFFFFF), (piv + 1) / 2.0, 1.0);
    EXPECT_EQ(rd(PIT + Pit::SR), 0u);
    advance(period * 3);  // 3.5 periods in
    EXPECT_EQ(rd(PIT + Pit::SR), Pit::PITS);
    EXPECT_EQ(rd(PIT + Pit::PIIR) >> 20, 3u);
    uint32_t pivr = rd(PIT + Pit::PIVR);
    EXPECT_EQ(pivr >> 20, 3u);
    EXPECT_EQ(rd(PIT + Pit::SR), 0u) << "PIVR read clears PITS";
    EXPECT_EQ(rd(PIT + Pit::PIIR) >> 20, 0u) << "and PICNT";
    EXPECT_NEAR(double(rd(PIT + Pit::PIIR) & 0xFFFFF), (piv + 1) / 2.0, 1.0) << "CPIV goes on";
}

TEST_F(SyscTest, PitInterruptEveryPeriodUntilServed) {
    watchdogOff();
    wr(AIC_IECR, 1u << 1);
    uint32_t mck = board.pmc->masterClockHz();
    uint32_t piv = mck / 16 / 1000 - 1;
    wr(PIT + Pit::MR, Pit::PITEN | Pit::PITIEN | piv);
    std::vector<Time> ticks;
    for (int i = 0; i < 5; ++i) {
        while (!board.irqAsserted()) board.clock.runNextEvent(sim::seconds(1));
        ticks.push_back(now());
        rd(PIT + Pit::PIVR);  // the tick handler
        EXPECT_FALSE(board.irqAsserted());
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ticks[i], cyclesToTime(uint64_t(piv + 1) * 16 * (i + 1), mck)) << i;
}

TEST_F(SyscTest, PitDisabledFinishesThePeriodThenStops) {
    watchdogOff();
    wr(PIT + Pit::MR, Pit::PITEN | 999);
    uint32_t mck = board.pmc->masterClockHz();
    Time period = cyclesToTime(1000 * 16, mck);
    advance(period / 4);
    wr(PIT + Pit::MR, 999);
    advance(period * 10);
    EXPECT_EQ(rd(PIT + Pit::PIIR), 1u << 20) << "stopped at 0 after the period ended";
}

TEST_F(SyscTest, PitFollowsAMasterClockChange) {
    watchdogOff();
    wr(PIT + Pit::MR, Pit::PITEN | 999);
    Time period = cyclesToTime(1000 * 16, board.pmc->masterClockHz());
    advance(period / 2);
    wr(0xFFFFFC10, 1u << 14);  // a peripheral clock: no effect on the count
    wr(0xFFFFFC30, 0x202);     // MCKR: master clock PLLA / 4, half the rate
    EXPECT_EQ(board.pmc->masterClockHz(), 50012315u);
    // The second half of the period now takes as long as a whole one did.
    advance(period - period / 100);
    EXPECT_EQ(rd(PIT + Pit::PIIR) >> 20, 0u);
    advance(period / 50);
    EXPECT_EQ(rd(PIT + Pit::PIIR) >> 20, 1u);
}

// --- RTT ---

struct RttCase {
    const char* name;
    uint32_t base;
    uint32_t rtpres;
    Time elapsed;
    uint32_t value;
};
void PrintTo(const RttCase& c, std::ostream* os) { *os << c.name; }

class RttCount : public SyscTest, public ::testing::WithParamInterface<RttCase> {};

TEST_P(RttCount, CountsSlowClockByPrescaler) {
    const RttCase& c = GetParam();
    watchdogOff();
    if (c.rtpres != 0x8000) wr(c.base + Rtt::MR, Rtt::RTTRST | c.rtpres);
    advance(c.elapsed);
    EXPECT_EQ(rd(c.base + Rtt::VR), c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, RttCount,
                         ::testing::Values(RttCase{"reset_1hz", RTT0, 0x8000, sim::ms(3500), 3},
                                           RttCase{"rtt1_1hz", RTT1, 0x8000, sim::seconds(10), 10},
                                           RttCase{"prescaler_1", RTT0, 1, sim::ms(1), 32},
                                           RttCase{"prescaler_32_1khz", RTT0, 32, sim::ms(250), 256},
                                           RttCase{"prescaler_0_is_65536", RTT1, 0, sim::seconds(5), 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyscTest, RttAlarmAndIncrementFlags) {
    watchdogOff();
    wr(RTT0 + Rtt::AR, 4);  // ALMS when the counter reaches 5
    advance(sim::ms(4500));
    EXPECT_EQ(rd(RTT0 + Rtt::SR), Rtt::RTTINC);
    EXPECT_EQ(rd(RTT0 + Rtt::SR), 0u) << "read clears";
    advance(sim::ms(1000));
    EXPECT_EQ(rd(RTT0 + Rtt::SR), Rtt::RTTINC | Rtt::ALMS);
    advance(sim::ms(2000));
    EXPECT_EQ(rd(RTT0 + Rtt::SR), Rtt::RTTINC) << "the alarm fires once";
}

TEST_F(SyscTest, RttInterruptsOnTheSystemLine) {
    watchdogOff();
    wr(AIC_IECR, 1u << 1);
    wr(RTT1 + Rtt::AR, 1);
    wr(RTT1 + Rtt::MR, Rtt::ALMIEN | 0x8000);
    advance(sim::ms(1999));
    EXPECT_FALSE(board.irqAsserted());
    advance(sim::ms(1));
    EXPECT_TRUE(board.irqAsserted());
    rd(RTT1 + Rtt::SR);
    EXPECT_FALSE(board.irqAsserted());
    wr(RTT1 + Rtt::MR, Rtt::RTTINCIEN | 0x8000);
    advance(sim::ms(1000));
    EXPECT_TRUE(board.irqAsserted());
    // The firmware's start-up step: interrupts of both timers off.
    wr(RTT1 + Rtt::MR, rd(RTT1 + Rtt::MR) & ~(Rtt::ALMIEN | Rtt::RTTINCIEN));
    EXPECT_FALSE(board.irqAsserted());
}

// --- DBGU ---

TEST_F(SyscTest, DbguWritesGoToTheConsole) {
    for (char c : std::string("Hi\n")) {
        EXPECT_TRUE(rd(DBGU + Dbgu::SR) & Dbgu::TXRDY);
        wr(DBGU + Dbgu::THR, uint8_t(c));
    }
    EXPECT_EQ(board.console.text(), "Hi\n");
    EXPECT_EQ(rd(DBGU + Dbgu::CIDR), 0x019607A0u);
    EXPECT_EQ(rd(DBGU + Dbgu::EXID), 0u);
}

TEST_F(SyscTest, DbguTransmitterHeldWhileDisabled) {
    wr(DBGU + Dbgu::CR, Dbgu::TXDIS);
    EXPECT_FALSE(rd(DBGU + Dbgu::SR) & Dbgu::TXRDY);
    wr(DBGU + Dbgu::THR, 'x');
    EXPECT_EQ(board.console.text(), "");
    wr(DBGU + Dbgu::CR, Dbgu::TXEN);
    EXPECT_EQ(board.console.text(), "x");
    EXPECT_TRUE(rd(DBGU + Dbgu::SR) & Dbgu::TXEMPTY);
}

TEST_F(SyscTest, DbguReceiverAndItsInterrupt) {
    wr(AIC_IECR, 1u << 1);
    wr(DBGU + Dbgu::IER, Dbgu::RXRDY);
    EXPECT_FALSE(board.irqAsserted());
    board.dbgu->receive('a');
    EXPECT_TRUE(board.irqAsserted());
    board.dbgu->receive('b');
    EXPECT_TRUE(rd(DBGU + Dbgu::SR) & Dbgu::OVRE);
    EXPECT_EQ(rd(DBGU + Dbgu::RHR), uint32_t('b'));
    EXPECT_FALSE(board.irqAsserted());
    wr(DBGU + Dbgu::CR, Dbgu::RSTSTA);
    EXPECT_FALSE(rd(DBGU + Dbgu::SR) & Dbgu::OVRE);
    // TXRDY is always set while enabled, so its interrupt stays up.
    wr(DBGU + Dbgu::IER, Dbgu::TXRDY);
    EXPECT_TRUE(board.irqAsserted());
    wr(DBGU + Dbgu::IDR, 0xFFFFFFFF);
    EXPECT_FALSE(board.irqAsserted());
}

// --- SMC and MATRIX ---

TEST_F(SyscTest, SmcResetValuesAndReadBack) {
    for (uint32_t base : {SMC0, SMC1})
        for (uint32_t cs = 0; cs < 8; ++cs) {
            uint32_t b = base + cs * Smc::STRIDE;
            EXPECT_EQ(rd(b + Smc::SETUP), 0x01010101u);
            EXPECT_EQ(rd(b + Smc::PULSE), 0x01010101u);
            EXPECT_EQ(rd(b + Smc::CYCLE), 0x00030003u);
            EXPECT_EQ(rd(b + Smc::MODE), 0x10002003u);
        }
    // The firmware's first writes (BSP_StartUp).
    struct W {
        uint32_t address, value;
    };
    for (W w : {W{0xFFFFEA00, 0x00030000}, W{0xFFFFEA04, 0x08050505}, W{0xFFFFEA08, 0x00090007},
                W{0xFFFFEA0C, 0x00021000}, W{0xFFFFE430, 0}, W{0xFFFFE434, 0x04030403}, W{0xFFFFE438, 0x00050005},
                W{0xFFFFE43C, 3}}) {
        wr(w.address, w.value);
        EXPECT_EQ(rd(w.address), w.value);
    }
    EXPECT_EQ(board.smc1->pulse(0), 0x08050505u);
}

TEST_F(SyscTest, MatrixChipSelectAssignment) {
    EXPECT_EQ(rd(0xFFFFED20), Matrix::EBI_CSA_RESET);
    wr(0xFFFFED20, rd(0xFFFFED20) | Matrix::EBI0_CS3A);
    EXPECT_EQ(rd(0xFFFFED20), Matrix::EBI_CSA_RESET | Matrix::EBI0_CS3A);
    EXPECT_EQ(rd(MATRIX + Matrix::SCFG0), 0x10u);
    wr(MATRIX + Matrix::MRCR, 3);
    EXPECT_EQ(rd(MATRIX + Matrix::MRCR), 3u);
}

TEST_F(SyscTest, UnknownOffsetsInSystemBlocksAreGuestErrors) {
    expectNoGuestErrors = false;
    struct Case {
        uint32_t address;
        bool write;
    };
    const Case cases[] = {{RSTC + 0xC, false}, {SHDWC + 0xC, true}, {RTT0 + 0x0 + Rtt::VR, true},
                          {PIT + Pit::PIVR, true}, {WDT + 0xC, false}, {DBGU + 0x24, false},
                          {DBGU + 0x100, true}, {SMC0 + 0x80, false}, {MATRIX + 0x130, true},
                          {0xFFFFFC70, false}};
    size_t n = 0;
    for (const Case& c : cases) {
        if (c.write)
            wr(c.address, 0);
        else
            rd(c.address);
        ++n;
        ASSERT_EQ(board.bus.guestErrors().size(), n) << std::hex << c.address;
        EXPECT_EQ(board.bus.guestErrors().back().address, c.address);
    }
}

}  // namespace
