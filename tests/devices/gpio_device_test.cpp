// "GpioDev0": start-up pins, pin types and levels, register-1 reads, edge
// rules and the event FIFO, and the pin words that name no usable pin.
#include <cstring>
#include <string>

#include "devices/gpio_fixture.h"
#include "support/pin_party.h"

using namespace at91;
using fixture::Expected;
using fixture::R;
using fixture::W;
using gpiotest::PinDevice;
using gpiotest::pinWord;

namespace {

constexpr Value Untouched = 0xDEADBEEF;
constexpr Value PortA = 0, PortB = 1, PortC = 2, PortD = 3, PortE = 4;
// Pins no other part of the system uses.
constexpr Value PA20 = 20, PA21 = 21, PA22 = 22, PA23 = 23, PD9 = 9;
constexpr Value VectorPA20 = 37 + 20, VectorPA21 = 37 + 21;

std::vector<Expected> writes(uint32_t base, uint32_t mask, std::initializer_list<uint32_t> offsets) {
    std::vector<Expected> out;
    for (uint32_t o : offsets) out.push_back(W(base + o, mask));
    return out;
}

// Whether the accesses occur one after the other somewhere in the trace.
bool containsRun(const std::vector<sim::Access>& trace, const std::vector<Expected>& run) {
    for (size_t i = 0; i + run.size() <= trace.size(); ++i) {
        const std::vector<sim::Access> window(trace.begin() + long(i), trace.begin() + long(i + run.size()));
        if (fixture::sameAccesses(window, run)) return true;
    }
    return false;
}

// ---- start-up ------------------------------------------------------------------

TEST(PinDeviceStartUp, DrivesPB24HighAtStartAndPD14LowAtCreateAndRecordsNothingElse) {
    host::System sys;
    sys.board().bus.startTrace(pio::PIOA, pio::PIOE + 0x1FF);
    ASSERT_TRUE(sys.boot().completed);
    auto trace = sys.board().bus.stopTrace();

    std::vector<Expected> init;
    for (uint32_t port = 0; port < 5; ++port) {
        init.push_back(W(pio::base(port) + pio::IDR, 0xFFFFFFFF));
        init.push_back(R(pio::base(port) + pio::ISR));
    }
    for (auto e : writes(pio::PIOB, 1u << 24, {pio::IDR, pio::IFDR, pio::PUDR, pio::PER, pio::OER, pio::SODR}))
        init.push_back(e);
    EXPECT_TRUE(containsRun(trace, init));
    EXPECT_TRUE(containsRun(
        trace, writes(pio::PIOD, 1u << 14, {pio::IDR, pio::IFDR, pio::PUDR, pio::PER, pio::OER, pio::CODR})));

    for (Value i = 0; i < 160; ++i) {
        const Value expected = i == 32 + 24 ? 0x000018C1 : i == 96 + 14 ? 0x00002873 : 0;
        ASSERT_EQ(gpioDevice.pinTable[i], expected) << "entry " << i;
    }
    EXPECT_EQ(sys.board().pins.driven(sim::pin('B', 24)), std::optional<bool>(true));
    EXPECT_EQ(sys.board().pins.driven(sim::pin('D', 14)), std::optional<bool>(false));
}

// ---- registers -----------------------------------------------------------------

TEST_F(PinDevice, AnswersRegistersOutsideItsRangeAndTouchesNothing) {
    struct Case {
        Value reg;
        Error read, write;
    };
    GpioPinWord before[160];
    std::memcpy(before, gpioDevice.pinTable, sizeof before);
    const Value word = pinWord(PortA, PA20, gpio::Output, gpio::StateHigh);
    for (const Case& c : {Case{0, Success, Failure}, Case{0xFFFFFFFF, Success, Failure},
                          Case{0x80000000, Success, Failure}, Case{3, Failure, Success}, Case{4, Failure, Failure},
                          Case{0x7FFFFFFF, Failure, Failure}}) {
        SCOPED_TRACE("register " + std::to_string(int32_t(c.reg)));
        Value v = Untouched;
        auto trace = pioAccesses([&] {
            EXPECT_EQ(dev->readRegister(c.reg, &v), c.read);
            EXPECT_EQ(dev->writeRegister(c.reg, word), c.write);
        });
        EXPECT_TRUE(trace.empty());
        EXPECT_EQ(v, Untouched);
    }
    EXPECT_EQ(std::memcmp(before, gpioDevice.pinTable, sizeof before), 0);
    Value v = Untouched;
    EXPECT_EQ(dev->readRegister(2, &v), Failure) << "no event is waiting";
    EXPECT_EQ(v, Untouched);
}

// ---- pin types -----------------------------------------------------------------

struct TypeCase {
    Value type;
    std::vector<uint32_t> writes;  // offsets, each written with the pin's mask
    bool interrupt;
    // The pin afterwards, from PIO control, output, pull-up on, filter on.
    bool pio, output, pullUp, filter;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << "type " << c.type; }

class PinType : public PinDevice, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PinType, WritesThePortInOrderAndLeavesThePinSetUp) {
    const TypeCase& c = GetParam();
    const uint32_t base = pio::PIOA, mask = 1u << PA20;
    // Recorded as a type that configures nothing, so every type is a change.
    ASSERT_EQ(configure(pinWord(PortA, PA20, 12)), Success);
    sys.board().bus.write32(base + pio::OER, mask);
    sys.board().bus.write32(base + pio::IFER, mask);
    (void)sys.board().bus.read32(base + pio::ISR);  // the change just made is no interrupt
    ASSERT_TRUE(port(PortA).pullUpEnabled(PA20));

