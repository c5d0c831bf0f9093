// What an interrupt costs the simulated processor. While the processor takes
// an interrupt, runs its handler and returns, it is busy: virtual time passes
// (the models run on) and a further interrupt waits until it is done, as on
// the ARM926, where IRQs stay masked inside a handler.
//
// Taking one interrupt costs entry + handler run + exit, besides the 20 ns of
// every register access made meanwhile (Options::registerAccessCost). A
// handler's run is its instruction count at cyclesPerInstruction and
// processorHz: per vector, the instructions of one run without its copies,
// and for each copy (memcpy, memset, memmove) the instructions of a copy of
// that many bytes. The figures come from the ARM926 instruction counts of
// bench/insn (see the README's benchmark section).
#pragma once
#include <cstdint>
#include <vector>

#include "kernel/types.h"
#include "sim/clock.h"

namespace host {

struct HandlerCost {
    Value vector;
    uint32_t instructions;  // one run, copies not included
};

struct CostModel {
    // The RTOS's IRQ path up to the handler's first instruction, and from its
    // return to the interrupted code: exception entry, context save, the
    // controllers' dispatch, end of interrupt, level restore, context restore.
    sim::Time entry = 0;
    sim::Time exit = 0;
    double cyclesPerInstruction = 0;
    uint32_t processorHz = 200000000;
    std::vector<HandlerCost> handlers;
    uint32_t otherHandler = 0;  // a vector the table does not name
    // A copy of n bytes: copyCall + copyPerByte * n instructions.
    double copyCall = 0;
    double copyPerByte = 0;

    // Time of n instructions.
    sim::Time instructions(double n) const;
    // One run of the vector's handler that copied `bytes` in `copies` calls.
    sim::Time handlerRun(int32_t vector, uint64_t copies, uint64_t bytes) const;
    // Every cost multiplied by `factor` (the margin bench).
    CostModel scaled(double factor) const;

    // Interrupts cost nothing but their register accesses.
    static CostModel none() { return CostModel{}; }
    // The ARM926 at 200 MHz under the RTOS: the default.
    static CostModel arm926();
};

}  // namespace host
