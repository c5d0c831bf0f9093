// "NfIodev0"'s registers: what each write accepts (bounds compared unsigned,
// the block window of the full build), what reads give back, and the kernel's
// answers for the empty status slots.
#include <gtest/gtest.h>

#include <cstring>

#include "nand/nand_rig.h"

namespace {

using namespace nandflash;
using nandtest::Rig;
using nandtest::UpgradeBuild;
using nandtest::Untouched;

struct WriteCase {
    const char* name;
    Value reg;
    Value value;
    Error full;     // the full build's answer
    Error upgrade;  // the upgrade build's
    Value readBack; // read register that shows the write (0: none)
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class RegisterWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RegisterWrite, StoresWithinItsBoundOrKeepsTheOldValue) {
    const WriteCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.booted);
    const Error expected = UpgradeBuild ? c.upgrade : c.full;
    const Value before = c.readBack ? rig.read(c.readBack) : 0;
    EXPECT_EQ(rig.write(c.reg, c.value), expected);
    if (c.readBack) {
        EXPECT_EQ(rig.read(c.readBack), expected == Success ? c.value : before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, RegisterWrite,
    ::testing::Values(WriteCase{"block_1", RegBlock, 1, Failure, Success, ReadBlock},
                      WriteCase{"block_2", RegBlock, 2, Success, Success, ReadBlock},
                      WriteCase{"block_512", RegBlock, 512, Success, Success, ReadBlock},
                      WriteCase{"block_513", RegBlock, 513, Failure, Success, ReadBlock},
                      WriteCase{"block_0", RegBlock, 0, Failure, Success, ReadBlock},
                      WriteCase{"block_beyond_the_chip", RegBlock, 5000, Failure, Success, ReadBlock},
                      WriteCase{"block_minus_1", RegBlock, 0xFFFFFFFF, Failure, Success, ReadBlock},
                      WriteCase{"page_63", RegPage, 63, Success, Success, ReadPage},
                      WriteCase{"page_64", RegPage, 64, Failure, Failure, ReadPage},
                      WriteCase{"page_minus_1", RegPage, 0xFFFFFFFF, Failure, Failure, ReadPage},
                      WriteCase{"column_2047", RegColumn, 2047, Success, Success, ReadColumn},
                      WriteCase{"column_2048", RegColumn, 2048, Failure, Failure, ReadColumn},
                      WriteCase{"length_2048", RegLength, 2048, Success, Success, ReadLength},
                      WriteCase{"length_2049", RegLength, 2049, Failure, Failure, ReadLength},
                      WriteCase{"length_minus_1", RegLength, 0xFFFFFFFF, Failure, Failure, ReadLength},
                      WriteCase{"begin_any", RegBeginFlag, 0x12345678, Success, Success, ReadBeginFlag},
                      WriteCase{"end_any", RegEndFlag, 0xFFFFFFFF, Success, Success, ReadEndFlag},
                      WriteCase{"guard_any", RegGuard, 0xCAFEF00D, Success, Success, 0},
                      WriteCase{"command_6", RegCommand, 6, Failure, Failure, ReadCommand},
                      WriteCase{"command_0x7FFFFFFF", RegCommand, 0x7FFFFFFF, Failure, Failure, ReadCommand},
                      WriteCase{"register_8", 8, 0, NoSuchRegister, NoSuchRegister, 0},
                      WriteCase{"register_9", 9, 0, NoSuchRegister, NoSuchRegister, 0},
                      WriteCase{"register_10", 10, 0, NoSuchRegister, NoSuchRegister, 0},
                      WriteCase{"register_minus_1", 0xFFFFFFFF, 0, NoSuchRegister, NoSuchRegister, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NandRegisters, ReadyDeviceReadsItsStartValues) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.sys.console();
    ASSERT_TRUE(rig.dev && rig.buffer);
    EXPECT_EQ(rig.buffer->size(), 128u * 1024u);
    const Value expected[] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, CmdNone};
    for (Value r = 1; r <= 9; ++r) EXPECT_EQ(rig.read(r), expected[r - 1]) << "register " << r;
    // The page buffer starts cleared.
    for (Value i = 0; i < PageDataBytes; ++i) ASSERT_EQ(rig.page()[i], 0) << i;
}

TEST(NandRegisters, ReadOfZeroLeavesTheWordAndTheGuardCannotBeReadBack) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    Value v = Untouched;
    EXPECT_EQ(rig.dev->readRegister(0, &v), Success);
    EXPECT_EQ(v, Untouched);
    for (Value r : {10u, 11u, 0xFFFFFFFFu}) {
        EXPECT_EQ(rig.dev->readRegister(r, &v), NoSuchRegister) << r;
        EXPECT_EQ(v, Untouched);
    }
    ASSERT_EQ(rig.write(RegGuard, ProgramGuard), Success);
    for (Value r = 0; r <= 9; ++r) {
        Value w = 0;
        rig.dev->readRegister(r, &w);
        EXPECT_NE(w, ProgramGuard) << "register " << r;
    }
}

TEST(NandRegisters, StatusSlotsAreEmptyAndKindZeroIsTheName) {
    Rig rig;
    ASSERT_TRUE(rig.booted);
    char name[32] = {};
    EXPECT_EQ(rig.dev->readStatus(0, name, sizeof name), Success);
    EXPECT_STREQ(name, "NfIodev0");
    uint8_t record[8] = {};
    EXPECT_EQ(rig.dev->readStatus(1, record, sizeof record), OperationNotImplemented);
    EXPECT_EQ(rig.dev->writeStatus(1, record, sizeof record), OperationNotImplemented);
}

TEST(NandRegisters, TheGuardWordsAreDistinct) {
    EXPECT_NE(ProgramGuard, EraseGuard);
    EXPECT_NE(ProgramGuard, MarkBadGuard);
    EXPECT_NE(EraseGuard, MarkBadGuard);
}

}  // namespace
