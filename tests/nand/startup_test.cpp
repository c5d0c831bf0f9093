// How "NfIodev0" comes up: its start-up record and boot module, the task's
// failures (busy stays 1, every command refused, the boot goes on), and the
// boot module's start when the flash file system fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "kernel/5074-kernel/src/nandflash_iodev.h"
#include "nand/nand_rig.h"
#include "platform/host/boot.h"
#include "platform/host/flashfs.h"
#include "platform/host/kernel.h"

namespace {

using namespace nandflash;
using nandtest::Rig;

const host::boot::ModuleRun* moduleRun(const std::string& name) {
    for (const auto& m : host::boot::moduleRuns())
        if (m.name == name) return &m;
    return nullptr;
}

int moduleIndex(const std::string& name) {
    const auto& runs = host::boot::moduleRuns();
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].name == name) return int(i);
    return -1;
}

host::TaskObject* task(host::System& sys, const std::string& name) {
    for (host::TaskObject* t : sys.kernel().tasks())
        if (t->name == name) return t;
    return nullptr;
}

TEST(NandStartup, RecordRegistersTheDeviceAndTheModuleStartsTheTaskAfterItsDependencies) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.sys.console();
    ASSERT_TRUE(rig.dev.has_value());
    EXPECT_EQ(host::boot::userInitFirst()->init, &nandflash_iodev_register);
    const host::boot::ModuleRun* m = moduleRun("nand flash driver");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->started);
    EXPECT_EQ(m->result, 0);
    EXPECT_GT(moduleIndex("nand flash driver"), moduleIndex("Resource Manager"));
    EXPECT_GT(moduleIndex("nand flash driver"), moduleIndex("WLFS2"));
    EXPECT_EQ(nandflash_iodev_started, 1u);
    host::TaskObject* t = task(rig.sys, "nand_task");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->priority, 10u);
    EXPECT_EQ(t->state, host::TaskState::Blocked);  // on its semaphore, idle
    EXPECT_EQ(rig.read(ReadBusy), 0u);
}

// A first block the file system cannot mount fails its boot module; the
// missing-dependency handler still lets the device start.
TEST(NandStartup, StartsWhenTheFileSystemFailsAndTheCorruptBlockIsReported) {
    Rig rig({}, [](host::System& s) { s.board().nand->setPage(512, 0, nandtest::pageOf({0x12, 0x34})); });
    ASSERT_TRUE(rig.booted) << rig.sys.console();
    ASSERT_NE(moduleRun("WLFS2"), nullptr);
    EXPECT_NE(moduleRun("WLFS2")->result, 0);
    EXPECT_EQ(host::flashfs::lastMount(), host::flashfs::Mount::Corrupt);
    EXPECT_NE(rig.sys.console().find("WLFS2: instance 0: first block 512 is corrupt"), std::string::npos);
    const host::boot::ModuleRun* m = moduleRun("nand flash driver");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->started);
    EXPECT_EQ(rig.read(ReadBusy), 0u);
    ASSERT_EQ(rig.write(RegBlock, 512), Success);
    ASSERT_EQ(rig.run(CmdBadBlockTest), Success);
    EXPECT_EQ(rig.read(ReadBadBlockResult), 0u);
}

// A wait on the semaphore that fails (here: the semaphore closed under the
// task) must not run the last command again and again.
TEST(NandStartup, AFailedWaitStopsTheDeviceInsteadOfRepeatingTheLastCommand) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.address(10, 0, 0, 16);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    rig.takeOperations();
    Close(nandFlashDevice.semaphore);
    rig.sys.runFor(sim::ms(5));
    EXPECT_EQ(rig.takeOperations(), std::vector<nandtest::Kind>{});
    EXPECT_EQ(rig.read(ReadBusy), 1u);
    EXPECT_EQ(rig.write(RegCommand, CmdReadPage), Failure);
    EXPECT_EQ(task(rig.sys, "nand_task")->state, host::TaskState::Dead);
}

struct FailureCase {
    const char* name;
    std::function<void(host::Options&)> platform;
    std::function<void(host::System&)> board;
    bool taskExists;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TaskFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TaskFailure, LeavesTheDeviceBusyRefusingEveryCommandAndTheBootGoesOn) {
    const FailureCase& c = GetParam();
    host::Options o;
    if (c.platform) c.platform(o);
    Rig rig(o, c.board);
    ASSERT_TRUE(rig.booted) << rig.sys.console();
    ASSERT_TRUE(rig.dev.has_value());
    const host::boot::ModuleRun* m = moduleRun("nand flash driver");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->result, 0);
    rig.sys.runFor(sim::ms(50));
    EXPECT_EQ(rig.read(ReadBusy), 1u);
    rig.address(10, 0, 0, 16);
    for (Value command : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) {
        ASSERT_EQ(rig.write(RegGuard, command == 1 ? ProgramGuard : EraseGuard), Success);
        EXPECT_EQ(rig.write(RegCommand, command), Failure) << command;
    }
    rig.sys.runFor(sim::ms(10));
    EXPECT_EQ(rig.read(ReadCommand), CmdNone);
    EXPECT_EQ(rig.takeOperations(), std::vector<nandtest::Kind>{});
    host::TaskObject* t = task(rig.sys, "nand_task");
    EXPECT_EQ(t != nullptr, c.taskExists);
    if (t) {
        EXPECT_EQ(t->state, host::TaskState::Dead);
    }
    EXPECT_EQ(rig.sys.console().find("NfIodev0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskFailure,
    ::testing::Values(
        FailureCase{"task_creation", [](host::Options& o) { o.faults.createTask = Failure; }, {}, false},
        FailureCase{"task_identification", [](host::Options& o) { o.faults.taskIdentification = Failure; }, {},
                    true},
        FailureCase{"semaphore", [](host::Options& o) { o.faults.createSemaphore = Failure; }, {}, true},
        // The layer cannot bind a chip that does not identify: the slots stay
        // empty, so the device stays busy as when its task cannot start.
        FailureCase{"chip_does_not_identify", {}, [](host::System& s) { s.board().nand->device = 0x00; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
