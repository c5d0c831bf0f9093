// "NfIodev0"'s commands as the application posts them: what reaches the chip,
// the guards and their clearing, the range check at command time (full
// build), the busy protocol and the mark-bad sequence.
#include <gtest/gtest.h>

#include <functional>

#include "kernel/5074-kernel/src/nandflash_iodev.h"
#include "nand/nand_rig.h"
#include "platform/host/nand.h"

namespace {

using namespace nandflash;
using nandtest::Kind;
using nandtest::Page;
using nandtest::pageOf;
using nandtest::Rig;
using nandtest::UpgradeBuild;

struct CommandCase {
    const char* name;
    std::function<void(Rig&)> setUp;  // address registers, written as the application would
    Value command;
    Value guard;
    std::vector<Kind> full;     // chip operations in the full build
    std::vector<Kind> upgrade;  // in the upgrade build
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

void at(Rig& r, Value block, Value page, Value column, Value length) {
    // Writes that a build refuses keep the old value, as for the application.
    const Value values[] = {block, page, column, length, 1, 1};
    for (Value reg = RegBlock; reg <= RegEndFlag; ++reg) (void)r.write(reg, values[reg]);
}
auto place(Value block, Value page, Value column, Value length) {
    return [=](Rig& r) { at(r, block, page, column, length); };
}
void nothing(Rig&) {}

class Command : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Command, ReachesTheChipOnlyWhenItsChecksPassAndAlwaysEndsIdle) {
    const CommandCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.booted);
    c.setUp(rig);
    ASSERT_EQ(rig.run(c.command, c.guard), Success);
    EXPECT_EQ(rig.takeOperations(), UpgradeBuild ? c.upgrade : c.full);
    EXPECT_EQ(rig.read(ReadBusy), 0u);
    EXPECT_EQ(rig.read(ReadCommand), c.command);
    EXPECT_TRUE(rig.sys.board().bus.guestErrors().empty()) << rig.sys.board().bus.guestErrors()[0].what;
}

const std::vector<Kind> None = {};
const std::vector<Kind> ReadOp = {Kind::Read};
const std::vector<Kind> SpareReads = {Kind::Read, Kind::Read};
const std::vector<Kind> TwoPrograms = {Kind::Program, Kind::Program};

INSTANTIATE_TEST_SUITE_P(
    Table, Command,
    ::testing::Values(
        CommandCase{"read_page", place(10, 3, 0, 16), CmdReadPage, 0, ReadOp, ReadOp},
        CommandCase{"read_whole_page_data", place(512, 63, 0, 2048), CmdReadPage, 0, ReadOp, ReadOp},
        // Block and page still -1: refused by the range check, or by the NAND
        // layer in the upgrade build.
        CommandCase{"read_before_the_address_is_written", nothing, CmdReadPage, 0, None, None},
        // 1 + 2048 passes the registers; the page data ends at 2048, the
        // page register (with the spare area) at 2112.
        CommandCase{"read_past_the_page_data", place(10, 0, 1, 2048), CmdReadPage, 0, None, ReadOp},
        CommandCase{"read_past_the_spare_area", place(10, 0, 2047, 2048), CmdReadPage, 0, None, None},
        CommandCase{"program_with_its_guard", place(10, 0, 0, 16), CmdProgramPage, ProgramGuard, {Kind::Program},
                    {Kind::Program}},
        CommandCase{"program_without_a_guard", place(10, 0, 0, 16), CmdProgramPage, 0, None, None},
        CommandCase{"program_with_the_erase_guard", place(10, 0, 0, 16), CmdProgramPage, EraseGuard, None, None},
        CommandCase{"erase_with_its_guard", place(10, 0, 0, 0), CmdEraseBlock, EraseGuard, {Kind::Erase},
                    {Kind::Erase}},
        CommandCase{"erase_with_the_mark_bad_guard", place(10, 0, 0, 0), CmdEraseBlock, MarkBadGuard, None, None},
        // Full build: the block register refuses 5000 and keeps -1.
        CommandCase{"erase_beyond_the_chip", place(5000, 0, 0, 0), CmdEraseBlock, EraseGuard, None, None},
        CommandCase{"bad_block_test", place(10, 0, 0, 0), CmdBadBlockTest, 0, SpareReads, SpareReads},
        CommandCase{"bad_block_test_without_a_block", nothing, CmdBadBlockTest, 0, None, None},
        CommandCase{"mark_bad_with_its_guard", place(10, 0, 0, 0), CmdMarkBad, MarkBadGuard, TwoPrograms,
                    TwoPrograms},
        CommandCase{"mark_bad_with_the_program_guard", place(10, 0, 0, 0), CmdMarkBad, ProgramGuard, None, None},
        CommandCase{"empty_command_5", place(10, 0, 0, 16), CmdNone, 0, None, None},
        CommandCase{"empty_command_minus_1", place(10, 0, 0, 16), 0xFFFFFFFF, 0, None, None},
        CommandCase{"empty_command_minus_2147483648", place(10, 0, 0, 16), 0x80000000, 0, None, None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NandCommands, ReadPutsThePageBytesFromTheColumnAtTheBufferStart) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    Page p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + 1);
    rig.chip().setPage(20, 5, p);
    std::fill(rig.page(), rig.page() + 256, 0xAB);
    rig.address(20, 5, 100, 50);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(rig.page()[i], p[100 + i]) << i;
    EXPECT_EQ(rig.page()[50], 0xAB);
}

