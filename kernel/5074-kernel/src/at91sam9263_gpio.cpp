// "GpioDev0": the 160 lines of PIOA to PIOE for the application. Register
// writes configure a pin, set its level and select the pin that register 1
// reads; changes of interrupt inputs become events in a 32-slot FIFO, filled
// by the pin interrupt and emptied by register-2 reads.
//
// A pin-table entry is shared by the register calls and the pin interrupt, so
// every change of an entry outside the handler runs with interrupts masked:
// the handler sees a pin before or after a change in full, and no level it
// records is overwritten by an older one.
#include "at91sam9263_gpio.h"

#include "bsp/interrupt.h"
#include "cpu/cpu.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"
#include "kernel/startup.h"

using namespace gpio;
namespace pio = at91::pio;

GpioDevice gpioDevice;

namespace {

constexpr Value portBase[Ports] = {pio::PIOA, pio::PIOB, pio::PIOC, pio::PIOD, pio::PIOE};
// The interrupt controllers serve pins of PIOA, PIOB and PIOD; PIOC and PIOE
// share PIOD's AIC line and its vectors.
constexpr Value portVectorBase[Ports] = {37, 69, 101, 101, 101};

constexpr Value PortC = 2, PortE = 4;

constexpr const char* HandlerName = "GpioDev0_INTERRUPT";
constexpr GpioPinWord StartupPin = 0x000018C1;  // PB24, output, high
constexpr GpioPinWord CreatePin = 0x00002873;   // PD14, output, low

// Keeps the compiler from moving memory accesses across it: a FIFO index is
// published only after its slot.
inline void compilerBarrier() { asm volatile("" ::: "memory"); }

Value indexOf(const GpioPinWord* word) { return portOf(*word) * PinsPerPort + pinOf(*word); }

Value convertPort(const GpioPinWord* word) { return portBase[portOf(*word)]; }
Value convertPin(const GpioPinWord* word) { return 1u << pinOf(*word); }
Value convertIntVector(const GpioPinWord* word) { return portVectorBase[portOf(*word)] + pinOf(*word); }

bool isInterruptType(Value type) { return type >= InterruptRising && type <= InterruptAnyChangeFiltered; }

// The port field has room for 0 to 7; only 0 to 4 name a port.
bool namesPin(GpioPinWord word) { return portOf(word) < Ports; }

// No interrupt controller serves PIOC or PIOE pins, and an enabled one would
// keep the shared AIC line asserted: such a configuration is refused.
bool configurable(GpioPinWord word) {
    if (!namesPin(word)) return false;
    const Value port = portOf(word);
    return !(isInterruptType(typeOf(word)) && (port == PortC || port == PortE));
}

// ---- event FIFO --------------------------------------------------------------

void gpioFifo_Init() {
    gpioDevice.fifo.buf = gpioDevice.fifoBuf;
    gpioDevice.fifo.rd = 0;
    gpioDevice.fifo.wr = 0;
    gpioDevice.fifo.overflows = 0;
}

Value gpioFifo_Put(GpioPinWord event) {
    GpioFifo& f = gpioDevice.fifo;
    const Value wr = f.wr;
    const Value next = (wr + 1) % FifoSlots;
    if (next == f.rd) {
        f.overflows = f.overflows + 1;
        return 1;
    }
    f.buf[wr] = event;
    compilerBarrier();
    f.wr = next;
    return 0;
}

Value gpioFifo_Get(GpioPinWord* out) {
    GpioFifo& f = gpioDevice.fifo;
    const Value rd = f.rd;
    if (rd == f.wr) return 1;
    *out = f.buf[rd];
    compilerBarrier();
    f.rd = (rd + 1) % FifoSlots;
    return 0;
}

Value gpioFifo_Count() {
    const Value rd = gpioDevice.fifo.rd, wr = gpioDevice.fifo.wr;
    return wr >= rd ? wr - rd : FifoSlots - (rd - wr);
}

// ---- pins --------------------------------------------------------------------

Value getPinType(GpioPinWord* word) {
    *word = withType(*word, typeOf(gpioDevice.pinTable[indexOf(word)]));
    return 0;
}

// Reads the pin's live level and records it in the word and in the pin's entry.
Value getPinState(GpioPinWord* word) {
    const Value level = hw::read32(convertPort(word) + pio::PDSR) & convertPin(word);
    const Value state = level ? StateHigh : StateLow;
    GpioPinWord& entry = gpioDevice.pinTable[indexOf(word)];
    *word = withState(*word, state);
    entry = withState(entry, state);
    return 0;
}

// The PIO writes of each type, in order, each with the pin's mask; interrupt
// types then get their handler, their vector and PIO_IER. Types 12 to 15 are
// recorded and configure nothing.
struct TypeSetup {
    Value writes;
    Value offset[5];
    bool interrupt;
};
constexpr TypeSetup typeSetup[] = {
    {5, {pio::IDR, pio::IFDR, pio::PUDR, pio::ODR, pio::PER}, false},  // input
    {5, {pio::IDR, pio::IFDR, pio::PUER, pio::ODR, pio::PER}, false},  // input with pull-up
    // Interrupt inputs; without pull-up the glitch filter keeps its setting.
    {4, {pio::IDR, pio::PUDR, pio::ODR, pio::PER}, true},
    {5, {pio::IDR, pio::PUER, pio::IFER, pio::ODR, pio::PER}, true},
    {4, {pio::IDR, pio::PUDR, pio::ODR, pio::PER}, true},
    {5, {pio::IDR, pio::PUER, pio::IFER, pio::ODR, pio::PER}, true},
    {4, {pio::IDR, pio::PUDR, pio::ODR, pio::PER}, true},
    {5, {pio::IDR, pio::PUER, pio::IFER, pio::ODR, pio::PER}, true},
    {5, {pio::IDR, pio::IFDR, pio::PUDR, pio::PER, pio::OER}, false},  // output
    {4, {pio::IDR, pio::IFDR, pio::PUDR, pio::PDR}, false},  // peripheral line: A/B selection kept
    {3, {pio::IDR, pio::PUDR, pio::PER}, false},  // PIO line: direction and glitch filter kept
    {4, {pio::IDR, pio::IFDR, pio::PUER, pio::PER}, false},  // PIO line with pull-up: direction kept
};
constexpr Value ConfiguringTypes = sizeof(typeSetup) / sizeof(typeSetup[0]);

Value setPinType(GpioPinWord* word) {
    const uint32_t old = cpu::maskInterrupts();
    const Value index = indexOf(word);
    const Value type = typeOf(*word);
    GpioPinWord& entry = gpioDevice.pinTable[index];
    if (type == typeOf(entry)) {
        cpu::restoreInterrupts(old);
        return 0;
    }
    if (type < ConfiguringTypes) {
        const TypeSetup& setup = typeSetup[type];
        const Value base = convertPort(word);
        const Value mask = convertPin(word);
        for (Value i = 0; i < setup.writes; ++i) hw::write32(base + setup.offset[i], mask);
        if (setup.interrupt) {
            const Value vector = convertIntVector(word);
            (void)SetExceptionHandler(vector, gpioInterruptHandler,
                                      reinterpret_cast<void*>(static_cast<uintptr_t>(index)), HandlerName);
            (void)EnableVector(vector);
            hw::write32(base + pio::IER, mask);
        }
    }
    // An output takes the word's state; every other type keeps the recorded one.
    const Value state = type == Output ? stateOf(*word) : stateOf(entry);
    entry = pinWord(portOf(*word), pinOf(*word), type, state);
    cpu::restoreInterrupts(old);
    return 0;
}

Value setPinState(GpioPinWord* word) {
    const uint32_t old = cpu::maskInterrupts();
    GpioPinWord& entry = gpioDevice.pinTable[indexOf(word)];
    const Value type = typeOf(entry);  // the word's own type is not looked at
    if (type != Output && type != PioLineKeepDirection && type != PioLinePullUpKeepDirection) {
        cpu::restoreInterrupts(old);
        return 0;
    }
    const Value base = convertPort(word);
    const Value mask = convertPin(word);
    Value state = stateOf(*word);
    if (state == StateToggle) state = (hw::read32(base + pio::ODSR) & mask) ? StateLow : StateHigh;
    if (state == StateHigh) hw::write32(base + pio::SODR, mask);
    if (state == StateLow) hw::write32(base + pio::CODR, mask);
    entry = withState(entry, state);
    cpu::restoreInterrupts(old);
    return 0;
}

// For a freshly configured output the driver turns on first and the level follows: between
// the two the pin drives what PIO_ODSR already held.
Value setupPin(GpioPinWord* word) {
    (void)setPinType(word);
    (void)setPinState(word);
    return 0;
}

// Register numbers outside the device's range: 1, else 0.
Value IsReadRegisterValid(int32_t reg) { return reg >= 3 ? 1 : 0; }
Value IsWriteRegisterValid(int32_t reg) { return reg >= 4 ? 1 : 0; }

}  // namespace