    auto trace = pioAccesses([&] { EXPECT_EQ(configure(pinWord(PortA, PA20, c.type)), Success); });
    std::vector<Expected> expected;
    for (uint32_t o : c.writes) expected.push_back(W(base + o, mask));
    if (c.interrupt) {
        // The framework enables the pin's line (rewriting the port's whole
        // interrupt mask), then the device enables the pin.
        expected.push_back(W(base + pio::IDR, ~mask));
        expected.push_back(W(base + pio::IER, mask));
        expected.push_back(W(base + pio::IER, mask));
    }
    EXPECT_TRUE(fixture::sameAccesses(trace, expected));

    sim::Pio& p = port(PortA);
    EXPECT_EQ((p.psr() & mask) != 0, c.pio);
    EXPECT_EQ((p.osr() & mask) != 0, c.output);
    EXPECT_EQ(p.pullUpEnabled(PA20), c.pullUp);
    EXPECT_EQ((fixture::peek(sys, base + pio::IFSR) & mask) != 0, c.filter);
    EXPECT_EQ((p.imr() & mask) != 0, c.interrupt);
    if (c.interrupt) {
        const auto& v = sys.interrupts().vector(VectorPA20);
        EXPECT_EQ(v.name, "GpioDev0_INTERRUPT");
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v.argument), uintptr_t(PA20));
        EXPECT_TRUE(v.wantEnabled);
    }
    // An interrupt input may have recorded the level its own set-up changed
    // (the pull-up lifting the released line); nothing else records one.
    const GpioPinWord recorded = entry(PortA, PA20);
    EXPECT_EQ(c.interrupt ? gpio::withState(recorded, 0) : recorded, pinWord(PortA, PA20, c.type));
    EXPECT_EQ(gpio::typeOf(readPin(pinWord(PortA, PA20))), c.type);
}

