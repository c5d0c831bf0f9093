// The PIO ports and the pins: who drives a pin, wires and jumpers, change
// detection with clock gating, the interrupt lines through the AIC.
#include <optional>
#include <string>

#include "sim/models/aic.h"
#include "sim/models/pio.h"
#include "sim/models/pmc.h"
#include "sim_test.h"

namespace {

using sim::Pio;
using sim::pin;
using simtest::BoardTest;

constexpr uint32_t PIOA = 0xFFFFF200, PIOB = 0xFFFFF400, PIOC = 0xFFFFF600, PIOD = 0xFFFFF800, PIOE = 0xFFFFFA00;
constexpr uint32_t PMC_PCER = 0xFFFFFC10, PMC_PCDR = 0xFFFFFC14;
constexpr uint32_t AIC = 0xFFFFF000;

class PioTest : public BoardTest {
protected:
    void clocksOn() { wr(PMC_PCER, 0x1C); }
    uint32_t base(char port) { return PIOA + 0x200u * uint32_t(port - 'A'); }
};

TEST_F(PioTest, ResetValuesOfEveryPort) {
    for (char port = 'A'; port <= 'E'; ++port) {
        uint32_t b = base(port);
        SCOPED_TRACE(std::string("PIO") + port);
        EXPECT_EQ(rd(b + Pio::PSR), port == 'D' ? 0x0000FFFFu : 0xFFFFFFFFu);  // PIOD: the SDRAM's upper data bus
        EXPECT_EQ(rd(b + Pio::OSR), 0u);
        EXPECT_EQ(rd(b + Pio::IFSR), 0u);
        EXPECT_EQ(rd(b + Pio::ODSR), 0u);
        EXPECT_EQ(rd(b + Pio::IMR), 0u);
        EXPECT_EQ(rd(b + Pio::ISR), 0u);
        EXPECT_EQ(rd(b + Pio::MDSR), 0u);
        EXPECT_EQ(rd(b + Pio::PUSR), 0u) << "pull-ups enabled";
        EXPECT_EQ(rd(b + Pio::ABSR), 0u);
        EXPECT_EQ(rd(b + Pio::OWSR), 0u);
        EXPECT_EQ(rd(b + Pio::PDSR), 0xFFFFFFFFu) << "every pin pulled up";
    }
}

// One pin (PB12), everyone who may drive it.
struct LevelCase {
    const char* name;
    bool pio;       // PSR: the PIO controls the pin
    bool output;    // OSR
    bool data;      // ODSR
    bool multi;     // MDSR
    bool pullUp;    // pull-up enabled
    int external;   // -1 none, else the level a party outside drives
    int periphA;    // -1 none, else what peripheral A drives
    int periphB;
    bool onB;       // ABSR selects B
    bool level;     // expected level
    int driven;     // expected chip drive: -1 none
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class PioLevel : public PioTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PioLevel, ResolvesThePin) {
    const LevelCase& c = GetParam();
    const uint32_t m = 1u << 12;
    Pio& pb = board.port('B');
    clocksOn();
    wr(PIOB + (c.pio ? Pio::PER : Pio::PDR), m);
    wr(PIOB + (c.output ? Pio::OER : Pio::ODR), m);
    wr(PIOB + (c.data ? Pio::SODR : Pio::CODR), m);
    wr(PIOB + (c.multi ? Pio::MDER : Pio::MDDR), m);
    wr(PIOB + (c.pullUp ? Pio::PUER : Pio::PUDR), m);
    wr(PIOB + (c.onB ? Pio::BSR : Pio::ASR), m);
    if (c.external >= 0) board.pins.drive(pin('B', 12), c.external == 1);
    if (c.periphA >= 0) pb.peripheralDrive(12, Pio::Function::A, c.periphA == 1);
    if (c.periphB >= 0) pb.peripheralDrive(12, Pio::Function::B, c.periphB == 1);

    EXPECT_EQ(board.pins.level(pin('B', 12)), c.level);
    EXPECT_EQ((rd(PIOB + Pio::PDSR) & m) != 0, c.level);
    std::optional<bool> d = board.pins.driven(pin('B', 12));
    EXPECT_EQ(d.has_value() ? int(*d) : -1, c.driven);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PioLevel,
    ::testing::Values(
        //         name                    pio    out    data   multi  pull   ext per A per B onB   level  drv
        LevelCase{"input_pulled_up", true, false, false, false, true, -1, -1, -1, false, true, -1},
        LevelCase{"input_floating_reads_low", true, false, true, false, false, -1, -1, -1, false, false, -1},
        LevelCase{"output_high", true, true, true, false, false, -1, -1, -1, false, true, 1},
        LevelCase{"output_low_beats_pull_up", true, true, false, false, true, -1, -1, -1, false, false, 0},
        LevelCase{"external_low_beats_output_high", true, true, true, false, true, 0, -1, -1, false, false, 1},
        LevelCase{"external_high_on_input", true, false, false, false, false, 1, -1, -1, false, true, -1},
        LevelCase{"external_low_beats_pull_up", true, false, false, false, true, 0, -1, -1, false, false, -1},
        LevelCase{"multi_drive_high_floats", true, true, true, true, false, -1, -1, -1, false, false, -1},
        LevelCase{"multi_drive_high_pulled_up", true, true, true, true, true, -1, -1, -1, false, true, -1},
        LevelCase{"multi_drive_low", true, true, false, true, true, -1, -1, -1, false, false, 0},
        LevelCase{"multi_drive_high_external_high", true, true, true, true, false, 1, -1, -1, false, true, -1},
        LevelCase{"peripheral_a_drives", false, false, false, false, false, -1, 1, -1, false, true, 1},
        LevelCase{"peripheral_a_not_selected", false, false, false, false, true, -1, 0, -1, true, true, -1},
        LevelCase{"peripheral_b_drives_low", false, false, false, false, true, -1, 1, 0, true, false, 0},
        LevelCase{"peripheral_multi_drive_high", false, false, false, true, false, -1, 1, -1, false, false, -1},
        LevelCase{"pio_output_ignored_when_peripheral_owns", false, true, true, false, false, -1, -1, -1, false,
                  false, -1},
        LevelCase{"peripheral_ignored_when_pio_owns", true, false, false, false, true, -1, 0, 0, false, true, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PioTest, JumperLinksAnInputToAnOutput) {
    // The boot-jumper test's pins: PB12 an input with pull-up, PB13 an output.
    clocksOn();
    wr(PIOB + Pio::PER, (1u << 12) | (1u << 13));
    wr(PIOB + Pio::OER, 1u << 13);
    wr(PIOB + Pio::CODR, 1u << 13);
    EXPECT_TRUE(rd(PIOB + Pio::PDSR) & (1u << 12)) << "no jumper: the pull-up holds PB12 high";

    auto jumper = board.pins.jumper(pin('B', 12), pin('B', 13));
    EXPECT_FALSE(rd(PIOB + Pio::PDSR) & (1u << 12)) << "the jumper follows PB13 low";
    wr(PIOB + Pio::SODR, 1u << 13);
    EXPECT_TRUE(rd(PIOB + Pio::PDSR) & (1u << 12));
    wr(PIOB + Pio::CODR, 1u << 13);
    EXPECT_FALSE(rd(PIOB + Pio::PDSR) & (1u << 12));

    board.pins.disconnect(jumper);
    EXPECT_TRUE(rd(PIOB + Pio::PDSR) & (1u << 12));
}

TEST_F(PioTest, WireAcrossPortsWithExternalPullUp) {
    // An open-drain line between PA3 and PD7, pulled up on the board; the
    // chip's own pull-ups off.
    clocksOn();
    wr(PIOA + Pio::PUDR, 1u << 3);
    wr(PIOD + Pio::PUDR, 1u << 7);
    board.pins.connect({pin('A', 3), pin('D', 7)});
    EXPECT_FALSE(board.pins.level(pin('A', 3))) << "floating";
    board.pins.pullUp(pin('D', 7), true);
    EXPECT_TRUE(board.pins.level(pin('A', 3)));
    // PA3 pulls the line low through its multi-drive output.
    wr(PIOA + Pio::MDER, 1u << 3);
    wr(PIOA + Pio::OER, 1u << 3);
    wr(PIOA + Pio::SODR, 1u << 3);
    EXPECT_TRUE(board.pins.level(pin('D', 7))) << "an open-drain high is released";
    wr(PIOA + Pio::CODR, 1u << 3);
    EXPECT_FALSE(board.pins.level(pin('D', 7)));
    EXPECT_FALSE(rd(PIOD + Pio::PDSR) & (1u << 7));
    EXPECT_EQ(board.pins.contentions(), 0u);
}

TEST_F(PioTest, ContentionIsCountedAndLowWins) {
    clocksOn();
    wr(PIOB + Pio::OER, (1u << 0) | (1u << 1));
    wr(PIOB + Pio::SODR, 1u << 0);
    wr(PIOB + Pio::CODR, 1u << 1);
    board.pins.jumper(pin('B', 0), pin('B', 1));
    EXPECT_FALSE(board.pins.level(pin('B', 0)));
    EXPECT_EQ(board.pins.contentions(), 1u);
}

TEST_F(PioTest, SynchronousOutputWritesOnlyEnabledBits) {
    wr(PIOC + Pio::OWER, 0x0000FF00);
    wr(PIOC + Pio::SODR, 0x00000001);
    wr(PIOC + Pio::ODSR, 0xFFFFFFF0);
    EXPECT_EQ(rd(PIOC + Pio::ODSR), 0x0000FF01u);
    wr(PIOC + Pio::OWDR, 0x0000F000);
    EXPECT_EQ(rd(PIOC + Pio::OWSR), 0x00000F00u);
}

TEST_F(PioTest, PeripheralSeesSelectionAndPinLevel) {
    Pio& pd = board.port('D');
    EXPECT_FALSE(pd.selected(0, Pio::Function::B));
    wr(PIOD + Pio::BSR, 3);
    wr(PIOD + Pio::PDR, 3);
    EXPECT_TRUE(pd.selected(0, Pio::Function::B));
    EXPECT_FALSE(pd.selected(0, Pio::Function::A));
    board.pins.drive(pin('D', 1), false);
    EXPECT_FALSE(pd.level(1)) << "a peripheral reads the pin whatever the PIO clock";
    EXPECT_TRUE(pd.selected(16, Pio::Function::A)) << "64 MB: PD16-PD31 on the EBI";
}

TEST_F(PioTest, ChangeDetectionSetsIsrWhateverImrAndReadClears) {
    clocksOn();
    board.pins.drive(pin('B', 20), false);
    EXPECT_EQ(rd(PIOB + Pio::ISR), 1u << 20);
    EXPECT_EQ(rd(PIOB + Pio::ISR), 0u) << "read clears";
    board.pins.drive(pin('B', 20), true);
    board.pins.drive(pin('B', 20), false);
    EXPECT_EQ(rd(PIOB + Pio::ISR), 1u << 20) << "both edges, one flag";
    EXPECT_FALSE(rd(PIOB + Pio::PDSR) & (1u << 20));
    EXPECT_FALSE(board.port('B').irq.level()) << "IMR clear: no interrupt";
}

TEST_F(PioTest, ClockGatingFreezesSamplingAndDetection) {
    // Clocks are off after the boot loader.
    board.pins.drive(pin('A', 9), false);
    EXPECT_TRUE(rd(PIOA + Pio::PDSR) & (1u << 9)) << "PDSR keeps the last sample";
    EXPECT_EQ(rd(PIOA + Pio::ISR), 0u);
    wr(PMC_PCER, 1u << 2);  // PIOA
    EXPECT_FALSE(rd(PIOA + Pio::PDSR) & (1u << 9));
    EXPECT_EQ(rd(PIOA + Pio::ISR), 1u << 9) << "the difference shows once the clock runs";
    wr(PMC_PCDR, 1u << 2);
    board.pins.drive(pin('A', 9), true);
    board.pins.drive(pin('A', 9), false);  // changed and back while stopped
    wr(PMC_PCER, 1u << 2);
    EXPECT_EQ(rd(PIOA + Pio::ISR), 0u);
    // PIOC, PIOD and PIOE share one clock (id 4).
    board.pins.drive(pin('E', 2), false);
    EXPECT_EQ(rd(PIOE + Pio::ISR), 0u);
    wr(PMC_PCER, 1u << 4);
    EXPECT_EQ(rd(PIOE + Pio::ISR), 1u << 2);
}

TEST_F(PioTest, InterruptLinesReachTheAic) {
    clocksOn();
    wr(AIC + sim::Aic::IECR, (1u << 2) | (1u << 3) | (1u << 4));
    struct Case {
        sim::Pin pin;
        uint32_t base;
        unsigned source;
    };
    for (Case c : {Case{pin('A', 5), PIOA, 2}, Case{pin('B', 6), PIOB, 3}, Case{pin('C', 7), PIOC, 4},
                   Case{pin('D', 8), PIOD, 4}, Case{pin('E', 9), PIOE, 4}}) {
        SCOPED_TRACE(sim::pinName(c.pin));
        wr(c.base + Pio::IER, 1u << c.pin.bit);
        board.pins.drive(c.pin, false);
        EXPECT_EQ(rd(AIC + sim::Aic::IPR), 1u << c.source);
        EXPECT_TRUE(board.irqAsserted());
        EXPECT_EQ(rd(c.base + Pio::ISR), 1u << c.pin.bit);
        EXPECT_EQ(rd(AIC + sim::Aic::IPR), 0u);
        EXPECT_FALSE(board.irqAsserted());
        wr(c.base + Pio::IDR, 1u << c.pin.bit);
    }
}

TEST_F(PioTest, SharedLineStaysUpUntilEveryPortIsServed) {
    clocksOn();
    wr(PIOC + Pio::IER, 1u);
    wr(PIOE + Pio::IER, 1u);
    board.pins.drive(pin('C', 0), false);
    board.pins.drive(pin('E', 0), false);
    EXPECT_TRUE(board.aic->sourceLevel(4));
    rd(PIOC + Pio::ISR);
    EXPECT_TRUE(board.aic->sourceLevel(4)) << "PIOE still pending";
    rd(PIOE + Pio::ISR);
    EXPECT_FALSE(board.aic->sourceLevel(4));
}

TEST_F(PioTest, CaptureRecordsChangesWithTimes) {
    wr(PIOB + Pio::SODR, 1u << 18);
    wr(PIOB + Pio::OER, 1u << 18);
    board.pins.startCapture({pin('B', 18)});
    advance(sim::us(10));
    wr(PIOB + Pio::CODR, 1u << 18);
    advance(sim::us(5));
    wr(PIOB + Pio::SODR, 1u << 18);
    board.pins.drive(pin('B', 17), false);  // not captured
    auto changes = board.pins.stopCapture();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].time, sim::us(10));
    EXPECT_FALSE(changes[0].level);
    EXPECT_EQ(changes[1].time, sim::us(15));
    EXPECT_TRUE(changes[1].level);
}

TEST_F(PioTest, WatchersHearChangesAndMayDriveBack) {
    // An outside party that mirrors PB5 onto PB6 (inverted), as an external
    // chip answering on another pin would.
    clocksOn();
    wr(PIOB + Pio::SODR, 1u << 5);
    wr(PIOB + Pio::OER, 1u << 5);
    int calls = 0;
    board.pins.watch(pin('B', 5), [&](bool level) {
        ++calls;
        board.pins.drive(pin('B', 6), !level);
    });
    wr(PIOB + Pio::CODR, 1u << 5);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(board.pins.level(pin('B', 6)));
    wr(PIOB + Pio::SODR, 1u << 5);
    EXPECT_FALSE(board.pins.level(pin('B', 6)));
    EXPECT_TRUE(rd(PIOB + Pio::ISR) & (1u << 6));
}

TEST_F(PioTest, ResetRestoresPowerOnValues) {
    clocksOn();
    Pio& pa = board.port('A');
    wr(PIOA + Pio::PDR, 0xFF);
    wr(PIOA + Pio::OER, 0xF0);
    wr(PIOA + Pio::PUDR, 0xFFFF);
    wr(PIOA + Pio::IER, 0xFF);
    pa.reset();
    EXPECT_EQ(pa.psr(), 0xFFFFFFFFu);
    EXPECT_EQ(pa.osr(), 0u);
    EXPECT_EQ(pa.pusr(), 0u);
    EXPECT_EQ(pa.imr(), 0u);
    EXPECT_EQ(pa.isrPending(), 0u);
    EXPECT_EQ(pa.pdsr(), 0xFFFFFFFFu);
}

TEST_F(PioTest, UnknownOffsetsAndReadOnlyWritesAreGuestErrors) {
    expectNoGuestErrors = false;
    rd(PIOB + 0x0C);
    wr(PIOB + 0x1FC, 0);
    wr(PIOB + Pio::PDSR, 0);
    wr(PIOB + Pio::ABSR, 0);
    EXPECT_EQ(board.bus.guestErrors().size(), 4u) << guestErrors();
    EXPECT_EQ(rd(PIOB + Pio::SODR), 0u) << "write-only registers read 0";
    EXPECT_EQ(board.bus.guestErrors().size(), 4u);
}

}  // namespace
