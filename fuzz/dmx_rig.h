// What the DMX fuzz targets share: a booted board with a DMX controller on
// the line of "DmxDev1" and the application's handles, and the reader of an
// input's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace dmxfuzz {

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Rig {
    Rig() {
        check(sys.boot().completed);
        line = std::make_unique<sim::DmxLine>(sys.board().clock);
        transceiver = std::make_unique<sim::DmxTransceiver>(sys.board().pins, *line, sim::dmxWiringOfUsart(1));
        controller = std::make_unique<sim::DmxController>(sys.board().clock, *line);
        dev = sys.procureDevice("DmxDev1", sys.options().resourcePassword);
        page = sys.procureRegion("_dmxbuf1", sys.options().resourcePassword);
        check(dev && page);
    }
    host::System sys;
    std::unique_ptr<sim::DmxLine> line;
    std::unique_ptr<sim::DmxTransceiver> transceiver;
    std::unique_ptr<sim::DmxController> controller;
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
};

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    bool done() const { return at >= size; }
};

}  // namespace dmxfuzz
