// The runner's CAN mode: plays a candump log onto the bus after the boot and
// uses "CanDev0" as the application does, printing every record it reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "images/candump.h"

#include "platform/host/system.h"

namespace runner {

struct CanRunOptions {
    std::string playPath;  // --can: the candump log to play; empty: no CAN run
    std::vector<CandumpFrame> frames;  // what it holds, read before the boot
    uint32_t rate = 1000000;  // --can-rate: bit/s, one of the device's four
    std::string logPath;      // --can-log: every frame on the bus, candump format, stamped
                              // from (1000000000.000000) at power-on
    bool rateGiven = false;
};

// Takes one of --can, --can-rate, --can-log with its value; false when arg is
// not one of them. A bad value sets *error.
bool parseCanOption(const std::string& arg, const char* value, CanRunOptions* options, std::string* error);
const char* canUsage();

// Plays the frames on the booted system; the runner's exit status (2 for a
// bus log that cannot be written).
int runCan(host::System& system, const CanRunOptions& options);

}  // namespace runner
