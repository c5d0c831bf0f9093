// The DMX port driven by arbitrary line traffic and application register
// writes, interleaved. One board is booted for the whole run; each input is a
// list of operations: an operation byte, then its arguments. After each input
// the port's record must still make sense and no access may have gone astray;
// AddressSanitizer watches every buffer access of the driver.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/dmx_rig.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace {

using dmxfuzz::check;
using dmxfuzz::Input;

dmxfuzz::Rig& rig() {
    static dmxfuzz::Rig* r = [] {
        auto* created = new dmxfuzz::Rig;
        created->dev->writeRegister(3, 3);
        return created;
    }();
    return *r;
}

sim::DmxPacket packetFrom(Input& in) {
    sim::DmxPacket p;
    p.breakLength = sim::us(in.byte() * 2);
    p.markAfterBreak = sim::us(in.byte() / 4);
    size_t length = (size_t(in.byte()) << 8 | in.byte()) % 600;
    uint8_t startCode = in.byte(), fill = in.byte();
    p.bytes.assign(length, fill);
    if (length) p.bytes[0] = startCode;
    for (size_t i = 1; i < length && i < 24; ++i) p.bytes[i] = in.byte();
    uint8_t fault = in.byte();
    if (fault & 1) p.framingErrorAt = int(in.byte()) * 2;
    if (fault & 2) p.glitches.push_back({size_t(in.byte()) * 2, sim::us(in.byte() % 44), sim::us(1 + in.byte() % 8), bool(fault & 4)});
    if (fault & 8) p.interSlotGap = sim::us(in.byte() % 16);
    return p;
}

void checkPort() {
    const DmxPort& port = dmxPorts[2];
    // Reception phases, the RDM transmitter's and the firmware upload's
    // (registers 15 and 16 may switch RDM and uploads on).
    check(port.phase <= DmxPhaseSendingData || port.phase == DmxPhaseFirmwareHeader ||
          port.phase == DmxPhaseFirmwareBlock);
    check(port.mode == DmxModeNotStarted || port.mode == DmxModeResync || port.mode == DmxModeDmx ||
          port.mode == DmxModeRdm || port.mode == DmxModeTransmit || port.mode == DmxModeFirmware);
    check(port.blockLength <= 500);
    check(port.txLength <= DmxBufferSize);
    check(port.footprint <= DmxMaxSlots);
    check(port.footprintEnd >= 1 && port.footprintEnd <= DmxMaxFrameLength);
    check(port.rxBuffer != port.lastRxBuffer);
    check(port.rxBuffer && port.lastRxBuffer && port.responseBuffer);
    check(port.reserved == 0);
    check(port.frameLength <= DmxMaxFrameLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dmxfuzz::Rig& r = rig();
    Input in{data, size};
    while (!in.done()) {
        switch (in.byte() % 5) {
        case 0:
            r.controller->send(packetFrom(in));
            break;
        case 1: {
            Value reg = in.byte() % 20, value = in.word();
            r.dev->writeRegister(reg, value);
            break;
        }
        case 2: {
            Value v = 0;
            r.dev->readRegister(in.byte() % 20, &v);
            break;
        }
        case 3:
            r.sys.runFor(sim::us(uint64_t(in.byte()) * 50));
            break;
        default: {
            uint8_t buffer[32];
            r.dev->readStatus(in.byte() % 4, buffer, 1 + in.byte() % 32);
            break;
        }
        }
    }
    r.sys.runUntil(r.controller->idleAt() + sim::us(200));
    check(!r.sys.halted());
    check(r.sys.board().bus.guestErrors().empty());
    checkPort();
    return 0;
}