using namespace pio;
INSTANTIATE_TEST_SUITE_P(
    AllTypes, PinType,
    ::testing::Values(TypeCase{0, {IDR, IFDR, PUDR, ODR, PER}, false, true, false, false, false},
                      TypeCase{1, {IDR, IFDR, PUER, ODR, PER}, false, true, false, true, false},
                      TypeCase{2, {IDR, PUDR, ODR, PER}, true, true, false, false, true},
                      TypeCase{3, {IDR, PUER, IFER, ODR, PER}, true, true, false, true, true},
                      TypeCase{4, {IDR, PUDR, ODR, PER}, true, true, false, false, true},
                      TypeCase{5, {IDR, PUER, IFER, ODR, PER}, true, true, false, true, true},
                      TypeCase{6, {IDR, PUDR, ODR, PER}, true, true, false, false, true},
                      TypeCase{7, {IDR, PUER, IFER, ODR, PER}, true, true, false, true, true},
                      TypeCase{8, {IDR, IFDR, PUDR, PER, OER}, false, true, true, false, false},
                      TypeCase{9, {IDR, IFDR, PUDR, PDR}, false, false, true, false, false},
                      TypeCase{10, {IDR, PUDR, PER}, false, true, true, false, true},
                      TypeCase{11, {IDR, IFDR, PUER, PER}, false, true, true, true, false},
                      TypeCase{13, {}, false, true, true, true, true},
                      TypeCase{15, {}, false, true, true, true, true}),
    [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST_F(PinDevice, RepeatedTypeConfiguresNothingButOutputsTakeTheLevel) {
    // Type 0 on a pin never configured is no change at all.
    auto trace = pioAccesses([&] { EXPECT_EQ(configure(pinWord(PortA, PA21, 0, gpio::StateHigh)), Success); });
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(entry(PortA, PA21), 0u);

    const uint32_t mask = 1u << PA21;
    struct Case {
        Value type;
        std::vector<Expected> again;  // the accesses of the repeated write (state low)
    };
    for (const Case& c : {Case{8, {W(pio::PIOA + pio::CODR, mask)}}, Case{10, {W(pio::PIOA + pio::CODR, mask)}},
                          Case{11, {W(pio::PIOA + pio::CODR, mask)}}, Case{6, {}}, Case{9, {}}}) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        ASSERT_EQ(configure(pinWord(PortA, PA21, c.type, gpio::StateHigh)), Success);
        trace = pioAccesses([&] { EXPECT_EQ(configure(pinWord(PortA, PA21, c.type, gpio::StateLow)), Success); });
        EXPECT_TRUE(fixture::sameAccesses(trace, c.again));
        EXPECT_EQ(gpio::typeOf(entry(PortA, PA21)), c.type);
        ASSERT_EQ(configure(pinWord(PortA, PA21, 12)), Success);
    }
}

TEST_F(PinDevice, NewOutputDrivesItsLevelAfterTheDriverIsOn) {
    auto trace = pioAccesses([&] { configure(pinWord(PortA, PA22, gpio::Output, gpio::StateHigh)); });
    EXPECT_TRUE(fixture::sameAccesses(
        trace, writes(pio::PIOA, 1u << PA22, {pio::IDR, pio::IFDR, pio::PUDR, pio::PER, pio::OER, pio::SODR})));
    EXPECT_EQ(sys.board().pins.driven(sim::pin('A', PA22)), std::optional<bool>(true));
    EXPECT_EQ(entry(PortA, PA22), pinWord(PortA, PA22, gpio::Output, gpio::StateHigh));
}

// ---- levels --------------------------------------------------------------------

struct StateCase {
    const char* name;
    Value type;     // recorded before, configured with state high
    bool odsrHigh;  // PIO_ODSR's bit before the level write
    Value state;
    std::vector<Expected> accesses;
    std::optional<Value> recorded;  // nullopt: the entry does not change
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class PinLevel : public PinDevice, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PinLevel, FollowsTheRecordedTypeAndState) {
    const StateCase& c = GetParam();
    const uint32_t mask = 1u << PA23;
    ASSERT_EQ(configure(pinWord(PortA, PA23, c.type, gpio::StateHigh)), Success);
    sys.board().bus.write32(pio::PIOA + (c.odsrHigh ? pio::SODR : pio::CODR), mask);
    const GpioPinWord before = entry(PortA, PA23);
    // The word's own type field is not looked at.
    auto trace = pioAccesses([&] { EXPECT_EQ(setState(pinWord(PortA, PA23, 9, c.state)), Success); });
    EXPECT_TRUE(fixture::sameAccesses(trace, c.accesses));
    EXPECT_EQ(entry(PortA, PA23), c.recorded ? gpio::withState(before, *c.recorded) : before);
    if (c.recorded && *c.recorded != gpio::StateNone)
        EXPECT_EQ((port(PortA).odsr() & mask) != 0, *c.recorded == gpio::StateHigh);
    else
        EXPECT_EQ((port(PortA).odsr() & mask) != 0, c.odsrHigh);
}

const Expected Sodr = W(pio::PIOA + pio::SODR, 1u << PA23), Codr = W(pio::PIOA + pio::CODR, 1u << PA23),
               Odsr = R(pio::PIOA + pio::ODSR);

INSTANTIATE_TEST_SUITE_P(
    Writes, PinLevel,
    ::testing::Values(StateCase{"OutputHigh", 8, false, 1, {Sodr}, 1}, StateCase{"OutputLow", 8, true, 2, {Codr}, 2},
                      StateCase{"OutputNone", 8, true, 0, {}, 0},
                      StateCase{"OutputToggleFromHigh", 8, true, 3, {Odsr, Codr}, 2},
                      StateCase{"OutputToggleFromLow", 8, false, 3, {Odsr, Sodr}, 1},
                      StateCase{"KeptDirectionLow", 10, true, 2, {Codr}, 2},
                      StateCase{"KeptDirectionPullUpToggle", 11, true, 3, {Odsr, Codr}, 2},
                      StateCase{"Input", 0, false, 1, {}, std::nullopt},
                      StateCase{"InputPullUp", 1, false, 1, {}, std::nullopt},
                      StateCase{"Interrupt", 7, false, 1, {}, std::nullopt},
                      StateCase{"Peripheral", 9, false, 1, {}, std::nullopt},
                      StateCase{"Unused", 12, false, 3, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- register 1 ----------------------------------------------------------------

TEST_F(PinDevice, RegisterOneAnswersTheRecordedTypeAndTheLiveLevelAndRecordsIt) {
    // Never configured: type 0, the live level, and the level recorded in the
    // entry (its other fields stay as they were). Bits 14 to 31 come back.
    const GpioPinWord selected = 0xABCD0000 | pinWord(PortA, PA23, 5, 3);
    drive(PortA, PA23, false);
    EXPECT_EQ(readPin(selected), 0xABCD0000 | pinWord(PortA, PA23, 0, gpio::StateLow));
    EXPECT_EQ(entry(PortA, PA23), gpio::withState(0, gpio::StateLow));
    drive(PortA, PA23, true);
    EXPECT_EQ(readPin(selected), 0xABCD0000 | pinWord(PortA, PA23, 0, gpio::StateHigh));

    // A type that configures nothing is still the one answered.
    ASSERT_EQ(configure(pinWord(PortA, PA22, 14)), Success);
    drive(PortA, PA22, false);
    EXPECT_EQ(readPin(pinWord(PortA, PA22)), pinWord(PortA, PA22, 14, gpio::StateLow));
    // An output reads the level on the wire, not what it drives.
    ASSERT_EQ(configure(pinWord(PortD, PD9, gpio::Output, gpio::StateHigh)), Success);
    drive(PortD, PD9, false);
    EXPECT_EQ(readPin(pinWord(PortD, PD9)), pinWord(PortD, PD9, gpio::Output, gpio::StateLow));
}

// ---- pin words that name no usable pin -------------------------------------------

TEST_F(PinDevice, PortFieldsFiveToSevenAreRefusedAndTouchNothing) {
    GpioPinWord before[160];
    std::memcpy(before, gpioDevice.pinTable, sizeof before);
    for (Value p : {5u, 6u, 7u}) {
        SCOPED_TRACE("port " + std::to_string(p));
        const GpioPinWord word = pinWord(p, 31, gpio::Output, gpio::StateHigh);
        Value v = Untouched;
        auto trace = pioAccesses([&] {
            EXPECT_EQ(configure(word), Failure);
            EXPECT_EQ(setState(word), Failure);
            EXPECT_EQ(dev->writeRegister(3, word), Success);
            EXPECT_EQ(dev->readRegister(1, &v), Failure);
        });
        EXPECT_TRUE(trace.empty());
        EXPECT_EQ(v, Untouched);
    }
    EXPECT_EQ(std::memcmp(before, gpioDevice.pinTable, sizeof before), 0);
    EXPECT_TRUE(sys.board().bus.guestErrors().empty());
}

TEST_F(PinDevice, InterruptTypesOnPortsCAndEAreRefused) {
    for (Value p : {PortC, PortE}) {
        for (Value type = 2; type <= 7; ++type) {
            SCOPED_TRACE("port " + std::to_string(p) + " type " + std::to_string(type));
            auto trace = pioAccesses([&] { EXPECT_EQ(configure(pinWord(p, 4, type)), Failure); });
            EXPECT_TRUE(trace.empty());
            EXPECT_EQ(entry(p, 4), 0u);
        }
    }
    EXPECT_EQ(sys.interrupts().vector(101 + 4).handler, nullptr) << "PD4's vector is left alone";
    // Other types are theirs to take, and PIOD pins take interrupt types.
    EXPECT_EQ(configure(pinWord(PortC, 4, gpio::Output, gpio::StateLow)), Success);
    EXPECT_EQ(sys.board().pins.driven(sim::pin('C', 4)), std::optional<bool>(false));
    drive(PortD, PD9, true);
    ASSERT_EQ(configure(pinWord(PortD, PD9, gpio::InterruptAnyChange)), Success);
    drive(PortD, PD9, false);
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(PortD, PD9, gpio::InterruptAnyChange, gpio::StateLow)}));
    EXPECT_EQ(sys.interrupts().vector(101 + PD9).taken, 1u);
}

// ---- edge rules ----------------------------------------------------------------

struct EdgeCase {
    Value type;
    bool startHigh;
    std::vector<Value> states;  // of the events of the three changes from the start level
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << "type " << c.type << (c.startHigh ? " from high" : " from low"); }

class EdgeRule : public PinDevice, public ::testing::WithParamInterface<EdgeCase> {};

// The first interrupt of an edge type only records the level (none was
// recorded), whichever level the pin starts from; after it, the edges the
// type asks for give one event each.
TEST_P(EdgeRule, QueuesTheEdgesOfItsType) {
    const EdgeCase& c = GetParam();
    drive(PortA, PA20, c.startHigh);
    // The pin has stood at its level long before: no change is latched for it.
    (void)sys.board().bus.read32(pio::PIOA + pio::ISR);
    ASSERT_EQ(configure(pinWord(PortA, PA20, c.type)), Success);
    ASSERT_TRUE(events().empty());
    std::vector<GpioPinWord> expected;
    for (Value s : c.states) expected.push_back(pinWord(PortA, PA20, c.type, s));
    for (bool level : {!c.startHigh, c.startHigh, !c.startHigh}) drive(PortA, PA20, level);
    EXPECT_EQ(dev->notificationPending(), !expected.empty());
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(sys.interrupts().vector(VectorPA20).taken, 3u);
    EXPECT_EQ(gpio::stateOf(entry(PortA, PA20)), Value(c.startHigh ? gpio::StateLow : gpio::StateHigh));
}

INSTANTIATE_TEST_SUITE_P(Types, EdgeRule,
                         ::testing::Values(EdgeCase{2, true, {1}}, EdgeCase{3, true, {1}}, EdgeCase{4, true, {2}},
                                           EdgeCase{5, true, {2}}, EdgeCase{6, true, {2, 1, 2}},
                                           EdgeCase{7, true, {2, 1, 2}}, EdgeCase{2, false, {1}},
                                           EdgeCase{3, false, {1}}, EdgeCase{4, false, {2}},
                                           EdgeCase{5, false, {2}}, EdgeCase{6, false, {1, 2, 1}}),
                         [](const auto& info) {
                             return "Type" + std::to_string(info.param.type) + (info.param.startHigh ? "FromHigh" : "FromLow");
                         });

struct PortPinCase {
    const char* name;
    Value port, pin, vector;
};
void PrintTo(const PortPinCase& c, std::ostream* os) { *os << c.name; }

class InterruptPin : public PinDevice, public ::testing::WithParamInterface<PortPinCase> {};

// Each port's pins have their own vectors: PIOA from 37, PIOB from 69, PIOD
// from 101.
TEST_P(InterruptPin, IsServedOnItsPortsVector) {
    const PortPinCase& c = GetParam();
    drive(c.port, c.pin, true);
    (void)sys.board().bus.read32(pio::base(c.port) + pio::ISR);  // no change latched from before
    ASSERT_EQ(configure(pinWord(c.port, c.pin, gpio::InterruptAnyChange)), Success);
    EXPECT_EQ(sys.interrupts().vector(c.vector).handler, gpioInterruptHandler);
    drive(c.port, c.pin, false);
    EXPECT_EQ(sys.interrupts().vector(c.vector).taken, 1u);
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(c.port, c.pin, gpio::InterruptAnyChange, gpio::StateLow)}));
}

