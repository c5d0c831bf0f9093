// The platform's NAND layer on the host: binding a chip object by interface
// name and identification, the begin/end protocol, the chip-select lock, and
// what it refuses so that no call reaches outside the chip or the page.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "nand/nand.h"
#include "platform/host/kernel.h"
#include "platform/host/nand.h"
#include "platform/host/system.h"
#include "sim/models/nand_flash.h"
#include "support/board_fixture.h"

namespace {

using Kind = sim::NandFlash::Operation::Kind;
using Page = std::array<uint8_t, sim::NandFlash::PAGE_BYTES>;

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

// A page read starting at the column, into a vector.
std::vector<uint8_t> readBack(NandChip& c, Value block, Value page, Value length) {
    std::vector<uint8_t> bytes(length, 0x5A);
    EXPECT_EQ(c.readPage(&c, block, page, 0, length, bytes.data(), 1, 1), 0u);
    return bytes;
}

enum class Op { Read, Program, Erase, BadBlockTest };
const char* name(Op op) {
    switch (op) {
    case Op::Read: return "read";
    case Op::Program: return "program";
    case Op::Erase: return "erase";
    case Op::BadBlockTest: return "bad_block_test";
    }
    return "?";
}

struct TimeOutCase {
    Op timedOut;  // read, program or erase: what the reset interrupts (tRST 5, 10, 500 us)
    Op next;
};
void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << name(c.timedOut) << "_then_" << name(c.next); }

class NandAfterATimeOut : public NandLayerTest, public ::testing::WithParamInterface<TimeOutCase> {};

