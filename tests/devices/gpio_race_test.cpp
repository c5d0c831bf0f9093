// The pin interrupt against the register calls that change a pin's entry: a
// pin change arriving at any register access of such a call is held off until
// the change is whole, so the handler sees the pin before or after it and no
// level it records is overwritten by an older one.
#include "devices/gpio_fixture.h"

using gpiotest::PinDevice;
using gpiotest::pinWord;

namespace {

constexpr Value PortA = 0, PA20 = 20, PA21 = 21, PA22 = 22;
const sim::Pin PinPA20 = sim::pin('A', PA20), PinPA21 = sim::pin('A', PA21), PinPA22 = sim::pin('A', PA22);

// Register accesses one call makes.
uint64_t accessesOf(host::System& sys, const std::function<void()>& call) {
    const uint64_t before = sys.registerAccesses();
    call();
    return sys.registerAccesses() - before;
}

// A type change while the pin toggles: the event carries the new type, so the
// handler ran on the finished entry.
TEST_F(PinDevice, APinChangeDuringATypeChangeIsSeenAfterIt) {
    bool level = true;
    sys.board().pins.drive(PinPA20, level);
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
    const GpioPinWord filtered = pinWord(PortA, PA20, gpio::InterruptAnyChangeFiltered);
    const uint64_t steps = accessesOf(sys, [&] { configure(filtered); });
    ASSERT_GE(steps, 6u);
    for (unsigned n = 1; n <= steps; ++n) {
        SCOPED_TRACE("pin change after access " + std::to_string(n));
        ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
        events();
        level = !level;
        sys.injectAfterAccesses(n, [&, level] { sys.board().pins.drive(PinPA20, level); });
        ASSERT_EQ(configure(filtered), Success);
        sys.runFor(sim::us(1));  // the glitch filter takes a change half a master-clock period late
        const Value state = level ? gpio::StateHigh : gpio::StateLow;
        EXPECT_EQ(events(), (std::vector<GpioPinWord>{gpio::withState(filtered, state)}));
        EXPECT_EQ(entry(PortA, PA20), gpio::withState(filtered, state));
    }
}

// A level write on a line that keeps its direction (an input here) records
// the state it wrote; a change of the live level during it must not be
// recorded first and then overwritten.
TEST_F(PinDevice, APinChangeDuringALevelWriteIsRecordedAfterIt) {
    sys.board().pins.drive(PinPA20, true);
    sys.board().pins.drive(PinPA21, true);
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
    ASSERT_EQ(configure(pinWord(PortA, PA21, gpio::InterruptAnyChange)), Success);
    ASSERT_EQ(configure(pinWord(PortA, PA21, gpio::PioLineKeepDirection)), Success);
    // PA21's handler stays installed; any interrupt of the port enables its
    // line again.
    drive(PortA, PA20, false);
    ASSERT_NE(port(PortA).imr() & (1u << PA21), 0u);
    events();

    const GpioPinWord toggle = pinWord(PortA, PA21, 0, gpio::StateToggle);
    const uint64_t steps = accessesOf(sys, [&] { setState(toggle); });
    ASSERT_EQ(steps, 2u);  // PIO_ODSR, then PIO_SODR or PIO_CODR
    // Each toggle below drives PIO_ODSR towards the level the line is not
    // taking, so a stale record would show.
    sys.board().bus.write32(at91::pio::PIOA + at91::pio::CODR, 1u << PA21);
    bool level = true;
    for (unsigned n = 1; n <= steps; ++n) {
        for (int round = 0; round < 2; ++round) {  // a toggle towards each level
            SCOPED_TRACE("pin change after access " + std::to_string(n));
            const uint64_t taken = sys.interrupts().vector(37 + PA21).taken;
            level = !level;
            sys.injectAfterAccesses(n, [&, level] { sys.board().pins.drive(PinPA21, level); });
            ASSERT_EQ(setState(toggle), Success);
            EXPECT_EQ(sys.interrupts().vector(37 + PA21).taken, taken + 1);
            EXPECT_EQ(gpio::stateOf(entry(PortA, PA21)), Value(level ? gpio::StateHigh : gpio::StateLow))
                << "the entry holds the live level the handler read last";
            EXPECT_TRUE(events().empty()) << "a PIO line type has no edge rule";
        }
    }
}

// Register 1 reads and records the live level; a change just after the read
// is recorded by the handler after it, not overwritten by the older level.
TEST_F(PinDevice, APinChangeDuringARegisterOneReadIsRecordedAfterIt) {
    sys.board().pins.drive(PinPA22, true);
    ASSERT_EQ(configure(pinWord(PortA, PA22, gpio::InterruptAnyChange)), Success);
    ASSERT_EQ(dev->writeRegister(3, pinWord(PortA, PA22)), Success);
    Value v = 0;
    ASSERT_EQ(accessesOf(sys, [&] { dev->readRegister(1, &v); }), 1u);
    sys.injectAfterAccesses(1, [&] { sys.board().pins.drive(PinPA22, false); });
    ASSERT_EQ(dev->readRegister(1, &v), Success);
    EXPECT_EQ(v, pinWord(PortA, PA22, gpio::InterruptAnyChange, gpio::StateHigh)) << "read before the change";
    EXPECT_EQ(entry(PortA, PA22), pinWord(PortA, PA22, gpio::InterruptAnyChange, gpio::StateLow));
    EXPECT_EQ(events(), (std::vector<GpioPinWord>{pinWord(PortA, PA22, gpio::InterruptAnyChange, gpio::StateLow)}));
}

}  // namespace