INSTANTIATE_TEST_SUITE_P(Ports, InterruptPin,
                         ::testing::Values(PortPinCase{"PA20", PortA, PA20, 37 + PA20},
                                           PortPinCase{"PB6", PortB, 6, 69 + 6},
                                           PortPinCase{"PD9", PortD, PD9, 101 + PD9}),
                         [](const auto& info) { return std::string(info.param.name); });

// The level is read when the handler runs: a pulse over by then leaves an
// edge type without an event, while every-change types queue the level read.
TEST_F(PinDevice, APulseOverBeforeTheHandlerRunsGivesOnlyEveryChangeTypesAnEvent) {
    drive(PortA, PA20, true);
    drive(PortA, PA21, true);
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptRising)), Success);
    ASSERT_EQ(configure(pinWord(PortA, PA21, gpio::InterruptAnyChange)), Success);
    readPin(pinWord(PortA, PA20));  // levels recorded: high
    readPin(pinWord(PortA, PA21));
    // Both pulses fall inside one register call, while interrupts are masked.
    sys.injectAfterAccesses(1, [&] {
        for (Value pin : {PA20, PA21}) {
            sys.board().pins.drive(sim::pin('A', pin), false);
            sys.board().pins.drive(sim::pin('A', pin), true);
        }
    });
    readPin(pinWord(PortB, 0));
    // Two pins of one port at once: only the higher one's vector runs.
    EXPECT_EQ(sys.interrupts().vector(VectorPA20).taken, 0u);
    EXPECT_EQ(sys.interrupts().vector(VectorPA21).taken, 1u);
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(PortA, PA21, gpio::InterruptAnyChange, gpio::StateHigh)}));
}

