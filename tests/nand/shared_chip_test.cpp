// "NfIodev0" and the flash file system on one chip: the NAND layer's
// chip-select lock keeps them apart, also while the device leaves an access
// open (end 0), and the file system survives what the device does to the
// block it shares with it (block 512, the last of the device's window).
#include <gtest/gtest.h>

#include <functional>

#include "kernel/5074-kernel/src/nandflash_iodev.h"
#include "nand/nand_rig.h"
#include "platform/host/flashfs.h"
#include "platform/host/nand.h"

namespace {

using namespace nandflash;
using host::flashfs::Mount;
using nandtest::Kind;
using nandtest::Page;
using nandtest::pageOf;
using nandtest::Rig;

constexpr Value FileSystemBlock = 512;

// What the chip did for whom: the device works in block 10, the file system
// in block 512.
std::vector<Value> blocksInOrder(Rig& rig) {
    std::vector<Value> blocks;
    for (const auto& op : rig.chip().operations()) blocks.push_back(op.block);
    rig.chip().clearOperations();
    return blocks;
}

TEST(SharedChip, AReadLeftOpenHoldsTheFileSystemOffUntilItEnds) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    ASSERT_EQ(host::flashfs::lastMount(), Mount::Formatted);
    Page p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(0x80 + i);
    rig.chip().setPage(10, 4, p);
    rig.address(10, 4, 0, 8, 1, 0);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    EXPECT_EQ(rig.sys.nand().holder(), &nandFlashDevice.chip);

    const int mounts = host::flashfs::mounts();
    host::flashfs::requestMount();
    rig.sys.runFor(sim::ms(5));
    EXPECT_EQ(host::flashfs::mounts(), mounts);
    EXPECT_EQ(rig.sys.nand().lockWaits(), 1u);

    // The continuation reads on in the page the device opened, not in the
    // file system's.
    rig.address(10, 4, 8, 8, 0, 1);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.page()[i], p[8 + i]) << i;
    rig.sys.runFor(sim::ms(1));
    EXPECT_EQ(host::flashfs::mounts(), mounts + 1);
    EXPECT_EQ(host::flashfs::lastMount(), Mount::Mounted);
    EXPECT_EQ(rig.sys.nand().holder(), nullptr);
    // One read for the device, then the file system's spare reads and header.
    EXPECT_EQ(blocksInOrder(rig), (std::vector<Value>{10, 512, 512, 512}));
}

