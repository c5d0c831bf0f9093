#include "images/board_report.h"

#include <cstdio>

#include "bsp/board.h"

namespace runner {

void printBoardReport(host::System& system) {
    // Register 1 of "CpuDev": the jumper bits its start-up record found.
    auto cpu = system.procureDevice("CpuDev", system.options().resourcePassword);
    Value jumpers = 0;
    if (cpu && cpu->readRegister(1, &jumpers) == Success)
        std::printf("CpuDev boot jumpers: 0x%08X (PB12-PB13 %s, PB14-PB18 %s)\n", unsigned(jumpers),
                    (jumpers & 1) ? "fitted" : "open", (jumpers & 2) ? "fitted" : "open");
    else
        std::printf("CpuDev boot jumpers: the device cannot be read\n");
    // The bank-size query the memory map was built from.
    Value kb = 0;
    Error e = Failure;
    system.runStartupCode([&] { e = BSP_GetMemoryBankSize(0, 0, &kb); });
    if (e == Success)
        std::printf("SDRAM: %u MB\n", unsigned(kb / 1024));
    else
        std::printf("SDRAM: the bank-size query failed\n");
}

}  // namespace runner
