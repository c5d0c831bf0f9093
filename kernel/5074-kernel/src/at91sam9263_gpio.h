// The pin device "GpioDev0": the pin word that crosses to the application,
// the device record, and its routines.
#pragma once
#include "kernel/iodevice.h"
#include "kernel/types.h"

// One pin, or one pin and what to do with it, or one event:
//   bits 0-2 port (0 PIOA .. 4 PIOE), bits 3-7 pin, bits 8-11 type,
//   bits 12-13 state (0 none, 1 high, 2 low, 3 toggle in writes),
//   bits 14-31 not used by the device (0 in table entries and events).
typedef uint32_t GpioPinWord;

namespace gpio {

constexpr Value Ports = 5, PinsPerPort = 32, PinCount = Ports * PinsPerPort, FifoSlots = 32;

constexpr Value PortShift = 0, PortMask = 0x7;
constexpr Value PinShift = 3, PinMask = 0x1F;
constexpr Value TypeShift = 8, TypeMask = 0xF;
constexpr Value StateShift = 12, StateMask = 0x3;

enum PinType : Value {
    Input = 0,
    InputPullUp = 1,
    InterruptRising = 2,
    InterruptRisingFiltered = 3,
    InterruptFalling = 4,
    InterruptFallingFiltered = 5,
    InterruptAnyChange = 6,
    InterruptAnyChangeFiltered = 7,
    Output = 8,
    PeripheralLine = 9,
    PioLineKeepDirection = 10,
    PioLinePullUpKeepDirection = 11,
};

enum PinState : Value { StateNone = 0, StateHigh = 1, StateLow = 2, StateToggle = 3 };

constexpr Value portOf(GpioPinWord w) { return (w >> PortShift) & PortMask; }
constexpr Value pinOf(GpioPinWord w) { return (w >> PinShift) & PinMask; }
constexpr Value typeOf(GpioPinWord w) { return (w >> TypeShift) & TypeMask; }
constexpr Value stateOf(GpioPinWord w) { return (w >> StateShift) & StateMask; }

constexpr GpioPinWord withType(GpioPinWord w, Value type) {
    return (w & ~(TypeMask << TypeShift)) | ((type & TypeMask) << TypeShift);
}
constexpr GpioPinWord withState(GpioPinWord w, Value state) {
    return (w & ~(StateMask << StateShift)) | ((state & StateMask) << StateShift);
}
constexpr GpioPinWord pinWord(Value port, Value pin, Value type = 0, Value state = 0) {
    return ((port & PortMask) << PortShift) | ((pin & PinMask) << PinShift) | ((type & TypeMask) << TypeShift) |
           ((state & StateMask) << StateShift);
}

}  // namespace gpio

// The event queue. Only the pin interrupt puts (and writes wr and overflows);
// only register-2 reads get (and write rd). Each index is stored once per
// operation, already wrapped, after its slot has been written or read, so the
// two sides need no lock. Empty when rd == wr; at most FifoSlots - 1 events.
struct GpioFifo {
    GpioPinWord* buf;
    volatile Value rd;
    volatile Value wr;
    volatile Value overflows;
};

struct GpioDevice {
    IODeviceVector vector;  // first: the record and its vector share one address
    GpioPinWord pinTable[gpio::PinCount];  // at port * 32 + pin
    GpioPinWord fifoBuf[gpio::FifoSlots];
    GpioFifo fifo;
    GpioPinWord selectedPin;  // the pin register 1 reads
};

extern "C" {
// The device's one record, zero at start.
extern GpioDevice gpioDevice;

void gpioDeviceInit();
Error gpioCreate(IODeviceVector* vector);
Error gpioReadRegister(IODeviceVector* vector, Value reg, Value* value);
Error gpioWriteRegister(IODeviceVector* vector, Value reg, Value value);
Value gpioInterruptHandler(void* frame, void* argument);
}
