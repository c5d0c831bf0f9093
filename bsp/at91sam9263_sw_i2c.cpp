// The software two-wire master. SDA is PB4 and SCL PB5; both are emulated
// open-drain lines: a line is driven low by the PIO's output driver (its latch
// always cleared, PIO_SODR never written) or released, and a released line
// rises through the board's pull-up. Timing comes only from busy-wait delay
// units: 1 unit between line changes, 20 after the START condition and before
// the STOP condition. No timer, no interrupt, no lock: one transfer at a time,
// in its caller's context.
#include "at91sam9263_sw_i2c.h"

#include "hw/at91sam9263.h"
#include "hw/reg.h"

using namespace at91;

namespace {

constexpr uint32_t SdaMask = 1u << 4;  // PB4
constexpr uint32_t SclMask = 1u << 5;  // PB5

// One delay unit is a loop of ten passes.
constexpr uint32_t PassesPerUnit = 10;
constexpr Value ConditionUnits = 20;
// Clock-stretch waits read SCL at most this often; STOP's bus clearing
// examines SDA in as many clocks.
constexpr int SclReads = 101;
constexpr int ClearingClocks = 101;

void lineInput(uint32_t mask) {
    hw::write32(pio::PIOB + pio::ODR, mask);
    hw::write32(pio::PIOB + pio::PER, mask);
}
void lineOutput(uint32_t mask) {
    hw::write32(pio::PIOB + pio::PER, mask);
    hw::write32(pio::PIOB + pio::OER, mask);
}
void lineClear(uint32_t mask) { hw::write32(pio::PIOB + pio::CODR, mask); }
bool lineHigh(uint32_t mask) { return (hw::read32(pio::PIOB + pio::PDSR) & mask) != 0; }

// The latch is cleared before the driver goes on and once more after, so the
// line never sees a high from the driver.
void setLine(uint32_t mask, int level) {
    if (level == 0) {
        lineClear(mask);
        lineOutput(mask);
        lineClear(mask);
    } else {
        lineInput(mask);
    }
}

int getLine(uint32_t mask) {
    lineInput(mask);
    return lineHigh(mask) ? 1 : 0;
}

// SCL released: waits for a slave that stretches the clock. True once SCL
// reads high, false when the last of its reads still finds it low.
bool waitForScl() {
    for (int reads = 0; reads < SclReads; ++reads) {
        if (TWIGetSCL()) return true;
        TWIDelay(1);
    }
    return false;
}

int acknowledgeAs(int ack, int noAck) {
    switch (TWIGetAck()) {
    case 0: return twi::Ok;
    case 1: return noAck;
    default: return ack;
    }
}

// The sub-address bytes, most significant first.
int sendSubAddress(uint32_t subAddress, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        const int r = TWISubAddress(static_cast<uint8_t>(subAddress >> (8 * i)));
        if (r != twi::Ok) return r;
    }
    return twi::Ok;
}

int writeTransfer(uint8_t address, uint32_t subAddress, int subBytes, const uint8_t* data, uint16_t* length) {
    int r = TWIStart();
    if (r != twi::Ok) return r;
    r = TWIAddressWrite(address);
    if (r != twi::Ok) return r;
    r = sendSubAddress(subAddress, subBytes);
    if (r != twi::Ok) return r;
    uint16_t count = 0;
    while (count < *length) {
        r = TWIWriteByte(data[count]);
        if (r != twi::Ok) return r;
        r = acknowledgeAs(twi::ClockStretchTimeout, twi::DataNack);
        if (r != twi::Ok) return r;
        ++count;
    }
    *length = count;
    return TWIStop();
}

int readTransfer(uint8_t address, uint32_t subAddress, int subBytes, uint8_t* data, uint16_t* length) {
    int r = TWIStart();
    if (r != twi::Ok) return r;
    if (subBytes > 0) {
        r = TWIAddressWrite(address);
        if (r != twi::Ok) return r;
        r = sendSubAddress(subAddress, subBytes);
        if (r != twi::Ok) return r;
        r = TWIStart();  // repeated START
        if (r != twi::Ok) return r;
    }
    r = TWIAddressRead(address);
    if (r != twi::Ok) return r;
    // A time-out in the data phase is not returned: the caller sees a short
    // count. A byte counts once read, before its acknowledge.
    uint16_t count = 0;
    while (count < *length) {
        if (TWIReadByte(&data[count]) != twi::Ok) break;
        ++count;
        if ((count < *length ? TWIAck() : TWINack()) != twi::Ok) break;
    }
    *length = count;
    return TWIStop();
}

}  // namespace

