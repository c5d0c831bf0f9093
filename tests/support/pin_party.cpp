#include "support/pin_party.h"

#include <optional>

namespace fixture {

void driveAt(host::System& sys, sim::Pin pin, bool high, sim::Time when) {
    sim::Pins& pins = sys.board().pins;
    sys.board().clock.at(when, [&pins, pin, high] { pins.drive(pin, high); });
}

void pulse(host::System& sys, sim::Pin pin, bool level, sim::Time start, sim::Time width) {
    sim::Pins& pins = sys.board().pins;
    sim::Clock& clock = sys.board().clock;
    clock.at(start, [&pins, &clock, pin, level, width] {
        std::optional<bool> before = pins.externalDrive(pin);
        pins.drive(pin, level);
        clock.after(width, [&pins, pin, before] {
            if (before)
                pins.drive(pin, *before);
            else
                pins.release(pin);
        });
    });
}

}  // namespace fixture
