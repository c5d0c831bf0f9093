// A Microchip 24LC16 serial EEPROM on the two-wire bus: 2 KB as eight blocks
// of 256 bytes, control byte 1010 B2 B1 B0 R/W, one word-address byte.
//
// - The block bits of every control byte set the upper three bits of the
//   address pointer; the word address sets its lower eight.
// - Writes go into the 16-byte page buffer; bytes past the page's end wrap to
//   its start. A STOP after at least one data byte starts the internal write
//   cycle, which programs the bytes loaded; during the cycle the chip answers
//   no control byte (acknowledge polling). A START before the STOP drops them.
// - Sequential reads increment the pointer through the whole array, rolling
//   over from 0x7FF to 0x000.
// - Power can be lost at any moment: the chip keeps what it has programmed;
//   a page whose write cycle was running is lost or half-written; the chip
//   then answers nothing.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/clock.h"
#include "sim/twi_bus.h"

namespace sim {

class Eeprom24lc16 : public TwiTarget {
public:
    static constexpr unsigned SIZE = 2048, PAGE = 16;

    // `contents`: up to 2048 bytes from address 0; the rest reads 0xFF (erased).
    Eeprom24lc16(TwiBus& bus, Clock& clock, const std::vector<uint8_t>& contents = {});
    ~Eeprom24lc16() override;

    const std::array<uint8_t, SIZE>& contents() const { return memory_; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(memory_.begin(), memory_.end()); }

    // The internal write cycle's length; the datasheet's maximum by default.
    Time writeCycle = ms(5);
    bool busy() const { return cycle_ != 0; }
    // Write cycles started so far; the callback hears of each as it starts
    // (it may cut the power then).
    unsigned writeCycles() const { return cycles_; }
    std::function<void(unsigned cycle)> onWriteCycleStart;

    enum class PageInFlight { Lost, HalfWritten };
    void losePower(PageInFlight page);
    bool powered() const { return powered_; }

protected:
    void started() override;
    void stopped() override;
    bool addressed(uint8_t control) override;
    bool received(uint8_t byte) override;
    uint8_t transmit() override;

private:
    void program(size_t bytes);

    Clock& clock_;
    std::array<uint8_t, SIZE> memory_;
    uint16_t pointer_ = 0;
    bool writing_ = false, wordAddressNext_ = false;
    // Bytes loaded into the page buffer, in the order they came.
    struct Loaded {
        uint16_t address;
        uint8_t value;
    };
    std::vector<Loaded> page_;
    std::vector<Loaded> inFlight_;
    Clock::EventId cycle_ = 0;
    unsigned cycles_ = 0;
    bool powered_ = true;
};

}  // namespace sim