extern "C" {

void TWISetSCL(int level) { setLine(SclMask, level); }
void TWISetSDA(int level) { setLine(SdaMask, level); }
int TWIGetSCL() { return getLine(SclMask); }
int TWIGetSDA() { return getLine(SdaMask); }

void TWIDelay(Value units) { hw::spinDelay(units * PassesPerUnit); }

int TWIStart() {
    if (!TWIGetSCL()) return twi::SclLowAtStart;
    TWIDelay(1);
    TWISetSDA(1);
    TWIDelay(1);
    TWISetSCL(1);
    TWIDelay(1);
    TWISetSDA(0);  // the START condition: SDA falls while SCL is high
    TWIDelay(ConditionUnits);
    TWISetSCL(0);
    return twi::Ok;
}

int TWIStop() {
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    TWISetSDA(0);
    TWIDelay(1);
    TWISetSCL(1);
    if (!waitForScl()) return twi::SclHeldAtStop;
    TWIDelay(ConditionUnits);
    TWISetSDA(1);  // the STOP condition: SDA rises while SCL is high
    if (TWIGetSDA()) return twi::Ok;

    // A slave still holds SDA low (it is part-way through a byte it sends):
    // clock it on until it lets go. A clock that times out counts as low.
    bool cleared = false;
    for (int clock = 0; clock < ClearingClocks && !cleared; ++clock) {
        int bit = 0;
        cleared = TWIReadBit(&bit) == twi::Ok && bit == 1;
    }
    if (!cleared) {
        int bit = 0;
        (void)TWIReadBit(&bit);
    }
    TWISetSDA(1);
    TWISetSCL(1);
    return cleared ? twi::Ok : twi::SdaHeldAfterStop;
}

int TWIWriteBit(int bit) {
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    TWISetSDA(bit);
    TWIDelay(1);
    TWISetSCL(1);
    TWIDelay(1);
    const int r = waitForScl() ? twi::Ok : twi::ClockStretchTimeout;
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    return r;
}

int TWIReadBit(int* bit) {
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    TWISetSDA(1);
    TWIDelay(1);
    TWISetSCL(1);
    TWIDelay(1);
    int r = twi::ClockStretchTimeout;
    if (waitForScl()) {
        TWIDelay(1);
        *bit = TWIGetSDA();
        r = twi::Ok;
    }
    TWISetSCL(0);
    TWIDelay(1);
    return r;
}

int TWIAck() { return TWIWriteBit(0); }
int TWINack() { return TWIWriteBit(1); }

int TWIGetAck() {
    int bit = 0;
    if (TWIReadBit(&bit) != twi::Ok) return 2;
    if (bit == 1) {
        TWISetSCL(1);  // no acknowledge: both lines released
        return 1;
    }
    return 0;
}

int TWIWriteByte(uint8_t byte) {
    for (int i = 7; i >= 0; --i) {
        const int r = TWIWriteBit((byte >> i) & 1);
        if (r != twi::Ok) return r;
    }
    return twi::Ok;
}

int TWIReadByte(uint8_t* byte) {
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
        int bit = 0;
        if (TWIReadBit(&bit) != twi::Ok) return twi::ClockStretchTimeout;
        value = static_cast<uint8_t>(value << 1 | (bit & 1));
    }
    *byte = value;
    return twi::Ok;
}

int TWIAddressWrite(uint8_t address) {
    const int r = TWIWriteByte(address & 0xFE);
    if (r != twi::Ok) return r;
    return acknowledgeAs(twi::ClockStretchTimeout, twi::AddressNack);
}

int TWIAddressRead(uint8_t address) {
    const int r = TWIWriteByte((address & 0xFE) | 1);
    if (r != twi::Ok) return r;
    return acknowledgeAs(twi::ClockStretchTimeout, twi::AddressNack);
}

int TWISubAddress(uint8_t byte) {
    const int r = TWIWriteByte(byte);
    if (r != twi::Ok) return r;
    return acknowledgeAs(twi::ClockStretchTimeout, twi::SubAddressNack);
}

void TWIInit() {
    TWISetSCL(1);
    TWISetSDA(1);
}

int TWIWrite(uint8_t address, const uint8_t* data, uint16_t* length) {
    return writeTransfer(address, 0, 0, data, length);
}
int TWIWriteSub1(uint8_t address, uint8_t subAddress, const uint8_t* data, uint16_t* length) {
    return writeTransfer(address, subAddress, 1, data, length);
}
int TWIWriteSub2(uint8_t address, uint16_t subAddress, const uint8_t* data, uint16_t* length) {
    return writeTransfer(address, subAddress, 2, data, length);
}
int TWIWriteSub3(uint8_t address, uint32_t subAddress, const uint8_t* data, uint16_t* length) {
    return writeTransfer(address, subAddress, 3, data, length);
}
int TWIRead(uint8_t address, uint8_t* data, uint16_t* length) { return readTransfer(address, 0, 0, data, length); }
int TWIReadSub1(uint8_t address, uint8_t subAddress, uint8_t* data, uint16_t* length) {
    return readTransfer(address, subAddress, 1, data, length);
}
int TWIReadSub2(uint8_t address, uint16_t subAddress, uint8_t* data, uint16_t* length) {
    return readTransfer(address, subAddress, 2, data, length);
}
int TWIReadSub3(uint8_t address, uint32_t subAddress, uint8_t* data, uint16_t* length) {
    return readTransfer(address, subAddress, 3, data, length);
}

}  // extern "C"
