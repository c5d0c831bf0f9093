// The DMX port's firmware upload driven by arbitrary traffic: upload headers
// (right, nearly right or wrong labels, spoilt by breaks and line errors),
// stream bytes at the firmware rate or off it, with framing errors and
// glitches, DMX packets, interleaved with the application's register 17
// reads, register 18 flushes, register 16 and the commands. One board is
// booted for the whole run. After each input the port's record must make
// sense, nothing past the page's block area may have been written by the
// upload, and no access may have gone astray.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/dmx_rig.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace {

using dmxfuzz::check;
using dmxfuzz::Input;

constexpr uint8_t Sentinel = 0x5A;
// Past the block area (500 bytes) and the slot area's end: the request copy
// at 0x200 is RDM's, which stays off here.
constexpr size_t QuietFrom = 0x200;
constexpr unsigned MaxOperations = 10;

dmxfuzz::Rig& rig() {
    static dmxfuzz::Rig* r = [] {
        auto* created = new dmxfuzz::Rig;
        std::memset(created->page->data + QuietFrom, Sentinel, created->page->size() - QuietFrom);
        for (auto [reg, v] : {std::pair<Value, Value>{16, 1}, {11, 4}, {10, 5}, {7, 1}, {3, 3}})
            created->dev->writeRegister(reg, v);
        return created;
    }();
    return *r;
}

// An upload header: the model's label most of the time, with a few bytes
// changed or the whole header from the input.
sim::DmxUpload uploadFrom(Input& in) {
    sim::DmxUpload u;
    const uint8_t how = in.byte();
    if (how & 1) {
        for (size_t i = 1; i < u.headerBytes.size(); ++i) u.headerBytes[i] = in.byte();
    } else if (how & 2) {
        u.headerBytes[1 + in.byte() % 16] = in.byte();
    }
    u.gap = sim::us(in.byte());
    switch (in.byte() % 4) {
    case 1: u.fault = sim::DmxUpload::Fault::BreakInHeader; break;
    case 2: u.fault = sim::DmxUpload::Fault::LineErrorInHeader; break;
    default: break;
    }
    u.faultAt = in.byte() % 18;
    return u;
}

// Stream bytes at (or near) the firmware rate, possibly spoilt.
sim::DmxPacket streamFrom(Input& in) {
    sim::DmxPacket p = sim::DmxUpload::stream({}, sim::DmxUpload::FirmwareRate + (int(in.byte()) - 128) * 100);
    p.markAfterBreak = sim::us(in.byte() % 8);
    size_t length = (size_t(in.byte()) << 8 | in.byte()) % 520;
    // The port never looks into the stream: a fill with a few bytes from the
    // input keeps the line's edges (the simulation's cost) few.
    p.bytes.assign(length, in.byte());
    for (size_t i = 0; i < length && i < 8; ++i) p.bytes[i] = in.byte();
    const uint8_t fault = in.byte();
    if (fault & 1) p.framingErrorAt = int(in.byte()) * 4;
    if (fault & 2)
        p.glitches.push_back({size_t(in.byte()) * 4, sim::us(in.byte() % 80), sim::us(1 + in.byte() % 40), false});
    return p;
}

void checkPort() {
    const DmxPort& port = dmxPorts[2];
    check(port.mode == DmxModeNotStarted || port.mode == DmxModeResync || port.mode == DmxModeDmx ||
          port.mode == DmxModeFirmware || port.mode == DmxModeTransmit);
    check(port.phase <= DmxPhaseSendingData || port.phase == DmxPhaseFirmwareHeader ||
          port.phase == DmxPhaseFirmwareBlock);
    if (port.mode == DmxModeFirmware) check(port.packetKind == DmxPacketFirmware);
    check(port.blockLength <= 500);
    check(port.rxBuffer != port.lastRxBuffer && port.rxBuffer && port.lastRxBuffer);
    check(port.reserved == 0);
    const uint8_t* page = rig().page->data;
    for (size_t i = QuietFrom; i < rig().page->size(); ++i) check(page[i] == Sentinel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dmxfuzz::Rig& r = rig();
    Input in{data, size};
    for (unsigned n = 0; n < MaxOperations && !in.done(); ++n) {
        switch (in.byte() % 8) {
        case 0: r.controller->sendUpload(uploadFrom(in)); break;
        case 1: r.controller->send(streamFrom(in)); break;
        case 2: {
            sim::DmxPacket p = sim::DmxPacket::frame(std::vector<uint8_t>(in.byte() * 2u, in.byte()));
            r.controller->send(p);
            break;
        }
        case 3: {
            Value v = 0;
            r.dev->readRegister(17, &v);
            check(v <= 500);
            break;
        }
        case 4: r.dev->writeRegister(18, in.word()); break;
        case 5: {
            static constexpr Value commands[] = {1, 3, 5, 7, 0, 2};
            r.dev->writeRegister(3, commands[in.byte() % 6]);
            break;
        }
        case 6: r.dev->writeRegister(16, in.byte() & 1); break;
        default: r.sys.runFor(sim::us(uint64_t(in.byte()) * 100)); break;
        }
    }
    r.sys.runUntil(r.controller->idleAt() + sim::us(200));
    check(!r.sys.halted());
    check(r.sys.board().bus.guestErrors().empty());
    checkPort();
    return 0;
}
