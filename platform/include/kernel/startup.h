// Start-up registry records. The linker collects each kind into a section of its
// own, so the kernel walks them in the image's link order.
#pragma once
#include "kernel/types.h"

// A board-user initialiser: run once, in link order, before any task exists.
struct BspUserInitRecord {
    void (*init)();
};

// A boot module: run by name once the modules it depends on have run.
// init returns 0 for success; missing is called for a dependency that is absent
// or failed, and returning 0 from it lets the module start anyway.
struct BootModuleRecord {
    int (*init)();
    int (*missing)(const char* dependency);
    const char* name;
    const char* const* dependencies;  // null-terminated list of module names
};

// A region of kernel memory. first = 0 and last = size - 1 ask the platform to
// place it; once placed, first and last hold the assigned addresses.
struct ReservedMemoryRecord {
    Value attributes;
    Address first;
    Address last;
    Value fixed;
    Value startAlignMask;
    Value endAlignMask;
    const char* name;
};

#if RTOS_ILP32
static_assert(sizeof(BspUserInitRecord) == 4, "record layout");
static_assert(sizeof(BootModuleRecord) == 16, "record layout");
static_assert(sizeof(ReservedMemoryRecord) == 28, "record layout");
#endif

#define RTOS_SECTION_BSPUSERINIT "ghstable_bspuserinit"
#define RTOS_SECTION_BOOTMODULE "ghstable_boot_module"
#define RTOS_SECTION_RESERVEDMEM "ghstable_reservedmem"

// Defines the board-user initialiser record __ghsentry_bspuserinit_<tag>.
#define RTOS_BSPUSERINIT(tag, routine)                                                         \
    extern "C" __attribute__((used, section(RTOS_SECTION_BSPUSERINIT), aligned(4)))           \
    const BspUserInitRecord __ghsentry_bspuserinit_##tag = {routine}

// Defines the boot-module record __ghsentry_boot_module_<tag>.
#define RTOS_BOOT_MODULE(tag, initRoutine, missingRoutine, moduleName, dependencyList)        \
    extern "C" __attribute__((used, section(RTOS_SECTION_BOOTMODULE), aligned(4)))            \
    const BootModuleRecord __ghsentry_boot_module_##tag = {initRoutine, missingRoutine,       \
                                                           moduleName, dependencyList}

// Defines the reserved-memory record __ghsentry_reservedmem_<tag>; the platform
// writes the placed addresses into it.
// (Declared first, so the writable definition gets C linkage without an
// initialised extern.)
#define RTOS_RESERVED_MEMORY(tag, attr, size, align, regionName)                              \
    extern "C" ReservedMemoryRecord __ghsentry_reservedmem_##tag;                             \
    __attribute__((used, section(RTOS_SECTION_RESERVEDMEM), aligned(4)))                      \
    ReservedMemoryRecord __ghsentry_reservedmem_##tag = {attr, 0, (size) - 1, 0, align,       \
                                                         align, regionName}
