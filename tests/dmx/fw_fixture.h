// A DMX port armed for firmware uploads and an application that takes the
// blocks as the port's user must: after each event 8 or 9 it reads register
// 17 and copies that many bytes from the page.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "dmx/dmx_fixture.h"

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

class FirmwareFixture : public DmxFixture {
protected:
    // Reception started, uploads taken.
    void arm() {
        start(1, 16);
        write(16, 1);
    }
    // Sends the upload and lets the line run until its header is judged.
    sim::Time sendUpload(const sim::DmxUpload& u) {
        sim::Time streamStart = controller->sendUpload(u);
        sys.runUntil(streamStart - u.gap / 2);
        return streamStart;
    }
    // The application takes blocks until the stream is out and the line has
    // been quiet a while, flushes the last one and takes it too.
    Taken takeUpload(const std::function<void(size_t)>& afterBlock = {}) {
        Taken t;
        takeBlocks(sys, *dev, *page, controller->idleAt() + sim::ms(2), &t, afterBlock);
        write(18, 0);
        takeBlocks(sys, *dev, *page, sys.now() + sim::ms(1), &t);
        return t;
    }
};

}  // namespace dmxtest
