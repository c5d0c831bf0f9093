// Helpers shared by the board tests: expected bus sequences, and bringing a
// simulated board up to a given start-up step.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/host/system.h"
#include "sim/bus.h"

namespace fixture {

// One access as a test expects it; a read's value is not compared.
struct Expected {
    uint32_t address;
    uint32_t value;
    bool write;
};
inline Expected W(uint32_t address, uint32_t value) { return {address, value, true}; }
inline Expected R(uint32_t address) { return {address, 0, false}; }

std::string describe(const sim::Access& a);
std::string describe(const Expected& e);

// Compares a bus trace with the expected accesses, reporting the first
// difference with its neighbourhood.
::testing::AssertionResult sameAccesses(const std::vector<sim::Access>& actual,
                                        const std::vector<Expected>& expected);

// The writes of a trace only.
std::vector<sim::Access> writesOf(const std::vector<sim::Access>& trace);

// Accesses of the trace from the first one matching `from` (address, value and
// direction) on; empty when there is none.
std::vector<sim::Access> from(const std::vector<sim::Access>& trace, const Expected& first);

// Traces every access made while the code runs on the start-up thread.
std::vector<sim::Access> traceStartup(host::System& sys, const std::function<void()>& code,
                                      uint32_t first = 0, uint32_t last = 0xFFFFFFFFu);

// Reset hooks and the runtime's data set-up: the state the kernel's
// initialisation starts from.
void reset(host::System& sys);
// reset, then BSP_Initialize on the start-up thread; false when it panicked.
bool initializeBoard(host::System& sys);

// A register's value as the chip holds it, without a processor access.
uint32_t peek(host::System& sys, uint32_t address);

// Drives pins of the PIO ports from outside the chip, all in the same instant,
// then lets the processor take what that raised (it is not masked outside a
// kernel call) and lets `settle` of virtual time pass.
struct PinLevel {
    uint32_t port;  // 0 PIOA .. 4 PIOE
    uint32_t pin;
    bool high;
};
void changePins(host::System& sys, std::initializer_list<PinLevel> levels, sim::Time settle = sim::us(10));

}  // namespace fixture
