// Internals of the board-support package stand-in.
#pragma once
#include "kernel/types.h"

namespace host::bsp {

// The kernel's tick: the periodic interval timer's interrupt on the system
// controller's line, counted.
void startTickTimer();
uint64_t ticks();
constexpr Value TickHz = 1000;

}  // namespace host::bsp
