// The platform's start-up records and boot modules. They link after the
// firmware, so their records follow the drivers' in the kernel's tables.
#include <cstdio>

#include "bsp/board.h"
#include "kernel/startup.h"
#include "platform/host/application.h"
#include "platform/host/flashfs.h"
#include "platform/host/kernel.h"
#include "platform/host/system.h"

using host::System;

namespace {

void sdCardStartup() {}

void flashFileSystemStartup() {
    host::flashfs::reset();
    host::flashfs::countInstances();
}

int resourceManagerInit() {
    System::current().application().setResourceManagerUp();
    return 0;
}

int flashFileSystemInit() {
    // Opens instance 0, which reads the ranges again, then mounts it on the
    // chip and starts the file system's task.
    host::flashfs::Instance inst = host::flashfs::openInstance(0);
    if (!inst.valid) return 1;
    bool mounted = host::flashfs::mountAtBoot();
    host::flashfs::startTask();
    return mounted ? 0 : 1;
}

int nothingToDo() { return 0; }
int startAnyway(const char*) { return 0; }

int systemResourcesInit() {
    System& s = System::current();
    for (IODeviceVector* v : s.kernel().vectors()) s.application().registerDevice(v->Name, v);
    Value count = 0;
    MemoryMapEntry* map = BSP_GetMemoryMap(&count, nullptr);
    for (Value i = 0; i < count; ++i)
        if (map[i].name) s.application().registerRegion(map[i]);
    return 0;
}

void lateKernelRangeClearTask() {
    // The free RAM above the early range is cleared here on the target; the
    // host's RAM starts cleared.
    Exit(0);
}

int lateKernelRangeClearInit() {
    Task t = nullptr;
    if (CreateANSICTask(__LateKernelRangeClearTaskPriority, lateKernelRangeClearTask, 0x1000,
                        "LateKernelRangeClearTask", &t) != Success)
        return 1;
    return RunTask(t);
}

const char* const noDependencies[] = {nullptr};
const char* const afterResourceManager[] = {"Resource Manager", nullptr};
const char* const afterFileSystem[] = {"Resource Manager", "WLFS2", nullptr};

}  // namespace

RTOS_BSPUSERINIT(SDCard, sdCardStartup);
RTOS_BSPUSERINIT(WLFS2, flashFileSystemStartup);

RTOS_BOOT_MODULE(ResourceManager, resourceManagerInit, startAnyway, "Resource Manager", noDependencies);
RTOS_BOOT_MODULE(WLFS2, flashFileSystemInit, startAnyway, "WLFS2", afterResourceManager);
RTOS_BOOT_MODULE(USB, nothingToDo, startAnyway, "USB", afterResourceManager);
RTOS_BOOT_MODULE(EthernetPoll, nothingToDo, startAnyway, "Ethernet PHY Poll", noDependencies);
RTOS_BOOT_MODULE(SystemResources, systemResourcesInit, startAnyway, "System Resources", afterResourceManager);
RTOS_BOOT_MODULE(SDCard, nothingToDo, startAnyway, "SD Card", afterFileSystem);
RTOS_BOOT_MODULE(SocketEmulation, nothingToDo, startAnyway, "Socket Emulation", afterResourceManager);
RTOS_BOOT_MODULE(LateKernelRangeClear, lateKernelRangeClearInit, startAnyway, "Late KernelRange Clear",
                 noDependencies);

extern "C" void IndEtherInit() {
    const NetDev& n = NetDevs[0];
    char line[160];
    std::snprintf(line, sizeof line,
                  "eth0: %02x:%02x:%02x:%02x:%02x:%02x address %u.%u.%u.%u netmask %u.%u.%u.%u\n",
                  n.hardwareAddress[0], n.hardwareAddress[1], n.hardwareAddress[2], n.hardwareAddress[3],
                  n.hardwareAddress[4], n.hardwareAddress[5], n.ipAddress >> 24, (n.ipAddress >> 16) & 255,
                  (n.ipAddress >> 8) & 255, n.ipAddress & 255, n.netmask >> 24, (n.netmask >> 16) & 255,
                  (n.netmask >> 8) & 255, n.netmask & 255);
    System::current().print(line);
}
