// A DMX port armed for firmware uploads, and the application that takes the
// blocks (dmx/fw_app.h).
#pragma once
#include <functional>

#include "dmx/dmx_fixture.h"
#include "dmx/fw_app.h"

namespace dmxtest {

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
