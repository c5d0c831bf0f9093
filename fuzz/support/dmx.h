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
    DmxPortRig(Board& board, unsigned usart, const char* device, const char* page);
    std::unique_ptr<sim::DmxLine> line;
    std::unique_ptr<sim::DmxTransceiver> transceiver;
    std::unique_ptr<sim::RdmController> controller;
    host::Device dev;
    host::Region page;
    sim::DmxController& dmx() { return controller->dmx(); }
};

struct DmxRig {
    explicit DmxRig(Board& board);
    // Port 0 is "DmxDev1", port 1 "DmxDev2".
    DmxPortRig ports[2];
    // Lets the board run until both lines have played what is queued, and a
    // little more (a turnaround and an answer), serving the application's
    // notifications on the way.
    void drain(Board& board, sim::Time after);
};

// The application's start of a port as the image runner does it: command 1,
// register 7 (divider), 11 (slot count), 10 (first slot + count), command 3.
void startPort(host::Device& dev, Value first, Value count, Value divider);

// A DMX packet from the input: break and mark after break, a length, a start
// code and fill byte with the first slots given, and faults (a framing error,
// a glitch, gaps between slots).
sim::DmxPacket packetFrom(Input& in);

}  // namespace fuzz