TEST_F(PinDevice, TwoPinsOfOnePortChangingTogetherRaiseOnlyTheHigherPinsVector) {
    fixture::changePins(sys, {{PortA, PA20, true}, {PortA, PA21, true}});
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
    ASSERT_EQ(configure(pinWord(PortA, PA21, gpio::InterruptAnyChange)), Success);
    fixture::changePins(sys, {{PortA, PA20, false}, {PortA, PA21, false}});
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(PortA, PA21, gpio::InterruptAnyChange, gpio::StateLow)}));
    EXPECT_EQ(sys.interrupts().vector(VectorPA20).taken, 0u);
    // PA20's level was never read: its entry still holds no level.
    EXPECT_EQ(gpio::stateOf(entry(PortA, PA20)), Value(gpio::StateNone));
}

// A pin party on the clock: changes at set virtual times reach the handler
// while the application waits.
TEST_F(PinDevice, ChangesAtSetTimesWakeTheWaitingApplication) {
    drive(PortA, PA22, true);
    ASSERT_EQ(configure(pinWord(PortA, PA22, gpio::InterruptFallingFiltered)), Success);
    readPin(pinWord(PortA, PA22));
    const sim::Time t0 = sys.now();
    fixture::pulse(sys, sim::pin('A', PA22), false, t0 + sim::ms(2), sim::us(100));
    ASSERT_TRUE(dev->wait(sim::ms(5)));
    EXPECT_GE(sys.now(), t0 + sim::ms(2));
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(PortA, PA22, 5, gpio::StateLow)}));
    EXPECT_FALSE(dev->wait(sim::ms(3))) << "the pulse's rising end is no falling edge";
    fixture::driveAt(sys, sim::pin('A', PA22), false, sys.now() + sim::ms(1));
    ASSERT_TRUE(dev->wait(sim::ms(3)));
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(PortA, PA22, 5, gpio::StateLow)}));
}

