#include "platform/host/boot.h"

#include <cstdio>
#include <cstring>

#include "bsp/board.h"
#include "bsp/bsp.h"
#include "kernel/kernel.h"
#include "platform/host/bsp_services.h"
#include "platform/host/kernel.h"
#include "platform/host/system.h"

extern "C" {
extern const BspUserInitRecord __start_ghstable_bspuserinit[] __attribute__((weak));
extern const BspUserInitRecord __stop_ghstable_bspuserinit[] __attribute__((weak));
extern const BootModuleRecord __start_ghstable_boot_module[] __attribute__((weak));
extern const BootModuleRecord __stop_ghstable_boot_module[] __attribute__((weak));
extern ReservedMemoryRecord __start_ghstable_reservedmem[] __attribute__((weak));
extern ReservedMemoryRecord __stop_ghstable_reservedmem[] __attribute__((weak));
}

namespace host::boot {

const BspUserInitRecord* userInitFirst() { return __start_ghstable_bspuserinit; }
const BspUserInitRecord* userInitLast() { return __stop_ghstable_bspuserinit; }
const BootModuleRecord* bootModuleFirst() { return __start_ghstable_boot_module; }
const BootModuleRecord* bootModuleLast() { return __stop_ghstable_boot_module; }
ReservedMemoryRecord* reservedMemoryFirst() { return __start_ghstable_reservedmem; }
ReservedMemoryRecord* reservedMemoryLast() { return __stop_ghstable_reservedmem; }

namespace {

constexpr Value InitialTaskPriority = 200;
// The initial task must finish its boot modules within this much virtual time.
constexpr sim::Time BootTimeLimit = sim::seconds(60);

std::vector<ModuleRun>& runs() {
    static std::vector<ModuleRun> r;
    return r;
}

enum class ModuleState { NotRun, Running, Done, Failed };

struct ModuleTable {
    std::vector<const BootModuleRecord*> modules;
    std::vector<ModuleState> state;

    int find(const char* name) const {
        for (size_t i = 0; i < modules.size(); ++i)
            if (modules[i]->name && std::strcmp(modules[i]->name, name) == 0) return int(i);
        return -1;
    }

    // Runs a module after its dependencies; a dependency that is absent or has
    // failed goes to the module's missing-dependency handler, which lets the
    // module start anyway by returning 0.
    void run(size_t i) {
        if (state[i] != ModuleState::NotRun) return;
        state[i] = ModuleState::Running;
        const BootModuleRecord* m = modules[i];
        bool go = true;
        for (const char* const* d = m->dependencies; d && *d && go; ++d) {
            int j = find(*d);
            if (j >= 0) run(size_t(j));
            if (j < 0 || state[size_t(j)] != ModuleState::Done) go = m->missing && m->missing(*d) == 0;
        }
        if (!go) {
            state[i] = ModuleState::Failed;
            runs().push_back(ModuleRun{m->name ? m->name : "", false, -1});
            return;
        }
        int r = m->init ? m->init() : 0;
        state[i] = r == 0 ? ModuleState::Done : ModuleState::Failed;
        runs().push_back(ModuleRun{m->name ? m->name : "", true, r});
    }
};

void runBootModules() {
    // Static: a halt inside a module abandons this task's stack for good.
    static ModuleTable table;
    table.modules.clear();
    for (const BootModuleRecord* m = bootModuleFirst(); m != bootModuleLast(); ++m) table.modules.push_back(m);
    table.state.assign(table.modules.size(), ModuleState::NotRun);
    for (size_t i = 0; i < table.modules.size(); ++i) table.run(i);
}

void initialTask() {
    SetupBootTables(0);
    runBootModules();
    static char name[] = "kernel";
    static char* argv[] = {name, nullptr};
    fw_kernel_main(1, argv, nullptr);
    Exit(0);
}

}  // namespace

const std::vector<ModuleRun>& moduleRuns() { return runs(); }

void startUp(System& system) {
    runs().clear();
    BSP_Initialize();
    for (const BspUserInitRecord* r = userInitFirst(); r != userInitLast(); ++r)
        if (r->init) r->init();
    IndEtherInit();
    BSP_InitializeDevices();
    char banner[160];
    std::snprintf(banner, sizeof banner, "\nINTEGRITY 5.0.11 (host stand-in)\nBSP: %s\n", RTOS_TargetName());
    system.print(banner);
    bsp::startTickTimer();
    system.kernel().createDeviceObjects();
}

bool runInitialTask(System& system) {
    Kernel& k = system.kernel();
    TaskObject* initial = k.createTask("Initial", InitialTaskPriority, &initialTask, 0x4000);
    // Tasks run with interrupts enabled.
    system.setCpuMasked(false);
    k.runTask(initial);
    sim::Time deadline = system.now() + BootTimeLimit;
    k.waitFor(initial, deadline, [&] { return initial->state == TaskState::Dead || system.halted(); });
    if (initial->state != TaskState::Dead && !system.halted())
        system.print("boot: the initial task did not finish its boot modules\n");
    return initial->state == TaskState::Dead && !system.halted();
}

}  // namespace host::boot
