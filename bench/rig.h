// What the cost benches share: a DMX port on its line with a controller at the
// far end, set up as the application does; the fastest DMX512 frame; the RDM
// requests and the application's answer; a full CAN frame.
#pragma once
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/system.h"
#include "sim/can_bus.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"
#include "sim/rdm_controller.h"

namespace rig {

// The fastest refresh a controller may send: 92 us of break, 12 us of mark
// after break, start code and the slots back to back (22.676 ms a packet of
// 512 slots). Slots 0 and 1 carry the frame's number, the rest all 0x00 or
// all 0xFF by its parity (a page mixing two frames shows both).
inline sim::DmxPacket fastestFrame(uint32_t number, size_t count = 512) {
    std::vector<uint8_t> slots(count);
    slots[0] = uint8_t(number >> 8);
    slots[1] = uint8_t(number);
    for (size_t i = 2; i < slots.size(); ++i) slots[i] = (number & 1) ? 0x00 : 0xFF;
    sim::DmxPacket p = sim::DmxPacket::frame(slots);
    p.breakLength = sim::us(92);
    p.markAfterBreak = sim::us(12);
    return p;
}

// A DMX port with its line; at the far end an RDM controller, whose DMX
// controller also sends the DMX frames.
struct DmxPort {
    DmxPort(host::System& sys, unsigned usart)
        : line(sys.board().clock),
          transceiver(sys.board().pins, line, sim::dmxWiringOfUsart(usart)),
          rdm(sys.board().clock, line) {
        const std::string n = std::to_string(usart);
        dev = sys.procureDevice("DmxDev" + n, sys.options().resourcePassword);
        page = sys.procureRegion("_dmxbuf" + n, sys.options().resourcePassword);
    }
    // Command 1, delivery on every frame, the footprint (`footprint` slots
    // ending with slot `end` - 1, the start code being slot 0), command 3.
    void receive(Value footprint, Value end = 513) {
        dev->writeRegister(3, 1);
        dev->writeRegister(7, 1);
        dev->writeRegister(11, footprint);
        dev->writeRegister(10, end);
        dev->writeRegister(3, 3);
    }
    // RDM on, with this UID.
    void respondAs(const sim::RdmUid& uid) {
        for (auto [r, v] : {std::pair<Value, Value>{15, 1}, {12, uid.manufacturer}, {13, uid.device}})
            dev->writeRegister(r, v);
    }
    sim::DmxLine line;
    sim::DmxTransceiver transceiver;
    sim::RdmController rdm;
    sim::DmxController& dmx() { return rdm.dmx(); }
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
};

const sim::RdmUid Responder{0x4D4C, 0x12345678};
const sim::RdmUid Controller{0x7FF0, 0x00000001};

inline sim::RdmRequest get(const sim::RdmUid& to = Responder) {
    sim::RdmRequest r;
    r.destination = to;
    r.source = Controller;
    r.commandClass = sim::rdm::Get;
    r.parameterId = 0x0060;  // DEVICE_INFO
    return r;
}

inline sim::RdmRequest broadcastSet() {
    sim::RdmRequest r = get(sim::RdmUid::all());
    r.commandClass = sim::rdm::Set;
    return r;
}

inline sim::RdmRequest branch() { return sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}); }

// The application's ACK to a GET, written where command 7 takes it from.
inline void writeAnswer(host::Region& page, const sim::RdmRequest& req) {
    sim::RdmRequest a;
    a.destination = req.source;
    a.source = req.destination;
    a.portId = sim::rdm::Ack;
    a.commandClass = sim::rdm::GetResponse;
    a.parameterId = req.parameterId;
    a.data.assign(19, 0);
    std::vector<uint8_t> bytes = a.encode();
    std::memcpy(page.data + 0x400, bytes.data(), bytes.size());
}

// 29-bit identifier, 8 data bytes: the longest frame the internal bus carries.
inline sim::CanFrame fullCanFrame(uint32_t id) {
    sim::CanFrame f;
    f.id = id;
    f.dlc = 8;
    for (unsigned i = 0; i < 8; ++i) f.data[i] = uint8_t(0x30 + i);
    return f;
}

}  // namespace rig
