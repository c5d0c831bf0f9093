// Pin events with the PIO interrupt served late: a party outside the chip
// changes a pin at a steady period, and every PIOA interrupt waits a chosen
// time before the processor takes it. The PIO latches that a pin changed,
// not how often, and the handler reads the level when it runs: two changes
// inside one service give one event of the level read. Whatever the latency,
// each event is the pin's own word with a level the pin had, in order.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "devices/gpio_fixture.h"
#include "support/pin_party.h"

namespace gpiotest {
namespace {

constexpr Value PortA = 0, PA20 = 20;
constexpr sim::Time Period = sim::us(120);  // between two changes of the pin
constexpr unsigned Changes = 20;

struct LateCase {
    sim::Time latency;
};
void PrintTo(const LateCase& c, std::ostream* os) {
    *os << "every PIOA interrupt served " << c.latency / sim::us(1) << " us late";
}

class LatePin : public PinDevice, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LatePin, EventsAreTheLevelsThePinTookInOrder) {
    const sim::Time latency = GetParam().latency;
    drive(PortA, PA20, true);
    (void)sys.board().bus.read32(at91::pio::PIOA + at91::pio::ISR);  // no change latched from before
    ASSERT_EQ(configure(pinWord(PortA, PA20, gpio::InterruptAnyChange)), Success);
    // Each run of the pin's handler, from its start to its end.
    std::vector<std::pair<sim::Time, sim::Time>> runs;
    sys.onInterrupt = [&runs](const host::System::InterruptRun& r) {
        if (r.vector == int32_t(37 + PA20)) runs.emplace_back(r.handlerStart, r.handlerEnd);
    };
    sys.lateService = [latency](uint32_t source) { return source == 1u << sim::aicSource::PIOA ? latency : 0; };
    const sim::Time t0 = sys.now() + sim::us(50);
    // Change i leaves the pin low for even i, high for odd i; it starts high.
    for (unsigned i = 0; i < Changes; ++i) fixture::driveAt(sys, sim::pin('A', PA20), i % 2 == 1, t0 + Period * i);
    auto levelAt = [t0](sim::Time t) {
        if (t < t0) return true;
        const sim::Time i = std::min<sim::Time>((t - t0) / Period, Changes - 1);
        return i % 2 == 1;
    };
    sys.runUntil(t0 + Period * Changes + sim::us(400));
    sys.lateService = nullptr;
    sys.onInterrupt = nullptr;

    const std::vector<GpioPinWord> got = events();
    EXPECT_EQ(gpioDevice.fifo.overflows, 0u);
    // One event per handler run, of the level the pin had while it ran.
    ASSERT_EQ(got.size(), runs.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Value s = gpio::stateOf(got[i]);
        const bool high = s == Value(gpio::StateHigh);
        EXPECT_EQ(got[i], pinWord(PortA, PA20, gpio::InterruptAnyChange, s)) << "event " << i;
        EXPECT_TRUE(high == levelAt(runs[i].first) || high == levelAt(runs[i].second))
            << "event " << i << ": a level the pin did not have";
    }
    // In time, every change has its own run; past the period, changes merge.
    sim::Time service = 0;
    for (const auto& r : runs) service = std::max(service, r.second - r.first);
    if (latency + service < Period) {
        EXPECT_EQ(got.size(), Changes) << "a change lost, served in time";
    }
    EXPECT_EQ(gpio::stateOf(got.back()), Value(gpio::StateHigh)) << "the level the pin was left at";
}

std::vector<LateCase> cases() {
    // To 220 us: in steps of 11 us (a quarter of a DMX character) from 88
    // to 154 us, around the period, of 44 elsewhere.
    std::vector<LateCase> v;
    for (sim::Time t = 0; t <= sim::us(220); t += t >= sim::us(88) && t < sim::us(154) ? sim::us(11) : sim::us(44))
        v.push_back({t});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sweep, LatePin, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return "late" + std::to_string(info.param.latency / sim::us(1)) + "us"; });

}  // namespace
}  // namespace gpiotest