TEST(NandCommands, ProgramTakesTheBufferStartAndOnlyClearsBits) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    Page before;
    before.fill(0xF0);
    rig.chip().setPage(30, 1, before);
    const uint8_t data[4] = {0x3C, 0xFF, 0x00, 0x0F};
    std::copy(data, data + 4, rig.page());
    rig.address(30, 1, 8, 4);
    ASSERT_EQ(rig.run(CmdProgramPage, ProgramGuard), Success);
    Page after = rig.chip().page(30, 1);
    const uint8_t expected[4] = {0x30, 0xF0, 0x00, 0x00};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[8 + i], expected[i]) << i;
    EXPECT_EQ(after[7], 0xF0);
    EXPECT_EQ(after[12], 0xF0);
}

TEST(NandCommands, EraseSetsTheWholeBlockToOnes) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    const size_t held = rig.chip().pagesHeld();
    rig.chip().setPage(40, 0, pageOf({1, 2, 3}));
    rig.chip().setPage(40, 63, pageOf({4}));
    rig.chip().setPage(41, 0, pageOf({5}));
    rig.address(40, 0, 0, 0);
    ASSERT_EQ(rig.run(CmdEraseBlock, EraseGuard), Success);
    EXPECT_EQ(rig.chip().page(40, 0), pageOf({}));
    EXPECT_EQ(rig.chip().page(40, 63), pageOf({}));
    EXPECT_EQ(rig.chip().page(41, 0), pageOf({5}));
    EXPECT_EQ(rig.chip().pagesHeld(), held + 1);
}

struct FirstCommand {
    const char* name;
    Value command;
    Value guard;
};
void PrintTo(const FirstCommand& c, std::ostream* os) { *os << c.name; }

class GuardClearing : public ::testing::TestWithParam<FirstCommand> {};

// Whatever the command before it, a program needs its guard written again.
TEST_P(GuardClearing, TheGuardIsClearedAfterEveryCommand) {
    const FirstCommand& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.address(50, 0, 0, 4);
    ASSERT_EQ(rig.write(RegGuard, ProgramGuard), Success);
    ASSERT_EQ(rig.run(c.command, c.guard), Success);
    rig.takeOperations();
    ASSERT_EQ(rig.run(CmdProgramPage), Success);
    EXPECT_EQ(rig.takeOperations(), std::vector<Kind>{});
    ASSERT_EQ(rig.run(CmdProgramPage, ProgramGuard), Success);
    EXPECT_EQ(rig.takeOperations(), std::vector<Kind>{Kind::Program});
}

