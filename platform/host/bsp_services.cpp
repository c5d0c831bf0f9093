// Board-support package services of the AT91SAM926x family, as the board code
// relies on them: clock query, memory map, interrupt framework entry points,
// timers, console serial port, USB starts, boot tables.
#include "platform/host/bsp_services.h"

#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "platform/host/interrupts.h"
#include "platform/host/system.h"

using host::System;

namespace {

// CKGR and PMC fields.
constexpr Value MCFR_MAINRDY = 1u << 16;
constexpr Value SlowClockHz = 32768;

// Frequency of a PLL from its register and the main clock; 0 when it is off.
uint64_t pllOutput(uint64_t mainHz, Value pllr) {
    Value div = pllr & 0xFF;
    Value mul = (pllr >> 16) & 0x7FF;
    if (div == 0 || mul == 0) return 0;
    return mainHz * (mul + 1) / div;
}

uint64_t tickCount = 0;

Value tickHandler(void*, void*) {
    // The system controller's line is shared: take it only when the PIT rang.
    if (!(hw::read32(at91::pit::SR) & 1u)) return 1;
    Value pivr = hw::read32(at91::pit::PIVR);
    tickCount += pivr >> 20;
    return 0;
}

}  // namespace

namespace host::bsp {

void startTickTimer() {
    tickCount = 0;
    SetExceptionHandler(at91::vectorOf(at91::pid::SYSC), tickHandler, nullptr, "Kernel Tick");
    EnableVector(at91::vectorOf(at91::pid::SYSC));
}

uint64_t ticks() { return tickCount; }

}  // namespace host::bsp

extern "C" {

void CalculatePLLSettings() {
    System& s = System::current();
    Value mcfr = hw::read32(at91::pmc::CKGR_MCFR);
    // MAINF counts main-clock cycles in 16 slow-clock periods.
    uint64_t mainHz = (mcfr & MCFR_MAINRDY) ? uint64_t(mcfr & 0xFFFF) * SlowClockHz / 16 : 0;
    uint64_t pllaHz = pllOutput(mainHz, hw::read32(at91::pmc::CKGR_PLLAR));
    uint64_t pllbHz = pllOutput(mainHz, hw::read32(at91::pmc::CKGR_PLLBR));
    Value mckr = hw::read32(at91::pmc::MCKR);
    Value css = mckr & 3u;
    Value pres = (mckr >> 2) & 7u;
    Value mdiv = (mckr >> 8) & 3u;
    uint64_t source = css == 0 ? SlowClockHz : css == 1 ? mainHz : css == 2 ? pllaHz : pllbHz;
    uint64_t processor = pres < 7 ? source >> pres : 0;
    uint64_t master = mdiv < 3 ? processor >> mdiv : 0;
    s.processorClock = (css >= 2) ? Value(processor) : 0;
    s.masterClock = Value(master);
}

Value GetMasterClock() { return System::current().masterClock; }
Value GetProcessorClock() { return System::current().processorClock; }

MemoryMapEntry* BSP_GetMemoryMap(Value* count, Value* kernelIndex) {
    return System::current().memoryMap(count, kernelIndex);
}

Value BSP_NumVects() { return host::InterruptFramework::NumVects; }

Error RegisterInterruptController(InterruptControllerRecord* record, Value parentVector) {
    return System::current().interrupts().registerController(record, parentVector);
}
void UpdateInterruptMasks(InterruptControllerRecord* record, Value line) {
    System::current().interrupts().updateMasks(record, line);
}
Error PrepareInterruptControllers() { return System::current().interrupts().prepare(); }
Error SetExceptionPriority(Value vector, Value priority) {
    return System::current().interrupts().setPriority(vector, priority);
}
Error SetExceptionHandler(Value vector, ExceptionHandler handler, void* argument, const char* name) {
    return System::current().interrupts().setHandler(vector, handler, argument, name);
}
Error EnableVector(Value vector) { return System::current().interrupts().enable(vector); }
Error DisableVector(Value vector) { return System::current().interrupts().disable(vector); }
Error SetExceptionSense(Value vector, Value sense) { return System::current().interrupts().setSense(vector, sense); }
void BSP_IntExceptionHandler(void* frame) { System::current().interrupts().dispatch(frame); }

Error AT91SAM926X_InitializeTimer() {
    System& s = System::current();
    if (Error fault = s.options().faults.initializeTimer) return fault;
    Value mck = GetMasterClock();
    if (mck == 0) return Failure;
    // Periodic interval timer: MCK/16, one period a tick, interrupt on.
    Value piv = mck / 16 / host::bsp::TickHz - 1;
    hw::write32(at91::pit::MR, (piv & 0xFFFFF) | (1u << 24) | (1u << 25));
    return Success;
}

Error dev_at91sam926x_serial_init(Value port, Value baudRate) {
    if (port != 0 || baudRate == 0) return Failure;
    Value mck = GetMasterClock();
    // The console is the debug unit: 8N1, no interrupts.
    hw::write32(at91::dbgu::IDR, 0xFFFFFFFFu);
    hw::write32(at91::dbgu::CR, (1u << 2) | (1u << 3));  // RSTRX, RSTTX
    hw::write32(at91::dbgu::BRGR, mck ? (mck + 8 * baudRate) / (16 * baudRate) : 0);
    hw::write32(at91::dbgu::MR, 4u << 9);                // no parity
    hw::write32(at91::dbgu::CR, (1u << 4) | (1u << 6));  // RXEN, TXEN
    return Success;
}

// The USB stacks are not part of the host stand-in: their starts succeed.
Error AT91SAM926X_InitializeUSBHost() { return Success; }
Error AT91SAM926X_InitializeUSBDevice() { return Success; }

Error SetupBootTables(Value) { return Success; }

}  // extern "C"
