// DMX512 port figures: the interrupt handler's cost per delivered 512-slot
// frame (interrupts, register accesses and the handler's host time, beside a
// plain copy of the footprint as the reference), and a soak in virtual time:
// both ports at the fastest DMX512 refresh for ten simulated seconds, every
// frame accepted and delivered, none lost or torn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "bsp/interrupt.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/interrupts.h"
#include "bench/rig.h"
#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace {

struct Port : rig::DmxPort {
    Port(host::System& sys, unsigned usart) : rig::DmxPort(sys, usart) { receive(512); }
    sim::DmxController& controller = dmx();
};

// The handler, timed: installed in its place on the port's vector.
ExceptionHandler realHandler = nullptr;
uint64_t handlerNanoseconds = 0;
Value timedHandler(void* frame, void* argument) {
    auto t0 = std::chrono::steady_clock::now();
    Value r = realHandler(frame, argument);
    handlerNanoseconds += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - t0)
                                       .count());
    return r;
}

void BM_HandlerPerDeliveredFrame(benchmark::State& state) {
    host::System sys;
    sys.boot();
    Port port(sys, 1);
    const auto& v = sys.interrupts().vector(13);
    realHandler = v.handler;
    SetExceptionHandler(13, timedHandler, v.argument, "DmxDev1 Interrupt");
    uint64_t accessesInHandler = 0;
    int observer = sys.board().bus.addObserver([&](const sim::Access& a) {
        if (sys.inInterrupt() && a.address >= 0xFFF90000 && a.address < 0xFFF94000) ++accessesInHandler;
    });
    // Two frames establish the length.
    for (uint32_t k = 0; k < 2; ++k) port.controller.send(rig::fastestFrame(k));
    sys.runUntil(port.controller.idleAt());
    uint32_t k = 2;
    uint64_t interrupts0 = v.taken, delivered = 0;
    handlerNanoseconds = 0;
    for (auto _ : state) {
        port.controller.send(rig::fastestFrame(k++));
        if (port.dev->wait(sim::ms(40))) ++delivered;
    }
    sys.runUntil(port.controller.idleAt() + sim::ms(1));  // the last frame's body stage
    sys.board().bus.removeObserver(observer);
    double frames = double(state.iterations());
    state.counters["delivered_per_frame"] = double(delivered) / frames;
    state.counters["interrupts_per_frame"] = double(v.taken - interrupts0) / frames;
    state.counters["usart_accesses_per_frame"] = double(accessesInHandler) / frames;
    state.counters["handler_host_ns_per_frame"] = double(handlerNanoseconds) / frames;
    state.counters["handler_virtual_us_per_frame"] =
        double(accessesInHandler) * double(sys.options().registerAccessCost) / 1e6 / frames;
}
BENCHMARK(BM_HandlerPerDeliveredFrame)->Unit(benchmark::kMillisecond);

// The reference: the footprint's copy alone.
void BM_FootprintCopyReference(benchmark::State& state) {
    static uint8_t from[520], to[512];
    for (auto _ : state) {
        std::memcpy(to, from + 1, 512);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FootprintCopyReference);

// A delivered page holds one frame's slots, whole: slot 0 and 1 its number.
bool whole(const uint8_t* slots, uint32_t* number) {
    uint32_t k = uint32_t(slots[0]) << 8 | slots[1];
    for (size_t i = 2; i < 512; ++i)
        if (slots[i] != ((k & 1) ? 0x00 : 0xFF)) return false;
    *number = k;
    return true;
}

void BM_SoakBothPortsTenSeconds(benchmark::State& state) {
    constexpr sim::Time Soak = sim::seconds(10);
    for (auto _ : state) {
        host::System sys;
        sys.boot();
        Port ports[2] = {Port(sys, 1), Port(sys, 2)};
        uint64_t sent[2] = {0, 0}, delivered[2] = {0, 0}, torn = 0, lost = 0;
        uint32_t last[2] = {0, 0};
        const sim::Time start = sys.now(), end = start + Soak;
        const auto hostStart = std::chrono::steady_clock::now();
        while (sys.now() < end) {
            for (unsigned p = 0; p < 2; ++p)
                while (ports[p].controller.idleAt() < sys.now() + sim::ms(50))
                    ports[p].controller.send(rig::fastestFrame(uint32_t(sent[p]++)));
            sys.runFor(sim::ms(5));  // well inside a frame's 22.7 ms
            for (unsigned p = 0; p < 2; ++p) {
                if (!ports[p].dev->notificationPending()) continue;
                ports[p].dev->wait(sim::ns(1));
                uint32_t k = 0;
                if (!whole(ports[p].page->data, &k)) {
                    ++torn;
                    continue;
                }
                if (delivered[p] && k != last[p] + 1) lost += k - last[p] - 1;
                last[p] = k;
                ++delivered[p];
            }
        }
        // Board time against the host time it took: above 1 the simulation
        // runs faster than the board would (meaningful in the bench preset).
        const double hostSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
        const double boardSeconds = double(sys.now() - start) / 1e12;
        state.counters["board_s"] = boardSeconds;
        state.counters["host_s"] = hostSeconds;
        state.counters["board_per_host"] = hostSeconds > 0 ? boardSeconds / hostSeconds : 0;
        // Per port the first break judges nothing and the first frame is a
        // new length: every frame judged after it must have been accepted.
        uint64_t accepted = 0, judged = 0;
        for (unsigned p = 0; p < 2; ++p) {
            DmxPortCounters c{};
            ports[p].dev->readStatus(2, &c, sizeof c);
            accepted += c.dmxFrames;
            judged += c.breakCount - 2;
        }
        state.counters["frames_sent"] = double(sent[0] + sent[1]);
        state.counters["frames_accepted"] = double(accepted);
        state.counters["frames_delivered"] = double(delivered[0] + delivered[1]);
        state.counters["lost"] = double(lost);
        state.counters["torn"] = double(torn);
        if (torn || lost || accepted != judged || delivered[0] + delivered[1] != accepted)
            state.SkipWithError("frames lost or torn");
    }
}
BENCHMARK(BM_SoakBothPortsTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