INSTANTIATE_TEST_SUITE_P(Table, GuardClearing,
                         ::testing::Values(FirstCommand{"program", CmdProgramPage, 0},
                                           FirstCommand{"read", CmdReadPage, 0},
                                           FirstCommand{"refused_erase", CmdEraseBlock, 0},
                                           FirstCommand{"empty_command", CmdNone, 0},
                                           FirstCommand{"bad_block_test", CmdBadBlockTest, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NandCommands, BusyHoldsOffANewCommandWhileTheRegistersStayWritable) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.address(60, 0, 0, 0);
    ASSERT_EQ(rig.write(RegGuard, EraseGuard), Success);
    ASSERT_EQ(rig.write(RegCommand, CmdEraseBlock), Success);
    EXPECT_EQ(rig.read(ReadBusy), 1u);
    rig.sys.runFor(sim::us(500));  // inside the chip's 2 ms erase
    EXPECT_EQ(rig.read(ReadBusy), 1u);
    EXPECT_EQ(rig.write(RegCommand, CmdReadPage), Failure);
    EXPECT_EQ(rig.write(RegCommand, CmdNone), Failure);
    EXPECT_EQ(rig.read(ReadCommand), CmdEraseBlock);
    EXPECT_EQ(rig.write(RegPage, 7), Success);
    EXPECT_EQ(rig.read(ReadPage), 7u);
    ASSERT_TRUE(rig.waitIdle().has_value());
    EXPECT_EQ(rig.takeOperations(), std::vector<Kind>{Kind::Erase});
    EXPECT_EQ(rig.run(CmdReadPage), Success);
}

TEST(NandCommands, MarkBadLeavesItsRegistersAndTheBlockTestsBad) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.address(70, 9, 5, 6, 0, 0);
    // What the application left in the buffer: the mark must not depend on it.
    std::fill(rig.page(), rig.page() + PageDataBytes, 0xFF);
    ASSERT_EQ(rig.run(CmdMarkBad, MarkBadGuard), Success);
    const Value expected[] = {70, 1, 2048, 1, 1, 1};
    for (Value r = ReadBlock; r <= ReadEndFlag; ++r) EXPECT_EQ(rig.read(r), expected[r - 1]) << "register " << r;
    EXPECT_EQ(rig.page()[0], 0);
    for (Value pg : {0u, 1u}) {
        EXPECT_EQ(rig.chip().page(70, pg)[2048], 0x00) << pg;
        EXPECT_EQ(rig.chip().page(70, pg)[2049], 0xFF) << pg;
    }
    ASSERT_EQ(rig.run(CmdBadBlockTest), Success);
    EXPECT_EQ(rig.read(ReadBadBlockResult), 1u);
    ASSERT_EQ(rig.write(RegBlock, 71), Success);
    ASSERT_EQ(rig.run(CmdBadBlockTest), Success);
    EXPECT_EQ(rig.read(ReadBadBlockResult), 0u);
}

TEST(NandCommands, FactoryBadBlocksTestBad) {
    Rig rig({}, [](host::System& s) { s.board().nand->markFactoryBad(80); });
    ASSERT_TRUE(rig.booted);
    ASSERT_EQ(rig.write(RegBlock, 80), Success);
    ASSERT_EQ(rig.run(CmdBadBlockTest), Success);
    EXPECT_EQ(rig.read(ReadBadBlockResult), 1u);
}

// Block -1 (before the first write): the full build's range check refuses the
// test and the result stays; in the upgrade build the NAND layer answers that
// a block the chip does not have is bad.
TEST(NandCommands, BadBlockTestOfNoBlock) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    ASSERT_EQ(rig.run(CmdBadBlockTest), Success);
    EXPECT_EQ(rig.read(ReadBadBlockResult), UpgradeBuild ? 1u : 0u);
    EXPECT_EQ(rig.takeOperations(), std::vector<Kind>{});
}

TEST(NandCommands, AFailedProgramOrEraseCannotBeToldFromADoneOne) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.chip().failProgram(90);
    rig.chip().failErase(90);
    rig.page()[0] = 0x00;
    rig.address(90, 0, 0, 1);
    ASSERT_EQ(rig.run(CmdProgramPage, ProgramGuard), Success);
    ASSERT_EQ(rig.run(CmdEraseBlock, EraseGuard), Success);
    ASSERT_EQ(rig.chip().operations().size(), 2u);
    EXPECT_TRUE(rig.chip().operations()[0].failed);
    EXPECT_TRUE(rig.chip().operations()[1].failed);
    EXPECT_EQ(rig.chip().page(90, 0), pageOf({}));
    EXPECT_EQ(rig.read(ReadBusy), 0u);
}

