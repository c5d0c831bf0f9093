// "NfIodev0" command latency in virtual time: from the application's write
// of register 7 to the first read of busy 0 (polled every microsecond), for a
// whole-page read, a whole-page program and a block erase, beside the busy
// times the chip model takes (the datasheet's maximum: tR 25 us, tPROG 700 us,
// tBERS 2 ms). The difference is what the task, the NAND layer and the
// byte-wide data transfer cost. The programs go to the block's pages in order,
// the block erased (outside the figures) before it is programmed again, as
// the chip requires; a run that breaks one of the chip's rules is an error.
// Counters are virtual figures; the wall time is only the simulator's.
#include <benchmark/benchmark.h>

#include <optional>

#include "kernel/5074-kernel/src/nandflash_iodev_interface.h"
#include "platform/host/system.h"
#include "sim/models/nand_flash.h"

namespace {

using namespace nandflash;

struct Board {
    Board() {
        sys.boot();
        dev = sys.procureDevice("NfIodev0", sys.options().resourcePassword);
        sys.runFor(sim::ms(1));
    }
    host::System sys;
    std::optional<host::Device> dev;
};

void runCommand(benchmark::State& state, Value command, Value guard, Value length, sim::Time chipTime) {
    Board b;
    host::Device& d = *b.dev;
    d.writeRegister(RegBlock, 100);
    d.writeRegister(RegPage, 0);
    d.writeRegister(RegColumn, 0);
    d.writeRegister(RegLength, length);
    d.writeRegister(RegBeginFlag, 1);
    d.writeRegister(RegEndFlag, 1);
    sim::Time total = 0;
    uint64_t accesses = 0, commands = 0;
    auto waitIdle = [&] {
        Value busy = 1;
        while (d.readRegister(ReadBusy, &busy) == Success && busy) b.sys.runFor(sim::us(1));
    };
    Value page = 0;
    for (auto _ : state) {
        if (command == CmdProgramPage) {
            state.PauseTiming();
            if (page == PagesPerBlock) {
                page = 0;
                d.writeRegister(RegGuard, EraseGuard);
                d.writeRegister(RegCommand, CmdEraseBlock);
                waitIdle();
            }
            d.writeRegister(RegPage, page++);
            state.ResumeTiming();
        }
        d.writeRegister(RegGuard, guard);
        const uint64_t a0 = b.sys.registerAccesses();
        const sim::Time t0 = b.sys.now();
        if (d.writeRegister(RegCommand, command) != Success) {
            state.SkipWithError("command refused");
            return;
        }
        waitIdle();
        total += b.sys.now() - t0;
        accesses += b.sys.registerAccesses() - a0;
        ++commands;
    }
    const auto& errors = b.sys.board().bus.guestErrors();
    if (!errors.empty()) {
        state.SkipWithError(errors.front().what.c_str());
        return;
    }
    const double latency = double(total) / double(commands) / 1e6;
    state.counters["latency_us"] = latency;
    state.counters["chip_us"] = double(chipTime) / 1e6;
    state.counters["overhead_us"] = latency - double(chipTime) / 1e6;
    state.counters["chip_accesses"] = double(accesses) / double(commands);
}

void BM_ReadWholePage(benchmark::State& state) {
    runCommand(state, CmdReadPage, 0, PageDataBytes, sim::NandFlash::Timing{}.read);
}
BENCHMARK(BM_ReadWholePage)->Unit(benchmark::kMillisecond);

void BM_ProgramWholePage(benchmark::State& state) {
    runCommand(state, CmdProgramPage, ProgramGuard, PageDataBytes, sim::NandFlash::Timing{}.program);
}
BENCHMARK(BM_ProgramWholePage)->Unit(benchmark::kMillisecond);

void BM_EraseBlock(benchmark::State& state) {
    runCommand(state, CmdEraseBlock, EraseGuard, 0, sim::NandFlash::Timing{}.erase);
}
BENCHMARK(BM_EraseBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
