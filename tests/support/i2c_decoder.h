// A two-wire (I2C) decoder for tests, reading the captured levels of SDA and
// SCL as a logic analyser's decoder does: START and STOP from SDA changes
// while SCL is high, a bit at each rising edge of SCL, a byte from 8 bits and
// the 9th as its acknowledge. It shares nothing with the firmware's master or
// the simulated slaves.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/twi_bus.h"

namespace fixture {

struct I2cByte {
    uint8_t value;
    bool ack;
};

// From one START (or repeated START) to the next condition.
struct I2cSegment {
    bool repeated = false;  // a START with no STOP since the last one
    std::vector<I2cByte> bytes;
    bool stopped = false;   // ended by a STOP
};

std::vector<I2cSegment> decodeI2c(const std::vector<sim::TwiBus::Sample>& capture);

// The segments as text: "S 90+ 12+ P", "Sr 91+ 0A- P"; a byte that was not
// acknowledged ends in '-'. Bits before a condition that make no whole byte
// are left out, as a decoder does.
std::string i2cText(const std::vector<I2cSegment>& segments);
inline std::string i2cText(const std::vector<sim::TwiBus::Sample>& capture) { return i2cText(decodeI2c(capture)); }

// Rising edges of SCL in the capture.
unsigned sclRises(const std::vector<sim::TwiBus::Sample>& capture);

}  // namespace fixture
