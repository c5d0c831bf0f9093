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

namespace host::flashfs {
namespace {
int queries = 0;
std::vector<Instance> found;

// Reads the board's ranges of kind 2 for one instance, in table order, and
// checks each against the chip.
Instance readInstance(Value number) {
    ++queries;
    Value count = 0;
    const FlashDeviceRange* ranges = User_GetFlashDeviceRanges(&count);
    Instance inst{number, 0, 0, false};
    bool any = false;
    for (Value i = 0; ranges && i < count; ++i) {
        const FlashDeviceRange& r = ranges[i];
        if (r.kind != FlashRangeKindFileSystem || r.instance != number) continue;
        Value last = r.lastBlock == FlashRangeLastBlockOfChip ? ChipBlocks - 1 : r.lastBlock;
        bool ok = r.firstBlock < ChipBlocks && last < ChipBlocks && last >= r.firstBlock;
        if (!any) inst.firstBlock = r.firstBlock;
        inst.lastBlock = last;
        inst.valid = (any ? inst.valid : true) && ok;
        any = true;
    }
    return inst;
}

// Counts the instances the table declares.
Value countInstances() {
    ++queries;
    Value count = 0;
    const FlashDeviceRange* ranges = User_GetFlashDeviceRanges(&count);
    Value instances = 0;
    for (Value i = 0; ranges && i < count; ++i)
        if (ranges[i].kind == FlashRangeKindFileSystem && ranges[i].instance + 1 > instances)
            instances = ranges[i].instance + 1;
    return instances;
}
}  // namespace

int rangeQueries() { return queries; }
const std::vector<Instance>& instances() { return found; }
void reset() {
    queries = 0;
    found.clear();
}
}  // namespace host::flashfs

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
    // Opens instance 0, which reads the ranges again.
    host::flashfs::Instance inst = host::flashfs::readInstance(0);
    host::flashfs::found.push_back(inst);
    char line[96];
    if (!inst.valid) {
        std::snprintf(line, sizeof line, "WLFS2: instance 0 has no usable range on the chip\n");
        System::current().print(line);
        return 1;
    }
    std::snprintf(line, sizeof line, "WLFS2: instance 0: blocks %u to %u\n", inst.firstBlock, inst.lastBlock);
    System::current().print(line);
    return 0;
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