// The operation that stays busy too long is given up with a reset; the next
// one must reach a chip that has finished its reset, whatever the reset
// interrupted, and do all it was asked to.
TEST_P(NandAfterATimeOut, TheNextOperationIsCarriedOut) {
    const TimeOutCase& c = GetParam();
    NandChip a = bound();
    Page held;
    held.fill(0xFF);
    held[0] = 0x09, held[1] = 0x08, held[2] = 0x07;
    chip().setPage(6, 0, held);
    chip().setPage(8, 3, held);
    chip().markFactoryBad(9);
    chip().clearOperations();

    sim::NandFlash::Timing& t = chip().timing;
    const sim::NandFlash::Timing kept = t;
    buffer.fill(0x00);
    Value result = 0;
    switch (c.timedOut) {
    case Op::Read:
        t.read = sim::ms(50);
        result = a.readPage(&a, 12, 0, 0, 4, buffer.data(), 1, 1);
        break;
    case Op::Program:
        t.program = sim::ms(50);
        result = a.programPage(&a, 12, 0, 0, 4, buffer.data(), 1, 1);
        break;
    default:
        t.erase = sim::ms(50);
        result = a.eraseBlock(&a, 12);
        break;
    }
    EXPECT_NE(result, 0u);
    t = kept;

    const uint8_t bytes[3] = {0x11, 0x22, 0x33};
    switch (c.next) {
    case Op::Read:
        EXPECT_EQ(readBack(a, 6, 0, 3), (std::vector<uint8_t>{0x09, 0x08, 0x07}));
        break;
    case Op::Program:
        std::copy(bytes, bytes + 3, buffer.begin());
        EXPECT_EQ(a.programPage(&a, 7, 0, 0, 3, buffer.data(), 1, 1), 0u);
        EXPECT_EQ(readBack(a, 7, 0, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
        break;
    case Op::Erase:
        EXPECT_EQ(a.eraseBlock(&a, 8), 0u);
        EXPECT_EQ(readBack(a, 8, 3, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
        break;
    case Op::BadBlockTest:
        EXPECT_EQ(a.isBadBlock(&a, 9), 1u);
        EXPECT_EQ(a.isBadBlock(&a, 6), 0u);
        break;
    }
    const std::vector<Kind> ops = operations();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[1], Kind::Reset);
    EXPECT_EQ(sys.nand().holder(), nullptr);
}

std::vector<TimeOutCase> timeOutCases() {
    std::vector<TimeOutCase> cases;
    for (Op timedOut : {Op::Read, Op::Program, Op::Erase})
        for (Op next : {Op::Read, Op::Program, Op::Erase, Op::BadBlockTest}) cases.push_back({timedOut, next});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, NandAfterATimeOut, ::testing::ValuesIn(timeOutCases()), [](const auto& info) {
    return std::string(name(info.param.timedOut)) + "_then_" + name(info.param.next);
});

// A chip whose reset never ends: the timed-out erase and every operation after
// it fail without sending the chip anything but status reads, within the
// layer's bounds; once the chip is ready again, operations go through.
TEST_F(NandLayerTest, OperationsOnAChipThatNeverBecomesReadyFail) {
    NandChip a = bound();
    chip().setPage(6, 0, Page{0x09, 0x08, 0x07});
    chip().timing.erase = sim::ms(50);
    chip().timing.resetErase = sim::ms(200);
    sim::Time start = sys.now();
    EXPECT_NE(a.eraseBlock(&a, 12), 0u);
    EXPECT_LE(sys.now() - start, sim::us(host::NandLayer::ReadyTimeoutUs + host::NandLayer::ResetTimeoutUs + 10));
    start = sys.now();
    buffer.fill(0x5A);
    EXPECT_NE(a.readPage(&a, 6, 0, 0, 3, buffer.data(), 1, 1), 0u);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_NE(a.programPage(&a, 7, 0, 0, 3, buffer.data(), 1, 1), 0u);
    EXPECT_NE(a.eraseBlock(&a, 8), 0u);
    EXPECT_EQ(a.isBadBlock(&a, 6), 1u);
    EXPECT_LE(sys.now() - start, sim::us(4 * (host::NandLayer::ReadyTimeoutUs + 10)));
    EXPECT_EQ(operations(), (std::vector<Kind>{Kind::Erase, Kind::Reset}));
    EXPECT_EQ(sys.nand().holder(), nullptr);
    sys.runFor(sim::ms(200));
    EXPECT_EQ(readBack(a, 6, 0, 3), (std::vector<uint8_t>{0x09, 0x08, 0x07}));
}

// An erase, a bad-block test or the opening of a page ends whatever access the
// binding left open, also when it is refused (a block beyond the chip): the
// other binding gets the chip at once.
TEST_F(NandLayerTest, ARefusedOperationStillEndsTheAccessLeftOpen) {
    using Call = std::function<Value(NandChip&, uint8_t*)>;
    const std::pair<const char*, Call> calls[] = {
        {"erase", [](NandChip& c, uint8_t*) { return c.eraseBlock(&c, 5000); }},
        {"bad_block_test", [](NandChip& c, uint8_t*) { return c.isBadBlock(&c, 5000); }},
        {"read_opened_beyond_the_chip", [](NandChip& c, uint8_t* b) { return c.readPage(&c, 5000, 0, 0, 4, b, 1, 0); }},
        {"program_opened_past_the_page",
         [](NandChip& c, uint8_t* b) { return c.programPage(&c, 3, 0, 2112, 4, b, 1, 0); }},
    };
    NandChip a = bound();
    NandChip b = bound();
    for (const auto& [what, call] : calls) {
        ASSERT_EQ(a.readPage(&a, 3, 0, 0, 4, buffer.data(), 1, 0), 0u) << what;
        ASSERT_EQ(sys.nand().holder(), &a) << what;
        EXPECT_NE(call(a, buffer.data()), 0u) << what;
        EXPECT_EQ(sys.nand().holder(), nullptr) << what;
        // Nothing is left open to continue.
        EXPECT_NE(a.readPage(&a, 3, 0, 4, 4, buffer.data(), 0, 1), 0u) << what;
        EXPECT_EQ(b.readPage(&b, 4, 0, 0, 4, buffer.data(), 1, 1), 0u) << what;
    }
    EXPECT_EQ(sys.nand().lockWaits(), 0u);
}

// A continued transfer has no block or page to check, but its column and
// length still have to stay inside the page register.
TEST_F(NandLayerTest, AContinuedTransferStaysInsideThePageRegister) {
    NandChip a = bound();
    chip().setPage(3, 0, Page{0x01, 0x02, 0x03, 0x04});
    ASSERT_EQ(a.readPage(&a, 3, 0, 0, 2, buffer.data(), 1, 0), 0u);
    buffer.fill(0x5A);
    EXPECT_NE(a.readPage(&a, 3, 0, 2000, 2048, buffer.data(), 0, 1), 0u);
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A) << i;
    ASSERT_EQ(a.programPage(&a, 3, 1, 0, 2, buffer.data(), 1, 0), 0u);
    EXPECT_NE(a.programPage(&a, 3, 1, 2100, 13, buffer.data(), 0, 1), 0u);
    EXPECT_EQ(chip().page(3, 1)[2100], 0xFF);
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
