// The DMX ports' firmware upload driven by arbitrary traffic: upload headers
// (right, nearly right or wrong labels, spoilt by breaks and line errors),
// stream bytes at the firmware rate or off it, with framing errors and
// glitches, DMX packets, interleaved with the application's register 17
// reads, register 18 flushes, register 16, the commands and every register
// number, on "DmxDev1" and "DmxDev2". Each input runs on a freshly booted board
// with uploads on for both ports; the whole board is checked after every
// operation, nothing past the page's block area may have been written (RDM
// stays off here), and each block handed over is the next run of the stream
// bytes sent.
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // The port never looks into the stream, but the blocks are compared with
    // it: a sequence from a fill byte that differs from byte to byte (a block
    // from a wrong offset or with a byte dropped shows), the first bytes from
    // the input.
    const uint8_t fill = in.u8();
    p.bytes.resize(length);
    for (size_t i = 0; i < length; ++i) p.bytes[i] = uint8_t(fill + i * (fill | 1));
    for (size_t i = 0; i < length && i < 8; ++i) p.bytes[i] = in.u8();
    const uint8_t fault = in.u8();
    if (fault & 1) p.framingErrorAt = int(in.u8()) * 4;
    if (fault & 2) p.glitches.push_back({size_t(in.u8()) * 4, sim::us(in.u8() % 80), sim::us(1 + in.u8() % 40), false});
    return p;
}

// The reference of one port's upload: every stream byte sent, while neither
// the line nor the application did anything that could spoil them (a command,
// a register but the flush: a transmitter switched on mid-upload leaves the
// receive counter at 0, and a flush then hands over 500 stale bytes, as the
// flush's rule has it). Once spoilt, the port's blocks go unchecked for the
// rest of the input. A block
// handed over (event 8 or 9, register 17 bytes at the page's start) is the
// next run of those bytes, in order: it starts at or after the end of the
// last block seen (a block the application missed is skipped, never
// repeated) and holds exactly the bytes sent there.
struct UploadReference {
    std::vector<uint8_t> stream;
    bool clean = true;  // the stream is as the port must have received it
    size_t consumed = 0;  // the end of the last block matched
    std::vector<uint8_t> lastBlock;
    Value lastEvent = DmxEventNone;
    // The port took blocks (phase 14) at the previous look. A flush while it
    // still waits for a header hands over whatever the receive counter
    // leaves (500 - RCR of the header's reception), no stream bytes.
    bool taking = false;
};

void checkPort(unsigned port, fuzz::DmxPortRig& rig, UploadReference& ref) {
    const DmxPort& p = dmxPorts[port + 2];
    if (p.mode == DmxModeFirmware) check(p.packetKind == DmxPacketFirmware, "DMX upload: packet kind");
    check(p.blockLength <= BlockBytes, "DMX upload: block length");
    const bool block = p.event == DmxEventFirmwareBlock || p.event == DmxEventFirmwareLastBlock;
    const bool taking = ref.taking;
    ref.taking = p.mode == DmxModeFirmware && p.phase == DmxPhaseFirmwareBlock;
    if (!block) {
        ref.lastEvent = p.event;
        return;
    }
    const Value n = p.blockLength;
    const uint8_t* page = rig.page.data;
    if (n == 0) {  // an empty last block: nothing handed over
        ref.lastEvent = p.event;
        return;
    }
    // A block not seen before: the page or the event changed.
    const bool fresh = ref.lastEvent != p.event || ref.lastBlock.size() != n ||
                       std::memcmp(ref.lastBlock.data(), page, n) != 0;
    ref.lastEvent = p.event;
    if (!fresh) return;
    ref.lastBlock.assign(page, page + n);
    if (!ref.clean || !taking) return;
    for (size_t at = ref.consumed; at + n <= ref.stream.size(); ++at)
        if (std::memcmp(ref.stream.data() + at, page, n) == 0) {
            ref.consumed = at + n;
            return;
        }
    fuzz::fail("DMX upload: a block is not the next bytes of the stream sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    fuzz::DmxRig rig(board);
    for (auto& p : rig.ports) {
        board.guard(p.page.data + QuietFrom, QuietTo - QuietFrom, "a DMX page past its block area");
        for (auto [reg, v] : {std::pair<Value, Value>{16, 1}, {11, 4}, {10, 5}, {7, 1}, {3, 3}}) p.dev.writeRegister(reg, v);
    }
    UploadReference uploads[2];
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        const uint8_t code = in.u8();
        const unsigned port = code >> 7;
        fuzz::DmxPortRig& p = rig.ports[port];
        switch (code % 9) {
        case 0: {
            const sim::DmxUpload u = uploadFrom(in);
            // A header's break and bytes may land in a block still in hand:
            // only a header on a quiet line in no block keeps the stream sound.
            UploadReference& r = uploads[port];
            const DmxPort& record = dmxPorts[port + 2];
            if (u.fault != sim::DmxUpload::Fault::None || record.phase == DmxPhaseFirmwareBlock ||
                p.dmx().idleAt() > board.sys().now())
                r.clean = false;
            p.dmx().sendUpload(u);
            break;
        }
        case 1: {
            const sim::DmxPacket s = streamFrom(in);
            p.dmx().send(s);
            UploadReference& r = uploads[port];
            r.stream.insert(r.stream.end(), s.bytes.begin(), s.bytes.end());
            if (s.bitRate != sim::DmxUpload::FirmwareRate || s.framingErrorAt >= 0 || !s.glitches.empty()) r.clean = false;
            break;
        }
        case 2: {
            const size_t slots = in.u8() * 2u;
            p.dmx().send(sim::DmxPacket::frame(std::vector<uint8_t>(slots, in.u8())));
            uploads[port].clean = false;  // its break ends the stream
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
            uploads[port].clean = false;
            break;
        }
        case 6:
            p.dev.writeRegister(16, in.u8() & 1);
            uploads[port].clean = false;
            break;
        case 7: {  // any register but RDM's switch
            Value reg = fuzz::registerNumber(in, 20);
            if (reg == 15) reg = 16;
            p.dev.writeRegister(reg, fuzz::word(in));
            if (reg != 18) uploads[port].clean = false;
            break;
        }
        default: board.sys().runFor(sim::us(uint64_t(in.u8()) * 100)); break;
        }
        if (p.dev.notificationPending()) p.dev.wait(0);
        checkPort(port, p, uploads[port]);
        board.checkAll();
    }
    rig.drain(board, sim::us(200));
    checkPort(0, rig.ports[0], uploads[0]);
    checkPort(1, rig.ports[1], uploads[1]);
    board.checkAll();
    return 0;
}
