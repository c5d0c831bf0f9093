// A booted board with an RDM controller on the line of a DMX port, and the
// application's side of the port with RDM switched on.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/system.h"
#include "sim/dmx_line.h"
#include "sim/models/usart.h"
#include "sim/rdm_controller.h"

namespace dmxtest {

// One port's line, transceiver, controller and application handles.
struct RdmPortRig {
    RdmPortRig(host::System& sys, unsigned usartIndex)
        : system(sys),
          usart(usartIndex),
          wiring(sim::dmxWiringOfUsart(usartIndex)),
          line(sys.board().clock),
          transceiver(sys.board().pins, line, wiring),
          controller(sys.board().clock, line) {
        const std::string n = std::to_string(usartIndex);
        dev = sys.procureDevice("DmxDev" + n, sys.options().resourcePassword);
        page = sys.procureRegion("_dmxbuf" + n, sys.options().resourcePassword);
        line.startCapture();
    }
    // The application's start-up of the port, then its UID.
    void start(sim::RdmUid uid) {
        for (auto [r, v] : std::vector<std::pair<Value, Value>>{
                 {3, 1}, {7, 0}, {15, 1}, {16, 0}, {3, 1}, {11, 0}, {10, 1}, {3, 3}}) {
            EXPECT_EQ(dev->writeRegister(r, v), Success);
        }
        setUid(uid);
    }
    void setUid(sim::RdmUid uid) {
        EXPECT_EQ(dev->writeRegister(12, uid.manufacturer), Success);
        EXPECT_EQ(dev->writeRegister(13, uid.device), Success);
    }
    Value reg(Value r) {
        Value v = 0xDEADBEEF;
        EXPECT_EQ(dev->readRegister(r, &v), Success);
        return v;
    }
    DmxPortStatus status() {
        DmxPortStatus s{};
        EXPECT_EQ(dev->readStatus(1, &s, sizeof s), Success);
        return s;
    }
    // The request copy the application reads at page offset 0x200.
    RdmRequestHeader pageRequest() const {
        RdmRequestHeader h{};
        std::memcpy(&h, page->data + 0x200, sizeof h);
        return h;
    }
    // The application's response at page offset 0x400, then command 7.
    void respond(const std::vector<uint8_t>& bytes) {
        std::memcpy(page->data + 0x400, bytes.data(), bytes.size());
        EXPECT_EQ(dev->writeRegister(3, 7), Success);
    }
    DmxPort& record() { return dmxPorts[usart + 1]; }
    sim::Usart& model() { return *system.board().usart[usart]; }
    bool driverOn() { return system.board().pins.level(wiring.driverEnable); }
    // Listening again after a transmission, as after every response.
    void expectListening() {
        EXPECT_EQ(record().phase, DmxPhaseIdle);
        EXPECT_EQ(record().packetKind, DmxPacketRdm);
        EXPECT_EQ(record().mode, DmxModeTransmit) << "7 until the next break";
        EXPECT_FALSE(driverOn());
        EXPECT_TRUE(model().receiverEnabled());
        EXPECT_EQ(model().imr(), sim::Usart::RXBRK | sim::Usart::FRAME);
        EXPECT_EQ(model().mr(), 0x8C1u);
    }

    host::System& system;
    unsigned usart;
    sim::DmxWiring wiring;
    sim::DmxLine line;
    sim::DmxTransceiver transceiver;
    sim::RdmController controller;
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
};

// The port's UID in these tests, the controller's, and neighbours.
inline const sim::RdmUid Own{0x4D4C, 0x12345678};
inline const sim::RdmUid Controller{0x7FF0, 0x00000001};

// A GET or SET for `to` with a parameter and some data.
inline sim::RdmRequest request(sim::RdmUid to, uint8_t commandClass = sim::rdm::Get, uint16_t pid = 0x0060,
                               std::vector<uint8_t> data = {}) {
    sim::RdmRequest r;
    r.destination = to;
    r.source = Controller;
    r.commandClass = commandClass;
    r.parameterId = pid;
    r.transaction = 0x21;
    r.messageCount = 0;
    r.subDevice = 0x0003;
    r.data = std::move(data);
    return r;
}

// An application's response to `req`: an E1.20 packet with its checksum.
inline std::vector<uint8_t> responseTo(const sim::RdmRequest& req, std::vector<uint8_t> data) {
    sim::RdmRequest r;  // the same wire layout, the UIDs swapped
    r.destination = req.source;
    r.source = req.destination;
    r.transaction = req.transaction;
    r.portId = sim::rdm::Ack;  // response type in the port ID's place
    r.subDevice = req.subDevice;
    r.commandClass = uint8_t(req.commandClass + 1);
    r.parameterId = req.parameterId;
    r.data = std::move(data);
    return r.encode();
}

// A discovery response as E1.20 encodes it: `preamble` times 0xFE, 0xAA, the
// six UID bytes and their 16-bit sum, each byte as (b | 0xAA, b | 0x55).
inline std::vector<uint8_t> encodedDiscovery(sim::RdmUid u, size_t preamble = 7) {
    std::vector<uint8_t> v(preamble, 0xFE);
    v.push_back(0xAA);
    const uint8_t b[6] = {uint8_t(u.manufacturer >> 8), uint8_t(u.manufacturer), uint8_t(u.device >> 24),
                          uint8_t(u.device >> 16),      uint8_t(u.device >> 8),   uint8_t(u.device)};
    uint16_t sum = 0;
    for (uint8_t x : b) {
        v.push_back(x | 0xAA);
        v.push_back(x | 0x55);
        sum = uint16_t(sum + (x | 0xAA) + (x | 0x55));
    }
    for (uint8_t x : {uint8_t(sum >> 8), uint8_t(sum)}) {
        v.push_back(x | 0xAA);
        v.push_back(x | 0x55);
    }
    return v;
}

class RdmFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sys.boot().completed);
        port = std::make_unique<RdmPortRig>(sys, 1);
        ASSERT_TRUE(port->dev && port->page);
        port->start(Own);
    }
    void TearDown() override { EXPECT_TRUE(sys.board().bus.guestErrors().empty()); }

    // Sends the request and lets the line run until an answer can be over.
    sim::RdmReply exchange(const sim::RdmRequest& r, sim::Time after = sim::ms(3)) {
        sim::Time end = port->controller.send(r);
        sys.runUntil(end + after);
        return port->controller.decode(end);
    }

    host::System sys;
    std::unique_ptr<RdmPortRig> port;
};

}  // namespace dmxtest
