// A booted board with "GpioDev0" procured, and what the pin tests look at.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "hw/at91sam9263.h"
#include "kernel/5074-kernel/src/at91sam9263_gpio.h"
#include "platform/host/interrupts.h"
#include "platform/host/system.h"
#include "sim/models/pins.h"
#include "sim/models/pio.h"
#include "support/board_fixture.h"

namespace gpiotest {

using gpio::pinWord;

class PinDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sys.boot().completed);
        dev = sys.procureDevice("GpioDev0", sys.options().resourcePassword);
        ASSERT_TRUE(dev);
    }

    Error configure(GpioPinWord word) { return dev->writeRegister(1, word); }
    Error setState(GpioPinWord word) { return dev->writeRegister(2, word); }
    // Register 1 of the pin: its recorded type and live level.
    GpioPinWord readPin(GpioPinWord word) {
        EXPECT_EQ(dev->writeRegister(3, word), Success);
        Value v = 0;
        EXPECT_EQ(dev->readRegister(1, &v), Success);
        return v;
    }
    // Every waiting event, oldest first, until register 2 answers Failure.
    std::vector<GpioPinWord> events() {
        std::vector<GpioPinWord> out;
        Value v = 0;
        while (out.size() < 64 && dev->readRegister(2, &v) == Success) out.push_back(v);
        return out;
    }
    // The PIO accesses the code makes, without those of interrupt handlers
    // that run meanwhile (the kernel tick's level changes).
    std::vector<sim::Access> pioAccesses(const std::function<void()>& code) {
        std::vector<sim::Access> out;
        int id = sys.board().bus.addObserver([&](const sim::Access& a) {
            if (!sys.inInterrupt() && a.address >= at91::pio::PIOA && a.address < at91::pio::PIOE + 0x200)
                out.push_back(a);
        });
        code();
        sys.board().bus.removeObserver(id);
        return out;
    }
    GpioPinWord entry(Value port, Value pin) const { return gpioDevice.pinTable[port * 32 + pin]; }
    sim::Pio& port(Value p) { return *sys.board().pio[p]; }
    // A party outside the chip drives the pin; pending interrupts are taken.
    void drive(Value p, Value pin, bool high) { fixture::changePins(sys, {{p, pin, high}}); }

    host::System sys;
    std::optional<host::Device> dev;
};

}  // namespace gpiotest