// ---- the FIFO ------------------------------------------------------------------

TEST_F(PinDevice, FifoHoldsThirtyOneEventsInOrderAndRefusesTheNext) {
    drive(PortA, PA20, true);
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
    auto stateAfter = [](unsigned change) { return change % 2 == 0 ? gpio::StateLow : gpio::StateHigh; };
    for (unsigned i = 0; i < 32; ++i) drive(PortA, PA20, i % 2 == 1);
    EXPECT_EQ(gpioDevice.fifo.overflows, 1u);
    auto got = events();
    ASSERT_EQ(got.size(), 31u);
    for (unsigned i = 0; i < 31; ++i)
        EXPECT_EQ(got[i], pinWord(PortA, PA20, gpio::InterruptAnyChange, stateAfter(i))) << "event " << i;

    // Read index 31, write index 0 once the next event is in: one waiting.
    drive(PortA, PA20, false);
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(PortA, PA20, gpio::InterruptAnyChange, gpio::StateLow)}));

    // The slots serve again across the ring's end.
    for (unsigned i = 0; i < 20; ++i) drive(PortA, PA20, i % 2 == 0);
    got = events();
    ASSERT_EQ(got.size(), 20u);
    for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(gpio::stateOf(got[i]), Value(stateAfter(i + 1)));
    EXPECT_EQ(gpioDevice.fifo.overflows, 1u);
}

