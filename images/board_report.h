// What the board's user looks for after the boot: the boot jumpers as "CpuDev"
// reports them to the application, and the SDRAM size the board found.
#pragma once
#include "platform/host/system.h"

namespace runner {

void printBoardReport(host::System& system);

}  // namespace runner
