// A simulated board with register helpers for the model tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/board.h"

namespace simtest {

class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(const sim::BoardOptions& options = {}) : board(options) {}

    uint32_t rd(uint32_t address) { return board.bus.read32(address); }
    void wr(uint32_t address, uint32_t value) { board.bus.write32(address, value); }
    void advance(sim::Time delta) { board.clock.advance(delta); }
    sim::Time now() const { return board.clock.now(); }

    // Every guest error so far, one a line.
    std::string guestErrors() const {
        std::string s;
        for (const auto& e : board.bus.guestErrors()) s += e.what + "\n";
        return s;
    }

    void TearDown() override {
        if (expectNoGuestErrors) {
            EXPECT_EQ(guestErrors(), "") << "unexpected guest errors";
        }
    }

    sim::Board board;
    bool expectNoGuestErrors = true;  // tests of guest errors clear it
};

}  // namespace simtest
