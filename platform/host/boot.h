// The kernel's start-up order on the host.
#pragma once
#include <string>
#include <vector>

#include "kernel/startup.h"

namespace host {
class System;
}

namespace host::boot {

// The start-up thread's part, interrupts masked, before any task exists:
// BSP_Initialize, the start-up records in link order, the Ethernet layer,
// BSP_InitializeDevices, the banner, the tick timer, the device objects.
void startUp(System& system);
// Creates the kernel's initial task (boot tables, boot modules by name and
// dependency, then the image's main) and waits until it has ended. True when
// main ended it.
bool runInitialTask(System& system);

// The linker-collected tables, in link order.
const BspUserInitRecord* userInitFirst();
const BspUserInitRecord* userInitLast();
const BootModuleRecord* bootModuleFirst();
const BootModuleRecord* bootModuleLast();
ReservedMemoryRecord* reservedMemoryFirst();
ReservedMemoryRecord* reservedMemoryLast();

// What ran, for tests: module names in the order they started, and whether each
// succeeded.
struct ModuleRun {
    std::string name;
    bool started;
    int result;
};
const std::vector<ModuleRun>& moduleRuns();

}  // namespace host::boot

extern "C" {
// The platform's Ethernet layer start (reads NetDevs).
void IndEtherInit();
// The image's main, as the host build names it.
int fw_kernel_main(int argc, char** argv, char** envp);
}
