// "GpioDev0" as the application drives it (every register number, pin words
// with any port, pin, type and state fields), with parties outside the chip
// driving and releasing pins, toggling them faster than the application
// reads its events (the event FIFO overflows), also inside register calls,
// and status reads of any kind and length (the device keeps no status: what
// it answers is the kernel's, and nothing may be written past the length).
// Each input runs on a freshly booted board; the device's table, its FIFO and
// the whole board are checked after every operation, and every event read is
// a documented one.
#include <cstdint>

#include "fuzz/support/board.h"
#include "kernel/5074-kernel/src/at91sam9263_gpio.h"

namespace {

using fuzz::check;

sim::Pin pinFrom(fuzz::Input& in) { return {uint8_t(in.u8() % 5), uint8_t(in.u8() % 32)}; }

GpioPinWord pinWordFrom(fuzz::Input& in) {
    const Value port = in.u8() % 8, pin = in.u8() % 32, type = in.u8() % 16, state = in.u8() % 4;
    return gpio::pinWord(port, pin, type, state);
}

void checkEvent(GpioPinWord e) {
    check((e >> 14) == 0, "GPIO event: unused bits");
    const Value port = gpio::portOf(e), type = gpio::typeOf(e), state = gpio::stateOf(e);
    check(port == 0 || port == 1 || port == 3, "GPIO event: a port without pin interrupts");
    check(type >= 2 && type <= 7, "GPIO event: not an interrupt type");
    check(state == gpio::StateHigh || state == gpio::StateLow, "GPIO event: state");
}

void writeChecked(host::Device& dev, Value reg, Value v) {
    const int32_t number = static_cast<int32_t>(reg);
    const Error e = dev.writeRegister(reg, v);
    if (number <= 0 || number >= 4) check(e == Failure, "GPIO: a write of a register it lacks answered Success");
    if (number == 3) check(e == Success, "GPIO: register 3 write refused");
    if (gpio::portOf(v) >= 5 && (number == 1 || number == 2)) check(e == Failure, "GPIO: port 5 to 7 accepted");
}

void readChecked(host::Device& dev, Value reg) {
    const int32_t number = static_cast<int32_t>(reg);
    Value out = 0xA5A5A5A5;
    const Error e = dev.readRegister(reg, &out);
    if (number <= 0) check(e == Success && out == 0xA5A5A5A5, "GPIO: register 0 or below");
    if (number >= 3) check(e == Failure, "GPIO: a read of a register it lacks answered Success");
    if (number == 2 && e == Success) checkEvent(out);
    if (e != Success) check(out == 0xA5A5A5A5, "GPIO: a failed read stored a value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    host::System& sys = board.sys();
    sim::Pins& pins = board.hw().pins;
    host::Device dev = board.device("GpioDev0");
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        switch (in.u8() % 10) {
        case 0: {
            const Value reg = fuzz::registerNumber(in, 4);
            writeChecked(dev, reg, fuzz::word(in));
            break;
        }
        case 1:
            writeChecked(dev, 1, pinWordFrom(in));
            break;
        case 2:
            writeChecked(dev, 2, pinWordFrom(in));
            break;
        case 3: {  // a party toggles a pin, unread
            const sim::Pin p = pinFrom(in);
            const unsigned n = in.range(1, 200);
            const sim::Time gap = sim::us(1 + in.u8());
            bool level = !pins.level(p);
            for (unsigned i = 0; i < n; ++i, level = !level) {
                pins.drive(p, level);
                sys.runFor(gap);
            }
            break;
        }
        case 4: {  // the application empties its events
            Value event = 0;
            for (unsigned i = 0; i < gpio::FifoSlots && dev.readRegister(2, &event) == Success; ++i) checkEvent(event);
            break;
        }
        case 5:
            readChecked(dev, fuzz::registerNumber(in, 4));
            break;
        case 6: {  // a party drives a pin or lets go of it
            const sim::Pin p = pinFrom(in);
            const uint8_t how = in.u8();
            if (how & 2)
                pins.release(p);
            else
                pins.drive(p, how & 1);
            sys.deliverInterrupts();
            break;
        }
        case 7:
            sys.runFor(sim::us(in.u16()));
            break;
        case 9: {
            uint8_t record[32];
            const Value kind = fuzz::statusKind(in, 2), length = fuzz::statusLength(in);
            fuzz::readStatusGuarded(dev, kind, length, record);
            break;
        }
        default: {  // a pin change at one of the next register accesses of a call
            const sim::Pin p = pinFrom(in);
            const bool level = in.flag();
            sys.injectAfterAccesses(1 + in.u8() % 8, [&pins, p, level] { pins.drive(p, level); });
            writeChecked(dev, 1 + in.u8() % 2, pinWordFrom(in));
            break;
        }
        }
        board.checkAll();
    }
    Value event = 0;
    for (unsigned i = 0; i < gpio::FifoSlots && dev.readRegister(2, &event) == Success; ++i) checkEvent(event);
    board.checkAll();
    return 0;
}
