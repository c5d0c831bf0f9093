// The platform's NAND layer on the host: binding a chip object by interface
// name and identification, the begin/end protocol, the chip-select lock, and
// what it refuses so that no call reaches outside the chip or the page.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "nand/nand.h"
#include "platform/host/kernel.h"
#include "platform/host/nand.h"
#include "platform/host/system.h"
#include "sim/models/nand_flash.h"
#include "support/board_fixture.h"

namespace {

using Kind = sim::NandFlash::Operation::Kind;

class NandLayerTest : public ::testing::Test {
protected:
    NandLayerTest() {
        fixture::reset(sys);  // the start-up hook assigns chip select 3 to NAND flash
        chip().clearOperations();
    }
    void TearDown() override { EXPECT_TRUE(sys.board().bus.guestErrors().empty()); }

    sim::NandFlash& chip() { return *sys.board().nand; }
    NandChip bound() {
        NandChip c{};
        EXPECT_EQ(nand_initialize_by_name(&c, "K9Fx NAND Flash Chip"), 0u);
        chip().clearOperations();
        return c;
    }
    std::vector<Kind> operations() {
        std::vector<Kind> k;
        for (const auto& op : chip().operations()) k.push_back(op.kind);
        chip().clearOperations();
        return k;
    }

    host::System sys;
    std::array<uint8_t, 4096> buffer{};
};

struct BindCase {
    const char* name;
    const char* interfaceName;
    uint8_t maker, device;
    bool binds;
};
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class NandBind : public NandLayerTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(NandBind, BindsTheFirstDriverThatAcceptsTheIdentification) {
    const BindCase& c = GetParam();
    chip().maker = c.maker;
    chip().device = c.device;
    NandChip obj;
    std::memset(&obj, 0xA5, sizeof obj);
    EXPECT_EQ(nand_initialize_by_name(&obj, c.interfaceName) == 0, c.binds);
    if (c.binds) {
        EXPECT_EQ(obj.pagesPerBlock(&obj, 0), 64u);
        EXPECT_EQ(obj.pageDataSize(&obj, 0), 2048u);
    } else {
        EXPECT_EQ(obj.readPage, nullptr);
        EXPECT_EQ(obj.programPage, nullptr);
        EXPECT_EQ(obj.eraseBlock, nullptr);
        EXPECT_EQ(obj.isBadBlock, nullptr);
        EXPECT_EQ(obj.pagesPerBlock, nullptr);
        EXPECT_EQ(obj.pageDataSize, nullptr);
    }
    EXPECT_EQ(sys.nand().holder(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, NandBind,
                         ::testing::Values(BindCase{"k9f2g08", "K9Fx NAND Flash Chip", 0xEC, 0xDA, true},
                                           BindCase{"other_interface", "K9Fx NAND", 0xEC, 0xDA, false},
                                           BindCase{"other_device", "K9Fx NAND Flash Chip", 0xEC, 0xDC, false},
                                           BindCase{"other_maker", "K9Fx NAND Flash Chip", 0x98, 0xDA, false},
                                           BindCase{"no_chip_answers", "K9Fx NAND Flash Chip", 0xFF, 0xFF, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TransferCase {
    const char* name;
    Value block, page, column, length;
    bool done;
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class NandTransfer : public NandLayerTest, public ::testing::WithParamInterface<TransferCase> {};

// The chip would wrap a block beyond it onto another one and has no bytes
// past its page register: the layer refuses such a call before any access.
TEST_P(NandTransfer, StaysInsideTheChipAndThePageRegister) {
    const TransferCase& c = GetParam();
    NandChip obj = bound();
    buffer.fill(0x00);
    EXPECT_EQ(obj.readPage(&obj, c.block, c.page, c.column, c.length, buffer.data(), 1, 1) == 0, c.done);
    EXPECT_EQ(obj.programPage(&obj, c.block, c.page, c.column, c.length, buffer.data(), 1, 1) == 0, c.done);
    const std::vector<Kind> expected = c.done ? std::vector<Kind>{Kind::Read, Kind::Program} : std::vector<Kind>{};
    EXPECT_EQ(operations(), expected);
    EXPECT_EQ(sys.nand().holder(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, NandTransfer,
                         ::testing::Values(TransferCase{"whole_page_register", 2047, 63, 0, 2112, true},
                                           TransferCase{"spare_area", 0, 0, 2048, 64, true},
                                           TransferCase{"nothing_at_the_end", 0, 0, 2112, 0, true},
                                           TransferCase{"block_beyond_the_chip", 2048, 0, 0, 16, false},
                                           TransferCase{"block_minus_1", 0xFFFFFFFF, 0, 0, 16, false},
                                           TransferCase{"page_64", 0, 64, 0, 16, false},
                                           TransferCase{"one_past_the_spare_area", 0, 0, 2000, 113, false},
                                           TransferCase{"column_past_the_page", 0, 0, 2113, 0, false},
                                           TransferCase{"length_wraps_the_sum", 0, 0, 16, 0xFFFFFFF8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second binding's read, from a task of its own.
struct Second {
    NandChip chip;
    uint8_t buffer[4];
    Value result = 99;
    bool done = false;
};
Second second;
void secondBindingReads() {
    second.result = second.chip.readPage(&second.chip, 4, 0, 0, 4, second.buffer, 1, 1);
    second.done = true;
}

TEST_F(NandLayerTest, AnOpenAccessHoldsTheLockAndOnlyItsOwnerContinuesIt) {
    NandChip a = bound();
    second = Second{};
    second.chip = bound();
    NandChip& b = second.chip;
    ASSERT_EQ(a.readPage(&a, 3, 0, 0, 4, buffer.data(), 1, 0), 0u);
    EXPECT_EQ(sys.nand().holder(), &a);
    sys.kernel().runTask(sys.kernel().createTask("second", 50, secondBindingReads, 0x4000));
    sys.runFor(sim::ms(1));
    EXPECT_FALSE(second.done);
    EXPECT_EQ(sys.nand().lockWaits(), 1u);
    // b cannot continue a's access.
    EXPECT_NE(b.readPage(&b, 3, 0, 4, 4, buffer.data(), 0, 1), 0u);
    EXPECT_EQ(a.readPage(&a, 3, 0, 4, 4, buffer.data(), 0, 1), 0u);
    sys.runFor(sim::ms(1));
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.result, 0u);
    EXPECT_EQ(sys.nand().holder(), nullptr);
    EXPECT_EQ(operations(), (std::vector<Kind>{Kind::Read, Kind::Read}));
}

TEST_F(NandLayerTest, ContinuingNeedsAnOpenAccessOfTheSameKind) {
    NandChip a = bound();
    EXPECT_NE(a.readPage(&a, 3, 0, 0, 4, buffer.data(), 0, 1), 0u);  // nothing open
    buffer.fill(0x00);
    ASSERT_EQ(a.programPage(&a, 3, 0, 0, 4, buffer.data(), 1, 0), 0u);
    EXPECT_NE(a.readPage(&a, 3, 0, 0, 4, buffer.data(), 0, 0), 0u);  // a program is open
    EXPECT_EQ(sys.nand().holder(), &a);  // end 0: still open
    // A refused call with end 1 still ends the access: the lock is not left
    // behind, and the program that was never confirmed programs nothing.
    EXPECT_NE(a.readPage(&a, 5000, 0, 0, 4, buffer.data(), 1, 1), 0u);
    EXPECT_EQ(sys.nand().holder(), nullptr);
    EXPECT_NE(a.programPage(&a, 3, 0, 4, 4, buffer.data(), 0, 1), 0u);
    EXPECT_EQ(chip().page(3, 0)[0], 0xFF);
}

TEST_F(NandLayerTest, ProgramAndEraseReportTheChipsStatusAndTheBadBlockTestReadsTheSpare) {
    NandChip a = bound();
    chip().failProgram(9);
    chip().failErase(9);
    buffer.fill(0x00);
    EXPECT_NE(a.programPage(&a, 9, 0, 0, 1, buffer.data(), 1, 1), 0u);
    EXPECT_NE(a.eraseBlock(&a, 9), 0u);
    EXPECT_EQ(a.programPage(&a, 10, 1, 2048, 1, buffer.data(), 1, 1), 0u);
    EXPECT_EQ(a.eraseBlock(&a, 11), 0u);
    EXPECT_EQ(a.isBadBlock(&a, 10), 1u);
    EXPECT_EQ(a.isBadBlock(&a, 11), 0u);
    EXPECT_EQ(a.isBadBlock(&a, 2048), 1u);  // not on the chip
    EXPECT_NE(a.eraseBlock(&a, 2048), 0u);
    EXPECT_EQ(sys.nand().holder(), nullptr);
}

TEST_F(NandLayerTest, AChipThatStaysBusyIsGivenUpAndReset) {
    NandChip a = bound();
    chip().timing.erase = sim::ms(50);
    const sim::Time start = sys.now();
    EXPECT_NE(a.eraseBlock(&a, 12), 0u);
    EXPECT_LT(sys.now() - start, sim::ms(25));
    EXPECT_EQ(operations(), (std::vector<Kind>{Kind::Erase, Kind::Reset}));
    EXPECT_EQ(sys.nand().holder(), nullptr);
}

}  // namespace
