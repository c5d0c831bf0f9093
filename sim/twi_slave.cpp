#include "sim/twi_slave.h"

namespace sim {

TwiSlave::TwiSlave(TwiBus& bus, uint8_t address7, unsigned subAddressBytes, size_t registerCount)
    : TwiTarget(bus), registers(registerCount ? registerCount : 1, 0), address_(address7 & 0x7F),
      subAddressBytes_(subAddressBytes) {}

void TwiSlave::started() {
    subAddressLeft_ = 0;
    byteIndex_ = 0;
}

bool TwiSlave::addressed(uint8_t control) {
    if ((control >> 1) != address_) return false;
    if ((control & 1) == 0) {
        subAddressLeft_ = subAddressBytes_;
        if (subAddressBytes_) pointer_ = 0;
    }
    byteIndex_ = 0;
    return true;
}

bool TwiSlave::received(uint8_t byte) {
    if (byteIndex_++ == nackByte) return false;
    if (subAddressLeft_) {
        pointer_ = (pointer_ << 8 | byte) & 0xFFFFFF;
        --subAddressLeft_;
        return true;
    }
    written_.push_back(byte);
    registers[pointer_ % registers.size()] = byte;
    pointer_ = uint32_t((pointer_ + 1) % registers.size());
    return true;
}

uint8_t TwiSlave::transmit() {
    const uint8_t v = registers[pointer_ % registers.size()];
    pointer_ = uint32_t((pointer_ + 1) % registers.size());
    return v;
}

}  // namespace sim