extern "C" {

// The level is read when the handler runs, not latched at the edge: a pulse
// that is over by then gives an edge type no event. An edge-type pin whose
// level was never recorded only records it on its first interrupt.
Value gpioInterruptHandler(void* frame, void* argument) {
    (void)frame;
    const Value index = static_cast<Value>(reinterpret_cast<uintptr_t>(argument));
    GpioPinWord& entry = gpioDevice.pinTable[index];
    const Value oldState = stateOf(entry);
    (void)getPinState(&entry);
    const Value newState = stateOf(entry);
    bool due = false;
    switch (typeOf(entry)) {
    case InterruptRising:
    case InterruptRisingFiltered:
        due = oldState == StateLow && newState == StateHigh;
        break;
    case InterruptFalling:
    case InterruptFallingFiltered:
        due = oldState == StateHigh && newState == StateLow;
        break;
    case InterruptAnyChange:
    case InterruptAnyChangeFiltered:
        due = true;
        break;
    default:  // the pin left its interrupt type: the level is recorded only
        break;
    }
    if (due) {
        (void)gpioFifo_Put(entry);
        INTERRUPT_IODeviceNotifyTask(&gpioDevice.vector);
    }
    return 0;
}

Error gpioReadRegister(IODeviceVector* vector, Value reg, Value* value) {
    (void)vector;
    const int32_t number = static_cast<int32_t>(reg);
    if (IsReadRegisterValid(number)) return Failure;
    if (number <= 0) return Success;
    if (number == 1) {
        GpioPinWord word = gpioDevice.selectedPin;
        if (!namesPin(word)) return Failure;
        const uint32_t old = cpu::maskInterrupts();
        (void)getPinType(&word);
        (void)getPinState(&word);
        cpu::restoreInterrupts(old);
        *value = word;
        return Success;
    }
    if (gpioFifo_Count() == 0) return Failure;
    GpioPinWord event = 0;
    if (gpioFifo_Get(&event) != 0) return Failure;
    *value = event;
    return Success;
}

Error gpioWriteRegister(IODeviceVector* vector, Value reg, Value value) {
    (void)vector;
    const int32_t number = static_cast<int32_t>(reg);
    if (IsWriteRegisterValid(number) || number <= 0) return Failure;
    GpioPinWord word = value;
    switch (number) {
    case 1:
        if (!configurable(word)) return Failure;
        (void)setupPin(&word);
        return Success;
    case 2:
        if (!namesPin(word)) return Failure;
        (void)setPinState(&word);
        return Success;
    default:
        gpioDevice.selectedPin = word;
        return Success;
    }
}

Error gpioCreate(IODeviceVector* vector) {
    (void)vector;
    GpioPinWord word = CreatePin;
    (void)setupPin(&word);
    return Success;
}

void gpioDeviceInit() {
    gpioFifo_Init();
    gpioDevice.vector.Create = gpioCreate;
    gpioDevice.vector.ReadRegister = gpioReadRegister;
    gpioDevice.vector.WriteRegister = gpioWriteRegister;
    gpioDevice.vector.Name = "GpioDev0";

    // No pin interrupt, and pending changes dropped.
    for (Value port = 0; port < Ports; ++port) {
        hw::write32(portBase[port] + pio::IDR, 0xFFFFFFFFu);
        (void)hw::read32(portBase[port] + pio::ISR);
    }
    GpioPinWord word = StartupPin;
    (void)setupPin(&word);

    const Error e = RegisterIODeviceVector(&gpioDevice.vector, "GpioDev0");
    if (e != Success) printf("Error %d Registering GpioDev0 IODeviceVector\n\r", int(e));
}

}  // extern "C"

RTOS_BSPUSERINIT(gpioDevice, gpioDeviceInit);
