// A generic slave on the two-wire bus, as the luminaire's fan controllers and
// temperature sensors are: a 7-bit address, a register pointer set by the
// first 0 to 3 bytes the master writes (most significant first), then data
// bytes written to or read from the registers at the pointer, which moves on
// after each byte.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/twi_bus.h"

namespace sim {

class TwiSlave : public TwiTarget {
public:
    TwiSlave(TwiBus& bus, uint8_t address7, unsigned subAddressBytes, size_t registers = 256);

    std::vector<uint8_t> registers;  // the pointer wraps at their end
    uint32_t pointer() const { return pointer_; }
    // Data bytes written to the slave since it was made.
    const std::vector<uint8_t>& written() const { return written_; }
    // Refuses (does not acknowledge) the byte with this index among those the
    // master writes after the control byte (sub-address bytes first);
    // negative: never.
    int nackByte = -1;

protected:
    void started() override;
    bool addressed(uint8_t control) override;
    bool received(uint8_t byte) override;
    uint8_t transmit() override;

private:
    uint8_t address_;
    unsigned subAddressBytes_;
    unsigned subAddressLeft_ = 0;
    uint32_t pointer_ = 0;
    int byteIndex_ = 0;
    std::vector<uint8_t> written_;
};

}  // namespace sim
