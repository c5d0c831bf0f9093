// A party outside the chip on one of the board's pins, for tests: it drives
// the pin high or low at a given virtual time, or pulses it. What the chip
// itself drives is board().pins.driven(pin); the wire's level pins.level(pin).
#pragma once
#include "platform/host/system.h"
#include "sim/models/pins.h"

namespace fixture {

// From `when` on (absolute virtual time) the party drives the pin strongly.
void driveAt(host::System& sys, sim::Pin pin, bool high, sim::Time when);
// From `start` the party drives `level` for `width`, then goes back to what
// it did before the pulse (driving the other level, or nothing).
void pulse(host::System& sys, sim::Pin pin, bool level, sim::Time start, sim::Time width);

}  // namespace fixture
