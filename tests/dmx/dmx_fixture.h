// A booted board with a DMX controller on the line of "DmxDev1" (USART1),
// and the application's side of the port.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/interrupts.h"
#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"
#include "sim/models/usart.h"

namespace dmxtest {

// The port's vector number: USART1 is peripheral 8.
constexpr Value Dev1Vector = 13;

class DmxFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sys.boot().completed);
        attach(1);
    }
    // The line, its controller and the application's handles on the port of
    // this USART (1: "DmxDev1", 2: "DmxDev2").
    void attach(unsigned usartIndex) {
        controller.reset();
        transceiver.reset();
        usart_ = usartIndex;
        wiring = sim::dmxWiringOfUsart(usartIndex);
        transceiver = std::make_unique<sim::DmxTransceiver>(sys.board().pins, line, wiring);
        controller = std::make_unique<sim::DmxController>(sys.board().clock, line);
        const std::string n = std::to_string(usartIndex);
        dev = sys.procureDevice("DmxDev" + n, sys.options().resourcePassword);
        page = sys.procureRegion("_dmxbuf" + n, sys.options().resourcePassword);
        ASSERT_TRUE(dev && page);
    }
    void TearDown() override { EXPECT_TRUE(sys.board().bus.guestErrors().empty()); }

    Value reg(Value r) {
        Value v = 0xDEADBEEF;
        EXPECT_EQ(dev->readRegister(r, &v), Success) << "register " << r;
        return v;
    }
    void write(Value r, Value v) { ASSERT_EQ(dev->writeRegister(r, v), Success) << "register " << r; }
    DmxPortStatus status() {
        DmxPortStatus s{};
        EXPECT_EQ(dev->readStatus(1, &s, sizeof s), Success);
        return s;
    }
    DmxPortCounters counters() {
        DmxPortCounters c{};
        EXPECT_EQ(dev->readStatus(2, &c, sizeof c), Success);
        return c;
    }
    // The application's start-up of the port: slots first..first+count-1
    // delivered on every `every`-th accepted frame.
    void start(Value first, Value count, Value every = 1) {
        write(3, 1);
        write(7, every);
        write(15, 0);
        write(16, 0);
        write(3, 1);
        write(11, count);
        write(10, first + count);
        write(3, 3);
    }
    // Frame of `slots` slots whose slot i holds (seed + i) & 0xFF.
    static sim::DmxPacket frame(size_t slots, uint8_t seed = 0) {
        std::vector<uint8_t> v(slots);
        for (size_t i = 0; i < slots; ++i) v[i] = uint8_t(seed + i + 1);
        return sim::DmxPacket::frame(v);
    }
    sim::DmxPacket packet(std::vector<uint8_t> bytes) {
        sim::DmxPacket p;
        p.bytes = std::move(bytes);
        return p;
    }
    // Sends the packets back to back and lets the line run until they are
    // out, plus a little.
    void play(const std::vector<sim::DmxPacket>& packets) {
        for (const auto& p : packets) controller->send(p);
        sys.runUntil(controller->idleAt() + sim::us(200));
    }
    // A break alone: it ends (and judges) the packet before it.
    void closeWithBreak() {
        controller->sendBreak();
        sys.runUntil(controller->idleAt() + sim::us(200));
    }
    uint64_t interrupts() { return sys.interrupts().vector(Dev1Vector - 1 + usart_).taken; }
    sim::Usart& usart() { return *sys.board().usart[usart_]; }

    host::System sys;
    sim::DmxLine line{sys.board().clock};
    sim::DmxWiring wiring{};
    std::unique_ptr<sim::DmxTransceiver> transceiver;
    std::unique_ptr<sim::DmxController> controller;
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
    unsigned usart_ = 1;
};

}  // namespace dmxtest
