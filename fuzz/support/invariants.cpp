#include "fuzz/support/invariants.h"

#include <initializer_list>

#include "fuzz/support/board.h"
#include "bsp/at91sam9263_sw_i2c.h"
#include "kernel/5074-kernel/src/at91sam9263_can.h"
#include "kernel/5074-kernel/src/at91sam9263_gpio.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "kernel/5074-kernel/src/nandflash_iodev.h"

namespace fuzz {

namespace {
bool oneOf(Value v, std::initializer_list<Value> values) {
    for (Value x : values)
        if (v == x) return true;
    return false;
}
}  // namespace

void checkDmxPort(Value n) {
    const DmxPort& p = dmxPorts[n];
    if (!p.deviceName) return;  // not set up in this image
    check(oneOf(p.mode, {DmxModeNotStarted, DmxModeResync, DmxModeDmx, DmxModeRdm, DmxModeTransmit, DmxModeFirmware}),
          "DMX port: mode");
    check(oneOf(p.packetKind, {DmxPacketNone, DmxPacketAbandoned, DmxPacketDmx, DmxPacketRdm, DmxPacketFirmware}),
          "DMX port: packet kind");
    check(oneOf(p.event, {DmxEventNone, DmxEventSlots, DmxEventResponseSending, DmxEventRequest, DmxEventAckTimerSent,
                          DmxEventBroadcast, DmxEventUploadAccepted, DmxEventFirmwareBlock, DmxEventFirmwareLastBlock}),
          "DMX port: event");
    check(p.phase <= DmxPhaseSendingData ||
              oneOf(p.phase, {DmxPhaseFirmwareHeader, DmxPhaseFirmwareHeaderAccepted, DmxPhaseFirmwareBlock}),
          "DMX port: phase");
    check(oneOf(p.errorCode, {DmxErrorNone, DmxErrorLine, DmxErrorRejected}), "DMX port: error code");
    check(p.reserved == 0, "DMX port: the reserved counter word");
    check(p.frameLength <= DmxMaxFrameLength && p.candidateLength <= DmxMaxFrameLength, "DMX port: frame lengths");
    check(p.footprint <= DmxMaxSlots, "DMX port: footprint");
    check(p.footprintEnd >= 1 && p.footprintEnd <= DmxMaxFrameLength, "DMX port: footprint end");
    check(p.txLength <= DmxBufferSize, "DMX port: transmit length");
    check(p.rxBuffer && p.lastRxBuffer && p.responseBuffer, "DMX port: buffers");
    check(p.rxBuffer != p.lastRxBuffer && p.rxBuffer != p.responseBuffer && p.lastRxBuffer != p.responseBuffer,
          "DMX port: the three buffers are distinct");
    check(p.discoveryMuted <= 1 && p.rdmEnabled <= 1 && p.firmwareEnabled <= 1, "DMX port: switches");
    check(p.ackTimerSent <= 1 && p.endTxSeen <= 1, "DMX port: transmitter flags");
    check(p.blockLength <= DmxBufferSize, "DMX port: firmware block length");
}

namespace {
// An index names slot (index mod 128): an advance stores (index mod 128) + 1,
// so a stored index runs from 1 to 128 after its first use (0 before), never
// above. Between two operations the count is at most the size; the transient
// counts of a put into a full ring or a get from an empty one never outlive
// the call. Which slot an index names is checked by the CAN target, slot by
// slot against what it queued and sent (fuzz/can.cpp), not here.
void checkRing(Value read, Value write, Value count, const char* what) {
    check(read <= CanRingSize && write <= CanRingSize && count <= CanRingSize, what);
    check((write + CanRingSize - read) % CanRingSize == count % CanRingSize, what);
}
}  // namespace

void checkCanDevice() {
    if (!can_device.context) return;
    const CanContext& c = *can_device.context;
    checkRing(c.txRing.readIndex, c.txRing.writeIndex, c.txRing.count, "CAN: transmit ring indices and count");
    checkRing(c.eventRing.readIndex, c.eventRing.writeIndex, c.eventRing.count, "CAN: event ring indices and count");
    for (Value i = 0; i < c.eventRing.count; ++i) {
        const Value slot = (c.eventRing.readIndex + i) % CanRingSize;
        check(c.eventRing.tag[slot] <= CanTagSingleShotSent, "CAN: event tag");
    }
    check(c.txIdle <= 1 && c.requestIdle <= 1 && c.rxOff <= 1 && c.singleShotIdle <= 1, "CAN: flag words");
    check(oneOf(c.txLevel, {CanLevelLow, CanLevelMiddle, CanLevelHigh}) &&
              oneOf(c.txReportedLevel, {CanLevelLow, CanLevelMiddle, CanLevelHigh}),
          "CAN: queue levels");
    check(c.txStallTicks <= CanStallLimit + 1, "CAN: stall count");
}

void checkGpioDevice() {
    const GpioDevice& d = gpioDevice;
    check(d.fifo.rd < gpio::FifoSlots && d.fifo.wr < gpio::FifoSlots, "GPIO: FIFO indices");
    for (Value i = 0; i < gpio::PinCount; ++i) {
        const GpioPinWord e = d.pinTable[i];
        check((e >> 14) == 0, "GPIO: pin table word");
        // A configured entry names its own pin.
        if (gpio::typeOf(e) != 0 || (e & 0xFF) != 0)
            check(gpio::portOf(e) * 32 + gpio::pinOf(e) == i, "GPIO: a pin table entry names another pin");
    }
    for (Value i = d.fifo.rd; i != d.fifo.wr; i = (i + 1) % gpio::FifoSlots) {
        const GpioPinWord e = d.fifoBuf[i];
        check((e >> 14) == 0 && oneOf(gpio::portOf(e), {0, 1, 3}), "GPIO: queued event's port");
        check(gpio::typeOf(e) >= 2 && gpio::typeOf(e) <= 7, "GPIO: queued event's type");
    }
}

void checkNandDevice() {
    using namespace nandflash;
    const NandFlashDevice& d = nandFlashDevice;
    check(d.page < PagesPerBlock || d.page == 0xFFFFFFFF, "NAND: page");
    check(d.column < PageDataBytes || d.column == PageDataBytes, "NAND: column");  // mark bad leaves 2048
    check(d.length <= PageDataBytes, "NAND: length");
    check(d.badBlockResult <= 1 && d.busy <= 1, "NAND: result and busy words");
}

void checkTwiDevice() {
    using namespace twidev;
    check(oneOf(twiDevice.status,
                {NoRequest, BusReadDone, EepromReadDone, ParameterReadDone, BusWriteDone, EepromWriteDone,
                 ParameterWriteDone, FailedSclLowAtStart, FailedSclHeldAtStop, FailedClockStretch, FailedAddressNack,
                 FailedSubAddressNack, FailedDataNack, StatusSetByRegister17, Failed, FailedImageTooLong,
                 CommitStatus}),
          "TWI: a status word outside its table");
}

void checkDeviceInvariants() {
    for (Value n = 1; n <= DmxPortCount; ++n) checkDmxPort(n);
    checkCanDevice();
    checkGpioDevice();
    checkNandDevice();
    checkTwiDevice();
}

}  // namespace fuzz
