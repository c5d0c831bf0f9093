// The DMX ports' firmware upload driven by arbitrary traffic: upload headers
// (right, nearly right or wrong labels, spoilt by breaks and line errors),
// stream bytes at the firmware rate or off it, with framing errors and
// glitches, DMX packets, interleaved with the application's register 17
// reads, register 18 flushes, register 16, the commands and every register
// number, on "DmxDev1" and "DmxDev2". Each input runs on a freshly booted board
// with uploads on for both ports; the whole board is checked after every
// operation, and nothing past the page's block area may have been written
// (RDM stays off here).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/board.h"
#include "fuzz/support/dmx.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"

namespace {

using fuzz::check;

constexpr Value BlockBytes = 500;
// From the slot area's end to the page's unused part: the request copy and
// the response area, which RDM alone writes.
constexpr size_t QuietFrom = 0x200, QuietTo = offsetof(DmxSharedPage, unused);

// An upload header: the model's label most of the time, with a few bytes
// changed or the whole header from the input.
sim::DmxUpload uploadFrom(fuzz::Input& in) {
    sim::DmxUpload u;
    const uint8_t how = in.u8();
    if (how & 1) {
        for (size_t i = 1; i < u.headerBytes.size(); ++i) u.headerBytes[i] = in.u8();
    } else if (how & 2) {
        u.headerBytes[1 + in.u8() % 16] = in.u8();
    }
    u.gap = sim::us(in.u8());
    switch (in.u8() % 4) {
    case 1: u.fault = sim::DmxUpload::Fault::BreakInHeader; break;
    case 2: u.fault = sim::DmxUpload::Fault::LineErrorInHeader; break;
    default: break;
    }
    u.faultAt = in.u8() % 18;
    return u;
}

// Stream bytes at (or near) the firmware rate, possibly spoilt.
sim::DmxPacket streamFrom(fuzz::Input& in) {
    sim::DmxPacket p = sim::DmxUpload::stream({}, sim::DmxUpload::FirmwareRate + (int(in.u8()) - 128) * 100);
    p.markAfterBreak = sim::us(in.u8() % 8);
    const size_t length = in.range(0, 519);
    // The port never looks into the stream: a fill with a few bytes from the
    // input keeps the line's edges (the simulation's cost) few.
    p.bytes.assign(length, in.u8());
    for (size_t i = 0; i < length && i < 8; ++i) p.bytes[i] = in.u8();
    const uint8_t fault = in.u8();
    if (fault & 1) p.framingErrorAt = int(in.u8()) * 4;
    if (fault & 2) p.glitches.push_back({size_t(in.u8()) * 4, sim::us(in.u8() % 80), sim::us(1 + in.u8() % 40), false});
    return p;
}

void checkPort(unsigned port) {
    const DmxPort& p = dmxPorts[port + 2];
    if (p.mode == DmxModeFirmware) check(p.packetKind == DmxPacketFirmware, "DMX upload: packet kind");
    check(p.blockLength <= BlockBytes, "DMX upload: block length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    fuzz::DmxRig rig(board);
    for (auto& p : rig.ports) {
        board.guard(p.page.data + QuietFrom, QuietTo - QuietFrom, "a DMX page past its block area");
        for (auto [reg, v] : {std::pair<Value, Value>{16, 1}, {11, 4}, {10, 5}, {7, 1}, {3, 3}}) p.dev.writeRegister(reg, v);
    }
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        const uint8_t code = in.u8();
        const unsigned port = code >> 7;
        fuzz::DmxPortRig& p = rig.ports[port];
        switch (code % 9) {
        case 0: p.dmx().sendUpload(uploadFrom(in)); break;
        case 1: p.dmx().send(streamFrom(in)); break;
        case 2: {
            const size_t slots = in.u8() * 2u;
            p.dmx().send(sim::DmxPacket::frame(std::vector<uint8_t>(slots, in.u8())));
            break;
        }
        case 3: {
            Value v = 0;
            check(p.dev.readRegister(17, &v) == Success && v <= BlockBytes, "DMX upload: register 17");
            break;
        }
        case 4: p.dev.writeRegister(18, fuzz::word(in)); break;
        case 5: {
            static constexpr Value commands[] = {1, 3, 5, 7, 0, 2};
            p.dev.writeRegister(3, commands[in.u8() % 6]);
            break;
        }
        case 6: p.dev.writeRegister(16, in.u8() & 1); break;
        case 7: {  // any register but RDM's switch
            Value reg = fuzz::registerNumber(in, 20);
            if (reg == 15) reg = 16;
            p.dev.writeRegister(reg, fuzz::word(in));
            break;
        }
        default: board.sys().runFor(sim::us(uint64_t(in.u8()) * 100)); break;
        }
        if (p.dev.notificationPending()) p.dev.wait(0);
        checkPort(port);
        board.checkAll();
    }
    rig.drain(board, sim::us(200));
    checkPort(0);
    checkPort(1);
    board.checkAll();
    return 0;
}
