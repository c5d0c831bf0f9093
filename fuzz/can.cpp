// Fuzzes the CAN device from both sides: the application's status records and
// register writes, and arbitrary traffic from a module on the bus (any
// identifier, remote frames, length codes up to 15, dominant holds, a module
// that stops acknowledging), with interrupts taken inside ring operations.
// Boots one board for the whole run (a fresh boot per input costs more than
// the input) and checks the device's invariants after each step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "kernel/5074-kernel/src/at91sam9263_can.h"
#include "platform/host/system.h"
#include "sim/can_bus.h"
#include "sim/models/can.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void checkRing(Value read, Value write, Value count) {
    check(read <= 128 && write <= 128, "ring index out of range");
    check(count <= 128, "ring count out of range");
    check((write + 128 - read) % 128 == count % 128, "ring indices and count disagree");
}

sim::CanFrame frameFrom(Input& in) {
    sim::CanFrame f;
    f.id = in.word();
    uint8_t flags = in.byte();
    f.extended = flags & 0x80;
    f.remote = flags & 0x40;
    f.id &= f.extended ? 0x1FFFFFFF : 0x7FF;
    f.dlc = flags & 0x0F;
    for (auto& b : f.data) b = in.byte();
    return f;
}

struct World {
    World() {
        if (!sys.boot().completed) std::abort();
        dev = sys.procureDevice("CanDev0", sys.options().resourcePassword);
        if (!dev) std::abort();
        module = std::make_unique<sim::CanNode>(*sys.board().canBus, "module");
    }
    host::System sys;
    std::optional<host::Device> dev;
    std::unique_ptr<sim::CanNode> module;
};

World& world() {
    static World* w = new World();  // lives for the whole run
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    host::System& sys = w.sys;
    auto& dev = w.dev;
    sim::CanNode& module = *w.module;
    sys.board().canBus->holdDominant(false);
    Input in{data, size};
    uint8_t buffer[40];
    for (int steps = 0; in.more() && steps < 200; ++steps) {
        switch (in.byte() % 9) {
        case 0: {
            Value kind = in.byte() % 6, length = in.byte() % 34;
            for (auto& b : buffer) b = in.byte();
            dev->writeStatus(kind, buffer, length);
            break;
        }
        case 1: {
            Value kind = in.byte() % 4, length = in.byte() % 34;
            std::memset(buffer, 0xCC, sizeof buffer);
            if (dev->readStatus(kind, buffer, length) == Success && kind == 1) {
                CanRxRecord r;
                std::memcpy(&r, buffer, sizeof r);
                check(r.tag <= CanTagSingleShotSent, "record tag");
                check(r.tag <= CanTagLevelHigh || r.obj.length <= 8, "record length");
            }
            for (size_t i = 32; i < sizeof buffer; ++i) check(buffer[i] == 0xCC, "status read wrote past its buffer");
            break;
        }
        case 2:
            dev->writeRegister(in.byte() % 12, in.word());
            break;
        case 3: {
            Value v = 0;
            dev->readRegister(in.byte() % 3, &v);
            break;
        }
        case 4:
            module.send(frameFrom(in));
            break;
        case 5:
            sys.runFor(sim::us(in.byte()) * 10);
            break;
        case 6:
            module.setMode(in.byte() & 1 ? sim::CanNode::Mode::Silent : sim::CanNode::Mode::Acknowledge);
            break;
        case 7: {
            sys.board().canBus->holdDominant(true);
            sys.runFor(sim::us(in.byte()));
            sys.board().canBus->holdDominant(false);
            break;
        }
        case 8: {
            // A module frame completes right after one of the next atomic steps.
            sim::CanFrame f = frameFrom(in);
            sys.injectAfterAtomics(1 + in.byte() % 8, [&sys, &module, f] {  // both live for the run
                module.send(f);
                for (int i = 0; i < 300 && module.queued(); ++i) sys.board().clock.advance(sim::us(1));
            });
            break;
        }
        }
        CanContext& c = *can_device.context;
        checkRing(c.txRing.readIndex, c.txRing.writeIndex, c.txRing.count);
        checkRing(c.eventRing.readIndex, c.eventRing.writeIndex, c.eventRing.count);
        check(c.txIdle <= 1 && c.requestIdle <= 1 && c.rxOff <= 1 && c.singleShotIdle <= 1, "flag value");
        check(!sys.halted(), "the board halted");
    }
    for (const auto& e : sys.board().bus.guestErrors())
        if (e.address >= 0xFFFAC000 && e.address < 0xFFFB0000) check(false, "guest error on the CAN controller");
    return 0;
}