// An erase that stays busy past the layer's limit is given up; the read and
// the program that the application posts next still reach the chip.
TEST(NandCommands, AfterATimedOutEraseTheNextCommandsAreCarriedOut) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.chip().setPage(20, 5, pageOf({0x09, 0x08, 0x07}));
    rig.chip().timing.erase = sim::ms(30);
    rig.address(40, 0, 0, 0);
    ASSERT_EQ(rig.run(CmdEraseBlock, EraseGuard), Success);
    rig.chip().timing.erase = sim::NandFlash::Timing{}.erase;
    std::fill(rig.page(), rig.page() + PageDataBytes, 0x5A);
    rig.address(20, 5, 0, 3);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    EXPECT_EQ(std::vector<uint8_t>(rig.page(), rig.page() + 4), (std::vector<uint8_t>{0x09, 0x08, 0x07, 0x5A}));
    const uint8_t bytes[3] = {0x31, 0x42, 0x53};
    std::copy(bytes, bytes + 3, rig.page());
    rig.address(20, 6, 0, 3);
    ASSERT_EQ(rig.run(CmdProgramPage, ProgramGuard), Success);
    EXPECT_EQ(rig.chip().page(20, 6), pageOf({0x31, 0x42, 0x53}));
    EXPECT_EQ(rig.takeOperations(), (std::vector<Kind>{Kind::Erase, Kind::Reset, Kind::Read, Kind::Program}));
    EXPECT_TRUE(rig.sys.board().bus.guestErrors().empty()) << rig.sys.board().bus.guestErrors()[0].what;
}

// A continuation (begin 0) takes the column and length unchecked in the
// upgrade build: the NAND layer still keeps it inside the page register. The
// full build refuses it at command time, and the read stays open.
TEST(NandCommands, AContinuationPastThePageRegisterReadsNothing) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    Page p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 5 + 3);
    rig.chip().setPage(10, 4, p);
    rig.address(10, 4, 0, 8, 1, 0);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    std::fill(rig.page(), rig.page() + PageDataBytes, 0x5A);
    rig.address(10, 4, 2000, 2048, 0, 1);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    for (Value i = 0; i < PageDataBytes; ++i) ASSERT_EQ(rig.page()[i], 0x5A) << i;
    EXPECT_EQ(rig.takeOperations(), std::vector<Kind>{Kind::Read});
    EXPECT_EQ(rig.sys.nand().holder(), UpgradeBuild ? nullptr : &nandFlashDevice.chip);
    EXPECT_TRUE(rig.sys.board().bus.guestErrors().empty()) << rig.sys.board().bus.guestErrors()[0].what;
}

// Upgrade build: the registers are unchecked, but the NAND layer keeps the
// transfer inside the chip and the page: a block beyond the chip does not
// wrap onto another block, and nothing is read past the page register.
TEST(NandCommands, UncheckedRegistersStayInsideTheChipAndThePage) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    rig.chip().setPage(2, 0, pageOf({0x11, 0x22}));
    at(rig, 2048 + 2, 0, 0, 2);
    ASSERT_EQ(rig.run(CmdEraseBlock, EraseGuard), Success);
    ASSERT_EQ(rig.run(CmdProgramPage, ProgramGuard), Success);
    EXPECT_EQ(rig.chip().page(2, 0), pageOf({0x11, 0x22}));
    std::fill(rig.page(), rig.page() + 2048, 0x5A);
    at(rig, 2, 0, 2047, 2048);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    EXPECT_EQ(rig.takeOperations(), std::vector<Kind>{});
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(rig.page()[i], 0x5A) << i;
    // The last byte of the spare area is as far as a read reaches.
    at(rig, 2, 0, 64, 2048);
    ASSERT_EQ(rig.run(CmdReadPage), Success);
    EXPECT_EQ(rig.takeOperations(), UpgradeBuild ? std::vector<Kind>{Kind::Read} : std::vector<Kind>{});
    EXPECT_TRUE(rig.sys.board().bus.guestErrors().empty());
}

}  // namespace
