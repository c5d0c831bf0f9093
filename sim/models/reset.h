// What the reset and shutdown controllers tell the board.
#pragma once
#include <cstdint>

#include "sim/clock.h"

namespace sim {

enum class ResetCause : uint8_t {
    Software,  // a keyed RSTC_CR command
    Watchdog,  // the watchdog underflowed (or was restarted too early) with WDRSTEN
    User,      // the NRST pin went low with URSTEN set
};

struct ResetRequest {
    Time time;
    ResetCause cause;
    bool processor;   // PROCRST: the processor (and the kernel) restart
    bool peripheral;  // PERRST: the on-chip peripherals reset
    bool external;    // EXTRST: the NRST line is driven low for the external reset length
};

struct ShutdownRequest {
    Time time;
};

const char* toString(ResetCause cause);

}  // namespace sim
