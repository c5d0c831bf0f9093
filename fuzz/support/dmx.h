// The parties of a DMX fuzz target: on the line of each of "DmxDev1"
// (USART1) and "DmxDev2" (USART2) an RDM-capable controller and the port's
// transceiver, and the application's handles of the port and its page. The
// page's unused part and the page no port uses are guarded.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/support/board.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"
#include "sim/rdm_controller.h"

namespace fuzz {

struct DmxPortRig {
    // `portNumber` indexes dmxPorts ("DmxDev1" is port 2).
    DmxPortRig(Board& board, unsigned usart, const char* device, const char* page, Value portNumber);
    // Sends a packet on the line and keeps it as a reference of what the
    // port may deliver.
    void send(const sim::DmxPacket& packet);
    // The reference check of the slot delivery: when the page's slot area
    // changed since the last check (under the same footprint), the footprint's
    // slots S to S + N - 1 on the page are those of a frame sent on the line,
    // and nothing past the N slots changed. A packet sent with a fault that
    // could still pass (a glitch, a gap) may be delivered with its damage, so
    // a page that matches no frame is a finding only while no such packet is
    // among the recent ones.
    void checkDelivery();
    std::unique_ptr<sim::DmxLine> line;
    std::unique_ptr<sim::DmxTransceiver> transceiver;
    std::unique_ptr<sim::RdmController> controller;
    host::Device dev;
    host::Region page;
    sim::DmxController& dmx() { return controller->dmx(); }

private:
    Value portNumber_;
    struct Sent {
        std::vector<uint8_t> bytes;
        bool faulty;
    };
    std::vector<Sent> recent_;  // the latest packets, oldest first
    std::vector<uint8_t> slots_;  // the page's slot area at the last check
    Value footprint_ = 0, footprintEnd_ = 0;
};

struct DmxRig {
    explicit DmxRig(Board& board);
    // Port 0 is "DmxDev1", port 1 "DmxDev2".
    DmxPortRig ports[2];
    void checkDelivery() {
        for (auto& p : ports) p.checkDelivery();
    }
    // Lets the board run until both lines have played what is queued, and a
    // little more (a turnaround and an answer), serving the application's
    // notifications on the way.
    void drain(Board& board, sim::Time after);
};

// The application's start of a port as the image runner does it: command 1,
// register 7 (divider), 11 (slot count), 10 (first slot + count), command 3.
void startPort(host::Device& dev, Value first, Value count, Value divider);

// A DMX packet from the input: break and mark after break, a length, a start
// code and the first slots given, the rest a sequence from a fill byte that
// differs from slot to slot (so a copy from a wrong offset shows), and faults
// (a framing error, a glitch, gaps between slots).
sim::DmxPacket packetFrom(Input& in);

}  // namespace fuzz
