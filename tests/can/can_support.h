// Fixture of the CAN device tests: a booted board, the device as the
// application procures it, and nodes on the bus.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/host/system.h"
#include "sim/can_bus.h"
#include "sim/models/can.h"
#include "sim/models/pio.h"
#include "sim/models/pmc.h"

// The firmware's records, as the application sees them.
#include "kernel/5074-kernel/src/at91sam9263_can.h"

namespace cantest {

inline canHal_Obj frameObj(uint32_t id, uint8_t length, std::initializer_list<uint8_t> data = {}) {
    canHal_Obj o;
    std::memset(&o, 0, sizeof o);
    o.id = id;
    o.length = length;
    unsigned i = 0;
    for (uint8_t b : data) o.data[i++] = b;
    return o;
}

inline sim::CanFrame busFrame(uint32_t id, uint8_t dlc, std::initializer_list<uint8_t> data = {}, bool remote = false) {
    sim::CanFrame f;
    f.id = id;
    f.extended = true;
    f.remote = remote;
    f.dlc = dlc;
    unsigned i = 0;
    for (uint8_t b : data) f.data[i++] = b;
    return f;
}

class CanDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sys.boot().completed) << sys.console();
        dev = sys.procureDevice("CanDev0", sys.options().resourcePassword);
        ASSERT_TRUE(dev.has_value());
    }
    sim::Can& can() { return *sys.board().can; }
    sim::CanBus& bus() { return *sys.board().canBus; }
    CanContext& context() { return *can_device.context; }

    Error queue(const canHal_Obj& o) { return dev->writeStatus(1, &o, sizeof o); }
    Error command(Value n) { return dev->writeRegister(n, 0); }
    // Reads every record waiting.
    std::vector<CanRxRecord> drain() {
        std::vector<CanRxRecord> out;
        CanRxRecord r;
        while (dev->readStatus(1, &r, sizeof r) == Success) out.push_back(r);
        return out;
    }
    std::vector<Value> tags(const std::vector<CanRxRecord>& records) {
        std::vector<Value> t;
        for (const CanRxRecord& r : records) t.push_back(r.tag);
        return t;
    }

    host::System sys;
    std::optional<host::Device> dev;
};

}  // namespace cantest
