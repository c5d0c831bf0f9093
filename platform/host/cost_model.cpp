#include "platform/host/cost_model.h"

namespace host {

sim::Time CostModel::instructions(double n) const {
    if (n <= 0 || cyclesPerInstruction <= 0 || processorHz == 0) return 0;
    return sim::Time(n * cyclesPerInstruction * 1e12 / double(processorHz) + 0.5);
}

sim::Time CostModel::handlerRun(int32_t vector, uint64_t copies, uint64_t bytes) const {
    double n = copyCall * double(copies) + copyPerByte * double(bytes);
    if (vector >= 0) {
        uint32_t own = otherHandler;
        for (const HandlerCost& h : handlers)
            if (h.vector == Value(vector)) own = h.instructions;
        n += own;
    }
    return instructions(n);
}

CostModel CostModel::scaled(double factor) const {
    CostModel m = *this;
    m.entry = sim::Time(double(entry) * factor + 0.5);
    m.exit = sim::Time(double(exit) * factor + 0.5);
    m.cyclesPerInstruction = cyclesPerInstruction * factor;
    return m;
}

CostModel CostModel::arm926() {
    CostModel m;
    // The board's interrupt-controller routines take about 90 instructions
    // on each side of a handler (pending line and level up; end of interrupt
    // and level back), the kernel's exception stub about 30 more: 120
    // instructions at 2 cycles each, 1.2 us at 200 MHz, each way.
    m.entry = sim::ns(1200);
    m.exit = sim::ns(1200);
    m.cyclesPerInstruction = 2.0;
    m.processorHz = 200000000;
    // Instructions of one handler run without its copies: the means that
    // bench/insn measures on the ARM926 build (the library's division and
    // string compares the firmware calls included). Both DMX ports run one
    // handler: the mean over its DMX512 and RDM runs.
    m.handlers = {
        {6, 100},   // the kernel's tick (the RTOS's own: an estimate)
        {13, 134},  // USART1: DmxDev1
        {14, 134},  // USART2: DmxDev2
        {17, 214},  // CAN: CanDev0
    };
    m.otherHandler = 52;  // the pin device's handler, on the PIO lines
    // The library's memcpy: 94 instructions for 16 bytes, 415 for 512.
    m.copyCall = 84;
    m.copyPerByte = 0.65;
    return m;
}

}  // namespace host
