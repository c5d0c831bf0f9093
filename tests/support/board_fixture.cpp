#include "support/board_fixture.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "bsp/board.h"
#include "sim/models/pins.h"

namespace fixture {

std::string describe(const sim::Access& a) {
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%08X = 0x%08X", a.write ? "W" : "R", a.address, a.value);
    return text;
}

std::string describe(const Expected& e) {
    char text[64];
    if (e.write)
        std::snprintf(text, sizeof text, "W 0x%08X = 0x%08X", e.address, e.value);
    else
        std::snprintf(text, sizeof text, "R 0x%08X", e.address);
    return text;
}

namespace {
bool matches(const sim::Access& a, const Expected& e) {
    return a.address == e.address && a.write == e.write && (!e.write || a.value == e.value);
}
}  // namespace

::testing::AssertionResult sameAccesses(const std::vector<sim::Access>& actual,
                                        const std::vector<Expected>& expected) {
    size_t n = std::min(actual.size(), expected.size());
    size_t i = 0;
    while (i < n && matches(actual[i], expected[i])) ++i;
    if (i == n && actual.size() == expected.size()) return ::testing::AssertionSuccess();
    std::ostringstream out;
    out << "accesses differ at index " << i << " (" << actual.size() << " made, " << expected.size()
        << " expected)\n";
    size_t lo = i > 3 ? i - 3 : 0;
    for (size_t k = lo; k < i + 4 && (k < actual.size() || k < expected.size()); ++k) {
        out << (k == i ? " > " : "   ") << "[" << k << "] made: "
            << (k < actual.size() ? describe(actual[k]) : std::string("-")) << "   expected: "
            << (k < expected.size() ? describe(expected[k]) : std::string("-")) << "\n";
    }
    return ::testing::AssertionFailure() << out.str();
}

std::vector<sim::Access> writesOf(const std::vector<sim::Access>& trace) {
    std::vector<sim::Access> out;
    for (const sim::Access& a : trace)
        if (a.write) out.push_back(a);
    return out;
}

std::vector<sim::Access> from(const std::vector<sim::Access>& trace, const Expected& first) {
    auto it = std::find_if(trace.begin(), trace.end(), [&](const sim::Access& a) {
        return a.address == first.address && a.write == first.write && (!first.write || a.value == first.value);
    });
    return std::vector<sim::Access>(it, trace.end());
}

std::vector<sim::Access> traceStartup(host::System& sys, const std::function<void()>& code, uint32_t first,
                                      uint32_t last) {
    sys.board().bus.startTrace(first, last);
    sys.runStartupCode(code);
    return sys.board().bus.stopTrace();
}

void reset(host::System& sys) {
    sys.resetHooks();
    sys.runtimeInit();
}

bool initializeBoard(host::System& sys) {
    reset(sys);
    return sys.runStartupCode([] { BSP_Initialize(); });
}

uint32_t peek(host::System& sys, uint32_t address) {
    auto v = sys.board().bus.peek(address);
    EXPECT_TRUE(v.has_value()) << "nothing answers at " << std::hex << address;
    return v.value_or(0xDEADBEEF);
}

void changePins(host::System& sys, std::initializer_list<PinLevel> levels, sim::Time settle) {
    for (const PinLevel& l : levels) sys.board().pins.drive(sim::Pin{uint8_t(l.port), uint8_t(l.pin)}, l.high);
    sys.deliverInterrupts();
    sys.runFor(settle);
}

}  // namespace fixture
