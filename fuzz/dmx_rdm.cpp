// The RDM responders of "DmxDev1" and "DmxDev2" driven by RDM traffic
// (requests with any command class, parameter, destination and data, wrong
// checksums, lengths and sub start codes, packets cut short, any break timing,
// the controller releasing the line after each as an RDM controller does) and
// by the application (UID, mute and RDM switches, commands 3, 5 and 7, its
// response in the page, every register number, status kinds and lengths).
// Each input runs on a freshly booted board with RDM on and a UID on both
// ports; the whole board is checked after every operation, and a discovery
// answer on a line must carry that port's UID.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/board.h"
#include "fuzz/support/dmx.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"

namespace {

using fuzz::check;

constexpr uint16_t Manufacturer = 0x4D4C;
constexpr uint32_t DeviceId[2] = {0x12345678, 0x12345679};

sim::RdmUid uidOf(unsigned port) {
    const DmxPort& p = dmxPorts[port + 2];
    return {p.uidManufacturer, p.uidDevice};
}

// The UIDs a port may answer the last request with: its UID when the request
// went out, and any it was given since (a response built before a UID write
// still goes out whole).
std::vector<sim::RdmUid> answerable[2];

void sendRequest(fuzz::DmxPortRig& p, unsigned port, fuzz::Input& in) {
    sim::RdmRequest r;
    const uint8_t flags = in.u8();
    r.commandClass = in.u8();
    r.parameterId = in.u16();
    switch (in.u8() % 4) {
    case 0: r.destination = uidOf(port); break;
    case 1: r.destination = sim::RdmUid::all(); break;
    case 2: r.destination = sim::RdmUid::allOf(uidOf(port).manufacturer); break;
    default: r.destination = {in.u16(), in.u32()}; break;
    }
    r.data.resize(in.u8() % 40);
    for (auto& b : r.data) b = in.u8();
    r.badChecksum = flags & 0x80;
    if (flags & 0x40) r.truncateTo = in.u8();
    if (flags & 0x20) r.messageLength = in.u8();
    if (flags & 0x10) r.subStartCode = in.u8();
    r.transaction = flags & 0x0F;
    answerable[port] = {uidOf(port)};
    if (flags & 0x08) {
        const sim::Time breakLength = sim::us(in.u8() * 2), mab = sim::us(in.u8() / 4);
        p.controller->send(r, breakLength, mab);
    } else {
        p.controller->send(r);
    }
}

void checkReply(fuzz::DmxPortRig& p, unsigned port) {
    const sim::RdmReply reply = p.controller->reply();
    if (reply.kind != sim::RdmReply::Kind::Discovery) return;
    for (const sim::RdmUid& u : answerable[port])
        if (reply.discovered == u) return;
    fuzz::fail("RDM: a discovery answer carries a UID the port never had since the request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    fuzz::DmxRig rig(board);
    for (unsigned i = 0; i < 2; ++i) {
        host::Device& dev = rig.ports[i].dev;
        for (auto [reg, v] : {std::pair<Value, Value>{15, 1}, {3, 3}, {12, Manufacturer}, {13, DeviceId[i]}})
            dev.writeRegister(reg, v);
    }
    answerable[0] = {uidOf(0)};
    answerable[1] = {uidOf(1)};
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        const uint8_t code = in.u8();
        const unsigned port = code >> 7;
        fuzz::DmxPortRig& p = rig.ports[port];
        switch (code % 10) {
        case 0:
            sendRequest(p, port, in);
            break;
        case 1: {
            sim::DmxPacket packet = fuzz::packetFrom(in);
            if (!packet.bytes.empty() && (code & 0x40)) packet.bytes[0] = 0xCC;
            p.dmx().send(packet);
            break;
        }
        case 2:
            p.dev.writeRegister(3, in.u8() % 8);
            break;
        case 3: {  // the application's response: any length byte, any bytes
            uint8_t* response = p.page.data + offsetof(DmxSharedPage, response);
            const size_t n = in.u8();
            for (size_t i = 0; i < n; ++i) response[i] = in.u8();
            break;
        }
        case 4: {
            uint8_t record[32];
            const Value kind = fuzz::statusKind(in, 3), length = fuzz::statusLength(in);
            fuzz::readStatusGuarded(p.dev, kind, length, record);
            break;
        }
        case 5: {
            Value v = 0xA5A5A5A5;
            const Value reg = fuzz::registerNumber(in, 20);
            if (p.dev.readRegister(reg, &v) != Success) check(v == 0xA5A5A5A5, "DMX: a failed read stored a value");
            break;
        }
        case 6:
            rig.drain(board, sim::ms(3));
            checkReply(p, port);
            break;
        case 7: {
            const Value reg = fuzz::registerNumber(in, 20);
            p.dev.writeRegister(reg, fuzz::word(in));
            break;
        }
        case 8:
            board.sys().runFor(sim::us(in.u16()));
            break;
        default: {  // a UID, a mute or an RDM switch
            static constexpr Value regs[] = {12, 13, 14, 15};
            const Value reg = regs[in.u8() % 4];
            p.dev.writeRegister(reg, in.flag() ? in.u32() : in.u8() % 2);
            break;
        }
        }
        if (p.dev.notificationPending()) p.dev.wait(0);
        answerable[port].push_back(uidOf(port));
        board.checkAll();
    }
    rig.drain(board, sim::ms(3));
    checkReply(rig.ports[0], 0);
    checkReply(rig.ports[1], 1);
    board.checkAll();
    return 0;
}
