// The pin device's register interface as the application drives it, with pin
// changes from outside interleaved, also inside register calls. One board is
// booted for the whole run (a boot per input costs too much under the
// sanitizers); each input runs operations of 6 bytes: an operation byte, a
// register selector and a 32-bit value, then lets go of the pins it drove and
// empties the event queue. The device must keep its table and its event queue
// sound whatever the words say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "kernel/5074-kernel/src/at91sam9263_gpio.h"
#include "platform/host/system.h"

namespace {

constexpr Value Registers[] = {0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2, 3, 4, 5, 0x7FFFFFFF, 0x80000000, 1, 2, 3, 1, 2, 1};
constexpr size_t RegisterChoices = sizeof(Registers) / sizeof(Registers[0]);

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::vector<sim::Pin> driven;  // by the current input

// A party outside the chip drives a pin or lets go of it.
void pinChange(host::System& sys, uint32_t v) {
    const sim::Pin p{static_cast<uint8_t>(v % 5), static_cast<uint8_t>((v >> 3) % 32)};
    if ((v >> 9) & 1) {
        sys.board().pins.release(p);
    } else {
        sys.board().pins.drive(p, (v >> 8) & 1);
        driven.push_back(p);
    }
}

host::System& board() {
    static host::System* sys = [] {
        auto* s = new host::System;
        if (!s->boot().completed) __builtin_trap();
        return s;
    }();
    return *sys;
}

void checkDevice() {
    const GpioDevice& d = gpioDevice;
    check(d.fifo.rd < gpio::FifoSlots && d.fifo.wr < gpio::FifoSlots);
    for (Value i = 0; i < gpio::PinCount; ++i) {
        const GpioPinWord e = d.pinTable[i];
        check((e >> 14) == 0);
        // A configured entry names its own pin.
        if (gpio::typeOf(e) != 0 || (e & 0xFF) != 0) check(gpio::portOf(e) * 32 + gpio::pinOf(e) == i);
    }
}

void checkEvent(GpioPinWord e) {
    check((e >> 14) == 0);
    const Value port = gpio::portOf(e), type = gpio::typeOf(e), state = gpio::stateOf(e);
    check(port == 0 || port == 1 || port == 3);  // ports with a pin interrupt
    check(type >= 2 && type <= 7);
    check(state == gpio::StateHigh || state == gpio::StateLow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::System& sys = board();
    std::optional<host::Device> dev = sys.procureDevice("GpioDev0", sys.options().resourcePassword);
    check(dev.has_value());
    const size_t guestErrors = sys.board().bus.guestErrors().size();

    for (size_t at = 0; at + 6 <= size; at += 6) {
        const uint8_t op = data[at];
        const Value reg = Registers[data[at + 1] % RegisterChoices];
        uint32_t v;
        std::memcpy(&v, data + at + 2, 4);
        const int32_t number = static_cast<int32_t>(reg);
        switch (op % 5) {
        case 0: {
            const Error e = dev->writeRegister(reg, v);
            if (number <= 0 || number >= 4) check(e == Failure);
            if (number == 3) check(e == Success);
            if (gpio::portOf(v) >= 5 && (number == 1 || number == 2)) check(e == Failure);
            break;
        }
        case 1: {
            Value out = 0xA5A5A5A5;
            const Error e = dev->readRegister(reg, &out);
            if (number <= 0) check(e == Success && out == 0xA5A5A5A5);
            if (number >= 3) check(e == Failure && out == 0xA5A5A5A5);
            if (number == 2 && e == Success) checkEvent(out);
            if (e != Success) check(out == 0xA5A5A5A5);
            break;
        }
        case 2:
            pinChange(sys, v);
            sys.deliverInterrupts();
            break;
        case 3:
            sys.runFor(sim::us(v % 2000));
            break;
        case 4:
            // A pin change at one of the call's register accesses.
            sys.injectAfterAccesses(1 + data[at + 1] % 8, [&sys, v] { pinChange(sys, v >> 10); });
            (void)dev->writeRegister(1 + (op >> 3) % 2, v);
            break;
        }
        checkDevice();
    }
    check(!sys.halted());
    check(sys.board().bus.guestErrors().size() == guestErrors);
    for (sim::Pin p : driven) sys.board().pins.release(p);
    driven.clear();
    sys.deliverInterrupts();
    Value event = 0;
    while (dev->readRegister(2, &event) == Success) checkEvent(event);
    return 0;
}