TEST(SharedChip, AProgramLeftOpenIsConfirmedBeforeTheFileSystemGetsTheChip) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(bytes, bytes + 4, rig.page());
    rig.address(10, 2, 0, 4, 1, 0);
    ASSERT_EQ(rig.run(CmdProgramPage, ProgramGuard), Success);
    host::flashfs::requestMount();
    rig.sys.runFor(sim::ms(5));
    // Nothing is programmed yet: the program waits for its confirm.
    EXPECT_EQ(rig.chip().page(10, 2), pageOf({}));
    EXPECT_EQ(rig.takeOperations(), std::vector<Kind>{});
    std::copy(bytes + 4, bytes + 8, rig.page());
    rig.address(10, 2, 4, 4, 0, 1);
    ASSERT_EQ(rig.run(CmdProgramPage, ProgramGuard), Success);
    rig.sys.runFor(sim::ms(1));
    EXPECT_EQ(rig.chip().page(10, 2), pageOf({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(host::flashfs::lastMount(), Mount::Mounted);
    EXPECT_EQ(blocksInOrder(rig), (std::vector<Value>{10, 512, 512, 512}));
}

// While the file system holds the chip, the device's command waits for it.
TEST(SharedChip, TheDeviceWaitsForTheFileSystemCommandByCommand) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.chip().timing.read = sim::ms(1);  // a slow chip: the file system's mount takes 3 ms
    host::flashfs::requestMount();
    rig.sys.runFor(sim::us(100));
    ASSERT_EQ(rig.sys.nand().holder(), &host::flashfs::chip());
    rig.address(10, 0, 0, 4);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    EXPECT_EQ(rig.sys.nand().lockWaits(), 1u);
    EXPECT_EQ(blocksInOrder(rig), (std::vector<Value>{512, 512, 512, 10}));
}

struct EndingCase {
    const char* name;
    Value command, guard;
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndsTheOpenRead : public ::testing::TestWithParam<EndingCase> {};

// An erase or a bad-block test ends the read the device left open, also of a
// block beyond the chip (upgrade build; the full build keeps block 10 when
// register 0 refuses 5000): the file system is not locked out.
TEST_P(EndsTheOpenRead, AlsoForABlockBeyondTheChip) {
    const EndingCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.address(10, 4, 0, 8, 1, 0);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    ASSERT_EQ(rig.sys.nand().holder(), &nandFlashDevice.chip);
    (void)rig.write(RegBlock, 5000);
    ASSERT_EQ(rig.run(c.command, c.guard), Success);
    EXPECT_EQ(rig.sys.nand().holder(), nullptr);
    const int mounts = host::flashfs::mounts();
    host::flashfs::requestMount();
    rig.sys.runFor(sim::ms(5));
    EXPECT_EQ(host::flashfs::mounts(), mounts + 1);
    EXPECT_EQ(host::flashfs::lastMount(), Mount::Mounted);
    EXPECT_EQ(rig.sys.nand().lockWaits(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, EndsTheOpenRead,
                         ::testing::Values(EndingCase{"erase", CmdEraseBlock, EraseGuard},
                                           EndingCase{"bad_block_test", CmdBadBlockTest, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    std::function<void(Rig&)> damage;  // through the device
    Mount after;
    const char* console;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class FirstBlock : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FirstBlock, FileSystemSurvivesWhatTheDeviceDoesToIt) {
    const DamageCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.booted);
    ASSERT_EQ(rig.write(RegBlock, FileSystemBlock), Success);  // the window's last block
    c.damage(rig);
    host::flashfs::requestMount();
    rig.sys.runFor(sim::ms(5));
    EXPECT_EQ(host::flashfs::lastMount(), c.after) << host::flashfs::toString(host::flashfs::lastMount());
    EXPECT_NE(rig.sys.console().find(c.console), std::string::npos) << rig.sys.console();
    EXPECT_FALSE(rig.sys.halted());
    EXPECT_TRUE(rig.sys.board().bus.guestErrors().empty());
    // The device goes on working.
    rig.address(20, 0, 0, 4);
    EXPECT_EQ(rig.run(CmdReadPage), Success);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstBlock,
    ::testing::Values(
        DamageCase{"nothing", [](Rig&) {}, Mount::Mounted, "WLFS2: instance 0 mounted"},
        DamageCase{"erased",
                   [](Rig& r) { ASSERT_EQ(r.run(CmdEraseBlock, EraseGuard), Success); },
                   Mount::Formatted, "WLFS2: instance 0: formatted, header in block 512\nWLFS2: instance 0: formatted"},
        // The header bytes erased, a later page of the block programmed: the
        // format erases the block before it writes the header page.
        DamageCase{"later_page_programmed",
                   [](Rig& r) {
                       ASSERT_EQ(r.run(CmdEraseBlock, EraseGuard), Success);
                       r.address(FileSystemBlock, 3, 0, 4);
                       std::fill(r.page(), r.page() + 4, 0x00);
                       ASSERT_EQ(r.run(CmdProgramPage, ProgramGuard), Success);
                   },
                   Mount::Formatted, "WLFS2: instance 0: formatted, header in block 512\nWLFS2: instance 0: formatted"},
        DamageCase{"header_overwritten",
                   [](Rig& r) {
                       r.address(FileSystemBlock, 0, 0, 4);
                       std::fill(r.page(), r.page() + 4, 0x00);
                       ASSERT_EQ(r.run(CmdProgramPage, ProgramGuard), Success);
                   },
                   Mount::Corrupt, "WLFS2: instance 0: first block 512 is corrupt, not mounted"},
        DamageCase{"marked_bad",
                   [](Rig& r) { ASSERT_EQ(r.run(CmdMarkBad, MarkBadGuard), Success); },
                   Mount::BadBlock, "WLFS2: instance 0: first block 512 is bad, not mounted"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
