// RDM responder figures on the simulated board: when each kind of answer
// starts after the request's end (the discovery response, the application's
// response at the earliest command 7, the port's ACK_TIMER), against the
// E1.20 window of 176 us to 2 ms; and the interrupt handler's cost per RDM
// request (interrupts, USART register accesses, host time). After the
// benchmarks each answer's start is printed beside the window, in or out; the
// program's exit status is 1 when one lies outside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bsp/interrupt.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/interrupts.h"
#include "bench/rig.h"
#include "platform/host/system.h"
#include "sim/dmx_line.h"
#include "sim/rdm_controller.h"

namespace {

struct Rig {
    Rig() : line(sys.board().clock), transceiver(sys.board().pins, line, sim::dmxWiringOfUsart(1)),
            controller(sys.board().clock, line) {}
    void start() {
        dev = sys.procureDevice("DmxDev1", sys.options().resourcePassword);
        page = sys.procureRegion("_dmxbuf1", sys.options().resourcePassword);
        for (auto [r, v] : {std::pair<Value, Value>{3, 1},
                            {15, 1},
                            {3, 3},
                            {12, rig::Responder.manufacturer},
                            {13, rig::Responder.device}})
            dev->writeRegister(r, v);
    }
    host::System sys;
    bool booted = sys.boot().completed;
    sim::DmxLine line;
    sim::DmxTransceiver transceiver;
    sim::RdmController controller;
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
};

double micros(sim::Time t) { return double(t) / 1e6; }
bool inWindow(sim::Time t) { return t >= sim::us(176) && t <= sim::ms(2); }

// Each answer's start, from the request's last stop bit, for the verdict.
struct AnswerStart {
    const char* what;
    sim::Time start;
};
std::vector<AnswerStart> answerStarts;

void BM_ResponseStartAfterRequest(benchmark::State& state) {
    for (auto _ : state) {
        Rig board;
        board.start();
        sim::Time end = board.controller.send(rig::branch());
        board.sys.runUntil(end + sim::ms(3));
        const sim::Time discovery = board.controller.decode(end).firstByte;

        end = board.controller.send(rig::get());
        board.dev->wait(sim::ms(3));  // event 4: answer at once
        rig::writeAnswer(*board.page, rig::get());
        board.dev->writeRegister(3, 7);
        board.sys.runUntil(end + sim::ms(4));
        const sim::Time earliest = board.controller.decode(end).turnaround;

        end = board.controller.send(rig::get());
        board.sys.runUntil(end + sim::ms(4));
        const sim::Time ackTimer = board.controller.decode(end).turnaround;

        state.counters["discovery_first_byte_us"] = micros(discovery);
        state.counters["application_earliest_break_us"] = micros(earliest);
        state.counters["ack_timer_break_us"] = micros(ackTimer);
        state.counters["discovery_in_window"] = inWindow(discovery);
        state.counters["application_earliest_in_window"] = inWindow(earliest);
        state.counters["ack_timer_in_window"] = inWindow(ackTimer);
        answerStarts = {{"discovery response, first byte", discovery},
                        {"application at once, break", earliest},
                        {"ACK_TIMER, break", ackTimer}};
    }
}
BENCHMARK(BM_ResponseStartAfterRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

ExceptionHandler realHandler = nullptr;
uint64_t handlerNanoseconds = 0;
Value timedHandler(void* frame, void* argument) {
    auto t0 = std::chrono::steady_clock::now();
    Value r = realHandler(frame, argument);
    handlerNanoseconds +=
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    return r;
}

// Arg 0: an unanswered GET (turnaround and ACK_TIMER); 1: DISC_UNIQUE_BRANCH
// answered; 2: a broadcast SET (no answer).
void BM_HandlerCostPerRdmRequest(benchmark::State& state) {
    Rig board;
    board.start();
    const auto& v = board.sys.interrupts().vector(13);
    realHandler = v.handler;
    SetExceptionHandler(13, timedHandler, v.argument, "DmxDev1 Interrupt");
    uint64_t accesses = 0;
    int observer = board.sys.board().bus.addObserver([&](const sim::Access& a) {
        if (board.sys.inInterrupt() && a.address >= 0xFFF90000 && a.address < 0xFFF94000) ++accesses;
    });
    sim::RdmRequest req = state.range(0) == 0 ? rig::get() : state.range(0) == 1 ? rig::branch() : rig::get();
    if (state.range(0) == 2) {
        req.destination = sim::RdmUid::all();
        req.commandClass = sim::rdm::Set;
    }
    const uint64_t interrupts0 = v.taken;
    handlerNanoseconds = 0;
    for (auto _ : state) {
        sim::Time end = board.controller.send(req);
        board.sys.runUntil(end + sim::ms(3));
        while (board.dev->wait(0)) {
        }
    }
    board.sys.board().bus.removeObserver(observer);
    const double n = double(state.iterations());
    state.counters["interrupts_per_request"] = double(v.taken - interrupts0) / n;
    state.counters["usart_accesses_per_request"] = double(accesses) / n;
    state.counters["handler_host_ns_per_request"] = double(handlerNanoseconds) / n;
    state.counters["handler_virtual_us_per_request"] =
        double(accesses) * double(board.sys.options().registerAccessCost) / 1e6 / n;
}
BENCHMARK(BM_HandlerCostPerRdmRequest)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool allIn = true;
    for (const AnswerStart& a : answerStarts) {
        const bool in = inWindow(a.start);
        std::printf("%-32s %9.3f us after the request; E1.20 window 176 us to 2000 us: %s\n", a.what,
                    micros(a.start), in ? "in" : "OUT");
        allIn = allIn && in;
    }
    return allIn ? 0 : 1;
}
