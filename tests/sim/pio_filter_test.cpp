// The PIO input glitch filter: with PIO_IFSR set for a pin, a pulse shorter
// than half a master-clock period never reaches PIO_PDSR or PIO_ISR, and one
// of a period or more does; without the filter every pulse is seen.
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"
#include "sim/models/pio.h"
#include "sim/models/pmc.h"

namespace {

using sim::Pio;

struct PulseCase {
    const char* name;
    bool filtered;
    uint32_t tenthsOfAPeriod;  // the pulse's length in tenths of a master-clock period
    bool seen;
};
void PrintTo(const PulseCase& c, std::ostream* os) { *os << c.name; }

class GlitchFilter : public ::testing::TestWithParam<PulseCase> {};

TEST_P(GlitchFilter, PassesOnlyPulsesLongEnough) {
    const PulseCase& c = GetParam();
    sim::Board board;
    Pio& pioa = *board.pio[0];
    constexpr unsigned bit = 20;
    board.bus.write32(0xFFFFFC10, 1u << 2);  // PMC_PCER: PIOA clock
    if (c.filtered) board.bus.write32(0xFFFFF200 + Pio::IFER, 1u << bit);
    const uint32_t mck = board.pmc->masterClockHz();
    ASSERT_GT(mck, 0u);
    const sim::Time length = sim::seconds(1) * c.tenthsOfAPeriod / (10ull * mck);
    (void)board.bus.read32(0xFFFFF200 + Pio::ISR);
    bool sawLow = false;
    board.pins.drive(sim::pin('A', bit), false);
    const sim::Time end = board.clock.now() + length;
    while (board.clock.now() < end) {
        board.clock.advanceTo(std::min(end, board.clock.now() + sim::ps(100)));
        sawLow |= !(pioa.pdsr() & (1u << bit));
    }
    board.pins.drive(sim::pin('A', bit), true);
    board.clock.advance(sim::us(1));
    EXPECT_EQ(sawLow, c.seen);
    EXPECT_EQ((board.bus.read32(0xFFFFF200 + Pio::ISR) >> bit) & 1u, c.seen ? 1u : 0u);
    EXPECT_TRUE(pioa.pdsr() & (1u << bit));
}

INSTANTIATE_TEST_SUITE_P(Pulses, GlitchFilter,
                         ::testing::Values(PulseCase{"unfiltered_tenth", false, 1, true},
                                           PulseCase{"filtered_tenth", true, 1, false},
                                           PulseCase{"filtered_just_under_half", true, 4, false},
                                           PulseCase{"filtered_one_period", true, 10, true},
                                           PulseCase{"filtered_three_periods", true, 30, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Disabling the filter lets the next short pulse through again.
TEST(GlitchFilterSwitch, IfdrTurnsItOff) {
    sim::Board board;
    board.bus.write32(0xFFFFFC10, 1u << 2);
    board.bus.write32(0xFFFFF200 + Pio::IFER, 1u << 5);
    EXPECT_EQ(board.bus.read32(0xFFFFF200 + Pio::IFSR), 1u << 5);
    board.bus.write32(0xFFFFF200 + Pio::IFDR, 1u << 5);
    EXPECT_EQ(board.bus.read32(0xFFFFF200 + Pio::IFSR), 0u);
    (void)board.bus.read32(0xFFFFF200 + Pio::ISR);
    board.pins.drive(sim::pin('A', 5), false);
    board.pins.drive(sim::pin('A', 5), true);
    EXPECT_EQ(board.bus.read32(0xFFFFF200 + Pio::ISR), 1u << 5);
}

}  // namespace
