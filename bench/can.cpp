// CAN device figures in virtual time at 1 Mbit/s with 29-bit identifiers and
// 8 data bytes: sustained transmission with the queue kept fed, reception at
// full bus load with the application draining, and the interrupt's cost per
// frame. Counters are virtual figures; the wall time is only the simulator's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "kernel/5074-kernel/src/at91sam9263_can.h"
#include "platform/host/system.h"
#include "sim/can_bus.h"
#include "sim/models/can.h"

namespace {

constexpr sim::Time kWindow = sim::ms(20);

sim::CanFrame fullFrame(uint32_t id) {
    sim::CanFrame f;
    f.id = id;
    f.dlc = 8;
    for (unsigned i = 0; i < 8; ++i) f.data[i] = uint8_t(0x30 + i);
    return f;
}

// Frames per second the bus would carry at 100 % load with the frames it
// carried since the tally started sent back to back (each plus the 3-bit
// intermission). The bus's log keeps only its last frames, so the tally
// hears every frame as it ends.
struct BusTally {
    explicit BusTally(sim::CanBus& bus) : bus_(bus) {
        bus_.onFrame = [this](const sim::CanBus::Record& r) {
            busy_ += r.end - r.start + 3 * bus_.bitTime();
            ++frames_;
        };
    }
    ~BusTally() { bus_.onFrame = nullptr; }
    double physicalLimit() const { return busy_ ? double(frames_) * 1e12 / double(busy_) : 0; }

private:
    sim::CanBus& bus_;
    sim::Time busy_ = 0;
    uint64_t frames_ = 0;
};

struct Board {
    Board() {
        sys.boot();
        dev = sys.procureDevice("CanDev0", sys.options().resourcePassword);
        module = std::make_unique<sim::CanNode>(*sys.board().canBus, "module");
    }
    host::System sys;
    std::optional<host::Device> dev;
    std::unique_ptr<sim::CanNode> module;
};

void BM_TransmitSustained(benchmark::State& state) {
    Board b;
    canHal_Obj o;
    std::memset(&o, 0, sizeof o);
    o.id = 0x1ABCDEF;
    o.length = 8;
    for (unsigned i = 0; i < 8; ++i) o.data[i] = uint8_t(0x30 + i);
    sim::CanBus& bus = *b.sys.board().canBus;
    BusTally tally(bus);
    uint64_t frames = 0;
    sim::Time elapsed = 0;
    for (auto _ : state) {
        uint64_t before = b.module->receivedCount();
        sim::Time start = b.sys.now();
        while (b.sys.now() - start < kWindow) {
            // The application tops the queue up to 100 frames, then starts it.
            while (can_device.context->txRing.count < 100 && b.dev->writeStatus(1, &o, sizeof o) == Success) {
            }
            b.dev->writeRegister(1, 0);
            b.sys.runFor(sim::ms(2));
        }
        frames += b.module->receivedCount() - before;
        elapsed += b.sys.now() - start;
    }
    double perSecond = double(frames) * 1e12 / double(elapsed);
    double limit = tally.physicalLimit();
    state.counters["frames_per_s"] = perSecond;
    state.counters["bus_limit_per_s"] = limit;
    state.counters["of_limit"] = limit ? perSecond / limit : 0;
}
BENCHMARK(BM_TransmitSustained)->Unit(benchmark::kMillisecond);

void BM_ReceiveFullLoad(benchmark::State& state) {
    Board b;
    b.dev->writeRegister(4, 0);
    BusTally tally(*b.sys.board().canBus);
    uint64_t records = 0, frames = 0, accesses = 0, interrupts = 0;
    sim::Time elapsed = 0;
    CanRxRecord r;
    for (auto _ : state) {
        sim::Time start = b.sys.now();
        uint64_t framesBefore = b.sys.board().can->framesReceived();
        uint64_t accessesBefore = b.sys.registerAccesses(), interruptsBefore = b.sys.interruptsTaken();
        uint32_t id = 0;
        while (b.sys.now() - start < kWindow) {
            while (b.module->queued() < 8) b.module->send(fullFrame(0x100000 + (id++ & 0xFFFF)));
            b.sys.runFor(sim::us(500));
            uint64_t readAccesses = b.sys.registerAccesses();
            while (b.dev->readStatus(1, &r, sizeof r) == Success) ++records;
            accessesBefore += b.sys.registerAccesses() - readAccesses;  // status reads touch no register
        }
        frames += b.sys.board().can->framesReceived() - framesBefore;
        accesses += b.sys.registerAccesses() - accessesBefore;
        interrupts += b.sys.interruptsTaken() - interruptsBefore;
        elapsed += b.sys.now() - start;
    }
    state.counters["frames_per_s"] = double(frames) * 1e12 / double(elapsed);
    state.counters["records_of_frames"] = frames ? double(records) / double(frames) : 0;
    state.counters["bus_limit_per_s"] = tally.physicalLimit();
    state.counters["register_accesses_per_frame"] = frames ? double(accesses) / double(frames) : 0;
    state.counters["interrupts_per_frame_all_sources"] = frames ? double(interrupts) / double(frames) : 0;
    state.counters["handler_ns_per_frame"] =
        frames ? double(accesses) * double(b.sys.options().registerAccessCost) / 1000.0 / double(frames) : 0;
}
BENCHMARK(BM_ReceiveFullLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