// A full FIFO refuses the event but still wakes the application, which then
// reads the 31 that wait.
TEST_F(PinDevice, AFullFifoStillNotifies) {
    drive(PortA, PA20, true);
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
    for (unsigned i = 0; i < 31; ++i) drive(PortA, PA20, i % 2 == 1);
    ASSERT_TRUE(dev->wait(0));
    ASSERT_FALSE(dev->notificationPending());
    drive(PortA, PA20, true);
    EXPECT_EQ(gpioDevice.fifo.overflows, 1u);
    EXPECT_TRUE(dev->notificationPending());
    EXPECT_EQ(events().size(), 31u);
}

// A pin that leaves its interrupt type keeps its handler: a change that still
// reaches it records the level and queues nothing.
TEST_F(PinDevice, APinThatLeftItsInterruptTypeQueuesNothing) {
    drive(PortA, PA20, true);
    drive(PortA, PA21, true);
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
    ASSERT_EQ(configure(pinWord(PortA, PA21, gpio::InterruptAnyChange)), Success);
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::PioLineKeepDirection)), Success);
    EXPECT_EQ(port(PortA).imr() & (1u << PA20), 0u);
    // Any interrupt of the port restores the line's enable from the framework.
    drive(PortA, PA21, false);
    ASSERT_EQ(events().size(), 1u);
    ASSERT_NE(port(PortA).imr() & (1u << PA20), 0u);
    drive(PortA, PA20, false);
    EXPECT_EQ(sys.interrupts().vector(VectorPA20).taken, 1u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(entry(PortA, PA20), pinWord(PortA, PA20, gpio::PioLineKeepDirection, gpio::StateLow));
}

}  // namespace
