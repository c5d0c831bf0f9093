// The whole start-up on the simulated board, and what the platform builds
// from the board's tables on the way.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bsp/board.h"
#include "bsp/bsp.h"
#include "kernel/startup.h"
#include "platform/host/boot.h"
#include "platform/host/flashfs.h"
#include "platform/host/kernel.h"
#include "platform/host/system.h"

extern "C" void ShutDownControllerInit();
extern "C" void nandflash_iodev_register();

namespace {

using host::System;

TEST(Boot, RunsToMainAndPrintsTheBanner) {
    System sys;
    host::BootResult r = sys.boot();
    ASSERT_TRUE(r.completed) << sys.console();
    EXPECT_FALSE(r.halted);
    EXPECT_NE(sys.console().find("BSP: AT91SAM9263-VEQORN @ 200 MHz\n"), std::string::npos) << sys.console();
    EXPECT_TRUE(sys.board().bus.guestErrors().empty());
}

TEST(Boot, BootModulesRunByNameAndDependency) {
    System sys;
    ASSERT_TRUE(sys.boot().completed);
    std::vector<std::string> order;
    for (const auto& m : host::boot::moduleRuns()) {
        EXPECT_TRUE(m.started) << m.name;
        EXPECT_EQ(m.result, 0) << m.name;
        order.push_back(m.name);
    }
    std::vector<std::string> expected = {"Resource Manager",  "WLFS2",
                                         "nand flash driver", "USB",
                                         "Ethernet PHY Poll", "System Resources",
                                         "SD Card",           "Socket Emulation",
                                         "Late KernelRange Clear"};
    EXPECT_EQ(order, expected);
}

// The start-up records of the drivers and of the platform, by name.
extern "C" const BspUserInitRecord __ghsentry_bspuserinit_nandflash, __ghsentry_bspuserinit_ShutDownControllerInit,
    __ghsentry_bspuserinit_DmxDevice, __ghsentry_bspuserinit_gpioDevice, __ghsentry_bspuserinit_CanDevice, __ghsentry_bspuserinit_cpuDevice,
    __ghsentry_bspuserinit_SDCard, __ghsentry_bspuserinit_WLFS2;

TEST(Boot, StartupRecordsRunInLinkOrder) {
    // The drivers' records in the image's link order: NAND flash device,
    // shutdown controller, DMX ports, pins, CAN, boot jumpers; then the
    // platform's SD card and flash file system, which read what the drivers
    // set up.
    const std::vector<std::pair<const BspUserInitRecord*, std::string>> known = {
        {&__ghsentry_bspuserinit_nandflash, "nandflash"},
        {&__ghsentry_bspuserinit_ShutDownControllerInit, "ShutDownControllerInit"},
        {&__ghsentry_bspuserinit_DmxDevice, "DmxDevice"},
        {&__ghsentry_bspuserinit_gpioDevice, "gpioDevice"},
        {&__ghsentry_bspuserinit_CanDevice, "CanDevice"},
        {&__ghsentry_bspuserinit_cpuDevice, "cpuDevice"},
        {&__ghsentry_bspuserinit_SDCard, "SDCard"},
        {&__ghsentry_bspuserinit_WLFS2, "WLFS2"},
    };
    std::vector<std::string> order, expected;
    for (const auto& k : known) expected.push_back(k.second);
    for (const BspUserInitRecord* r = host::boot::userInitFirst(); r != host::boot::userInitLast(); ++r)
        for (const auto& k : known)
            if (k.first == r) order.push_back(k.second);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(host::boot::userInitFirst()->init, &nandflash_iodev_register);
}

TEST(Boot, FlashFileSystemReadsTheRangesAtStartAndWhenItOpensItsInstance) {
    System sys;
    ASSERT_TRUE(sys.boot().completed);
    EXPECT_EQ(host::flashfs::rangeQueries(), 2);
    ASSERT_EQ(host::flashfs::instances().size(), 1u);
    const auto& inst = host::flashfs::instances()[0];
    EXPECT_TRUE(inst.valid);
    EXPECT_EQ(inst.firstBlock, 512u);
    EXPECT_EQ(inst.lastBlock, 2047u);
}

TEST(Boot, DevicesAndRegionsNeedThePassword) {
    System sys;
    ASSERT_TRUE(sys.boot().completed);
    EXPECT_TRUE(sys.procureRegion("__ghs_tcpip_buffers", sys.options().resourcePassword).has_value());
    EXPECT_FALSE(sys.procureRegion("__ghs_tcpip_buffers", "!systempasswordX").has_value());
    EXPECT_FALSE(sys.procureRegion("_nosuchregion", sys.options().resourcePassword).has_value());
}

TEST(Boot, PasswordIsASetting) {
    host::Options o;
    o.resourcePassword = "stage-2";
    System sys(o);
    ASSERT_TRUE(sys.boot().completed);
    EXPECT_TRUE(sys.procureRegion("_twibuf0", "stage-2").has_value());
    EXPECT_FALSE(sys.procureRegion("_twibuf0", "!systempassword").has_value());
}

class MemoryMap : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MemoryMap, RegionsArePlacedInSdramByName) {
    host::Options o;
    o.board.sdramMB = GetParam();
    System sys(o);
    ASSERT_TRUE(sys.boot().completed);
    Value count = 0, kernel = 99;
    MemoryMapEntry* map = BSP_GetMemoryMap(&count, &kernel);
    ASSERT_GT(count, kernel);
    EXPECT_EQ(map[kernel].first, 0x20000000u);
    EXPECT_EQ(map[kernel].last, 0x20000000u + GetParam() * 1024 * 1024 - 1);
    const MemoryMapEntry* tcpip = nullptr;
    for (Value i = 0; i < count; ++i) {
        if (!map[i].name) continue;
        EXPECT_GE(map[i].first, 0x20000000u) << map[i].name;
        EXPECT_LE(map[i].last, map[kernel].last) << map[i].name;
        if (std::string(map[i].name) == "__ghs_tcpip_buffers") tcpip = &map[i];
    }
    ASSERT_NE(tcpip, nullptr);
    EXPECT_EQ(tcpip->first % 4096, 0u);
    EXPECT_EQ(tcpip->last - tcpip->first + 1, 0xC000u);
    EXPECT_EQ(tcpip->attributes, 0x407u);
    // Named regions do not overlap.
    for (Value i = 0; i < count; ++i) {
        for (Value j = i + 1; j < count; ++j) {
            if (map[i].name && map[j].name) {
                EXPECT_TRUE(map[i].last < map[j].first || map[j].last < map[i].first)
                    << map[i].name << " and " << map[j].name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sdram, MemoryMap, ::testing::Values(32u, 64u));

struct ClockCase {
    uint32_t crystal, mula, diva, css, pres, mdiv;
    Value processor, master;
};
void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << "crystal " << c.crystal << " Hz, PLLA x" << c.mula << " /" << c.diva << ", CSS " << c.css
        << ", PRES " << c.pres << ", MDIV " << c.mdiv;
}

class Clocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clocks, WorkedOutFromTheClockGeneratorAsFound) {
    const ClockCase& c = GetParam();
    host::Options o;
    o.board.crystalHz = c.crystal;
    o.board.pllaMula = c.mula;
    o.board.pllaDiva = c.diva;
    o.board.mckrCss = c.css;
    o.board.mckrPres = c.pres;
    o.board.mckrMdiv = c.mdiv;
    System sys(o);
    EXPECT_EQ(GetMasterClock(), 0u);
    ASSERT_TRUE(sys.runStartupCode([] { CalculatePLLSettings(); }));
    EXPECT_EQ(GetProcessorClock(), c.processor);
    EXPECT_EQ(GetMasterClock(), c.master);
}

// MAINF counts 16 slow-clock periods, so the main clock is known to 2048 Hz.
INSTANTIATE_TEST_SUITE_P(
    Boards, Clocks,
    ::testing::Values(ClockCase{16367667, 109, 9, 2, 0, 1, 200048640, 100024320},  // the board's default
                      ClockCase{14592000, 874, 64, 2, 0, 1, 199500000, 99750000},
                      ClockCase{16367667, 109, 9, 2, 1, 1, 100024320, 50012160},  // PRES /2
                      ClockCase{16367667, 109, 9, 1, 0, 0, 0, 16367616}));        // main clock: no PLL

TEST(Boot, HaltsWhenTheTimerCannotStart) {
    host::Options o;
    o.faults.initializeTimer = Failure;
    System sys(o);
    host::BootResult r = sys.boot();
    EXPECT_TRUE(r.halted);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(sys.panicLine(), 722);
}

}  // namespace
