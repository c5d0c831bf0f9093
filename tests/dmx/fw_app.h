// The application's side of a firmware upload, as the port's user must take
// it: after each event 8 or 9 it reads register 17 and copies that many bytes
// from the page. Shared by the tests and the bench.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/system.h"

namespace dmxtest {

// Bytes of an image: a fixed pseudo-random sequence, so a shifted, lost or
// repeated block cannot compare equal.
inline std::vector<uint8_t> testImage(size_t length, uint32_t seed = 1) {
    std::vector<uint8_t> v(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return v;
}

// "" when equal, else where the two first differ: a failure names the byte,
// not a dump of kilobytes.
inline std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "";
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + " taken, " +
           std::to_string(want.size()) + " expected";
}

// What the application took.
struct Taken {
    std::vector<uint8_t> bytes;
    std::vector<Value> lengths;  // register 17 after each event 8 or 9
    unsigned uploadsAccepted = 0, lastBlocks = 0;
};

// Serves the device's notifications until `until`: reads status kind 1 and
// takes a block on event 8 or 9. afterBlock(n) runs after the n-th block
// (from 0) is taken; a test lets the application be late there.
inline void takeBlocks(host::System& sys, host::Device& dev, const host::Region& page, sim::Time until,
                       Taken* taken, const std::function<void(size_t)>& afterBlock = {}) {
    while (sys.now() < until) {
        if (!dev.wait(until - sys.now())) continue;
        DmxPortStatus s{};
        dev.readStatus(1, &s, 24);
        if (s.event == DmxEventUploadAccepted) ++taken->uploadsAccepted;
        if (s.event != DmxEventFirmwareBlock && s.event != DmxEventFirmwareLastBlock) continue;
        if (s.event == DmxEventFirmwareLastBlock) ++taken->lastBlocks;
        Value length = 0;
        dev.readRegister(17, &length);
        taken->lengths.push_back(length);
        taken->bytes.insert(taken->bytes.end(), page.data, page.data + length);
        if (afterBlock) afterBlock(taken->lengths.size() - 1);
    }
}

}  // namespace dmxtest
