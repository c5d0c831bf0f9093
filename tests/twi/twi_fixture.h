// Helpers of the two-wire tests: a board brought up through BSP_Initialize
// (the device started, the EEPROM's parameters read), code run on the
// start-up thread as board initialisation runs it, a booted board with the
// application holding "TwiDev0" and its page, the bus capture, and parameter
// images built the way the format describes them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/board.h"
#include "platform/host/system.h"
#include "sim/eeprom_24lc16.h"
#include "sim/twi_bus.h"
#include "sim/twi_slave.h"
#include "support/board_fixture.h"
#include "support/i2c_decoder.h"
#include "support/param_image.h"

namespace twitest {

inline host::Options withEeprom(std::vector<uint8_t> contents, bool fitted = true) {
    host::Options o;
    o.board.eepromContents = std::move(contents);
    o.board.eepromFitted = fitted;
    return o;
}

// A board after BSP_Initialize.
struct Board {
    explicit Board(host::Options options = {}) : sys(std::move(options)) {
        EXPECT_TRUE(fixture::initializeBoard(sys));
    }
    sim::TwiBus& bus() { return *sys.board().twiBus; }
    sim::Eeprom24lc16& chip() { return *sys.board().eeprom; }
    // Runs firmware code on the start-up thread; false when the board halted.
    bool run(const std::function<void()>& code) { return sys.runStartupCode(code); }
    // Runs the code with the bus captured; the decoded text.
    std::string traced(const std::function<void()>& code) {
        bus().startCapture();
        run(code);
        bus().stopCapture();
        return fixture::i2cText(bus().capture());
    }
    host::System sys;
};

// A booted board with the application holding the device and its page.
struct App {
    explicit App(host::Options o) : sys(std::move(o)) {
        EXPECT_TRUE(sys.boot().completed);
        dev = sys.procureDevice("TwiDev0", sys.options().resourcePassword);
        page = sys.procureRegion("_twibuf0", sys.options().resourcePassword);
        EXPECT_TRUE(dev && page);
    }
    Value reg(Value n) {
        Value v = 0xDEAD;
        EXPECT_EQ(dev->readRegister(n, &v), Success) << "register " << n;
        return v;
    }
    Error request(Value op, uint8_t address, uint8_t subLength, uint32_t sub, uint16_t count) {
        TwiRequest r;
        std::memset(&r, 0xCC, sizeof r);  // the fields the device does not read
        r.deviceAddress = address;
        r.subAddressLength = subLength;
        r.subAddress = sub;
        r.count = count;
        return dev->writeStatus(op, &r, sizeof r);
    }
    std::vector<uint8_t> pageBytes(size_t n) const { return std::vector<uint8_t>(page->data, page->data + n); }
    sim::Eeprom24lc16& chip() { return *sys.board().eeprom; }
    host::System sys;
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
};

using paramimage::image;
using paramimage::Record;
using paramimage::sealed;

// Chip bytes behind the sector at EEPROM address 0 and the one at 1024.
constexpr size_t Sector0Chip = 0, Sector1Chip = 512;

// The chip's 2048 bytes with the images of both sectors (empty: erased).
inline std::vector<uint8_t> chipWith(const std::vector<uint8_t>& sector0, const std::vector<uint8_t>& sector1) {
    std::vector<uint8_t> c(2048, 0xFF);
    std::copy(sector0.begin(), sector0.end(), c.begin() + Sector0Chip);
    std::copy(sector1.begin(), sector1.end(), c.begin() + Sector1Chip);
    return c;
}

inline std::vector<uint8_t> chipBytes(const sim::Eeprom24lc16& chip, size_t first, size_t count) {
    return std::vector<uint8_t>(chip.contents().begin() + first, chip.contents().begin() + first + count);
}

// The current RAM image, as long as its total length says (bounded).
inline std::vector<uint8_t> currentImage() {
    const uint8_t* p = eepromParameterStore.currentBuffer;
    size_t total = size_t(p[2]) << 8 | p[3];
    if (total > params::ImageSize) total = params::ImageSize;
    return std::vector<uint8_t>(p, p + total);
}

}  // namespace twitest
