// The K9F2G08 model on the NAND window: identification, page read with its
// column, page program that only clears bits, block erase, the spare area,
// factory bad blocks, busy times, reset, the partial-program limit and the
// page order, status faults, and what it refuses.
#include <array>
#include <vector>

#include "sim/models/matrix.h"
#include "sim/models/nand_flash.h"
#include "sim_test.h"

namespace {

using sim::NandFlash;
using Page = std::array<uint8_t, NandFlash::PAGE_BYTES>;

class NandFlashModel : public simtest::BoardTest {
protected:
    NandFlashModel() { wr(0xFFFFED20, rd(0xFFFFED20) | sim::Matrix::EBI0_CS3A); }

    NandFlash& chip() { return *board.nand; }
    void cmd(uint8_t c) { board.bus.write8(0x40400000, c); }
    void addr(uint8_t a) { board.bus.write8(0x40200000, a); }
    uint8_t data() { return board.bus.read8(0x40000000); }
    void put(uint8_t v) { board.bus.write8(0x40000000, v); }
    void column(uint32_t c) {
        addr(uint8_t(c));
        addr(uint8_t(c >> 8));
    }
    void row(uint32_t block, uint32_t page) {
        uint32_t r = block * 64 + page;
        addr(uint8_t(r));
        addr(uint8_t(r >> 8));
        addr(uint8_t(r >> 16));
    }
    uint8_t status() {
        cmd(0x70);
        return data();
    }
    // Time until the status says ready, polled every 100 ns.
    sim::Time untilReady() {
        sim::Time start = now();
        cmd(0x70);
        while (!(data() & 0x40)) advance(sim::ns(100));
        return now() - start;
    }
    void openRead(uint32_t block, uint32_t page, uint32_t col) {
        cmd(0x00);
        column(col);
        row(block, page);
        cmd(0x30);
        untilReady();
        cmd(0x00);
    }
    void program(uint32_t block, uint32_t page, uint32_t col, std::vector<uint8_t> bytes) {
        cmd(0x80);
        column(col);
        row(block, page);
        for (uint8_t b : bytes) put(b);
        cmd(0x10);
        untilReady();
    }
    static Page erasedPage() {
        Page p;
        p.fill(0xFF);
        return p;
    }
    void erase(uint32_t block) {
        cmd(0x60);
        row(block, 0);
        cmd(0xD0);
        untilReady();
    }
};

TEST_F(NandFlashModel, IdentifiesAsMakerAndDevice) {
    cmd(0xFF);
    untilReady();
    cmd(0x90);
    addr(0x00);
    EXPECT_EQ(data(), 0xEC);
    EXPECT_EQ(data(), 0xDA);
    chip().device = 0x00;  // a chip that does not identify
    cmd(0x90);
    addr(0x00);
    EXPECT_EQ(data(), 0xEC);
    EXPECT_EQ(data(), 0x00);
}

TEST_F(NandFlashModel, ReadGivesThePageFromTheColumnAndRandomOutputMovesIt) {
    Page p;
    // Neighbouring bytes differ, so a column that is off by one shows up.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i ^ 0x5A);
    chip().setPage(1000, 17, p);
    openRead(1000, 17, 2040);
    for (uint32_t c = 2040; c < 2050; ++c) EXPECT_EQ(data(), p[c]) << c;  // into the spare area
    // Moves only the column within the page already loaded: no row cycles are sent and no busy
    // time is waited for.
    cmd(0x05);
    column(3);
    cmd(0xE0);
    EXPECT_EQ(data(), p[3]);
    EXPECT_EQ(data(), p[4]);
    // An erased page reads all ones.
    openRead(1000, 18, 0);
    EXPECT_EQ(data(), 0xFF);
}

// 00 after the status read puts the chip back at its data output: a random
// data output may come before any byte has been read.
TEST_F(NandFlashModel, RandomOutputRightAfterTheReadIsBackAtTheData) {
    Page p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7);
    chip().setPage(12, 3, p);
    openRead(12, 3, 0);
    cmd(0x05);
    column(100);
    cmd(0xE0);
    EXPECT_EQ(data(), p[100]);
    EXPECT_TRUE(board.bus.guestErrors().empty()) << board.bus.guestErrors().front().what;
}

TEST_F(NandFlashModel, ProgramOnlyClearsBitsAndUnloadedBytesStay) {
    Page p;
    p.fill(0xF0);
    chip().setPage(5, 0, p);
    program(5, 0, 10, {0x3C, 0x0F});
    program(5, 0, 2048, {0x00});  // the first spare byte
    Page after = chip().page(5, 0);
    // Programming ANDs the new byte into the old: 0xF0 & 0x3C is 0x30, and 0xF0 & 0x0F is 0x00 in
    // the next byte.
    EXPECT_EQ(after[10], 0x30);
    EXPECT_EQ(after[11], 0x00);
    EXPECT_EQ(after[9], 0xF0);
    EXPECT_EQ(after[12], 0xF0);
    EXPECT_EQ(after[2048], 0x00);
    // Random data input loads further bytes into the same program.
    cmd(0x80);
    column(100);
    row(6, 1);
    put(0x11);
    // Sets a new column without starting over, so the byte already loaded at column 100 is kept
    // for the single confirm below.
    cmd(0x85);
    column(200);
    put(0x22);
    cmd(0x10);
    untilReady();
    EXPECT_EQ(chip().page(6, 1)[100], 0x11);
    EXPECT_EQ(chip().page(6, 1)[200], 0x22);
    EXPECT_EQ(chip().page(6, 1)[101], 0xFF);
}

TEST_F(NandFlashModel, EraseSetsTheBlockToOnesAndFreesItsPages) {
    program(7, 0, 0, {1});
    program(7, 63, 0, {2});
    program(8, 0, 0, {3});
    EXPECT_EQ(chip().pagesHeld(), 3u);
    erase(7);
    // Erased pages are dropped from storage and read back as 0xFF, so only the page in block 8 is
    // still held.
    EXPECT_EQ(chip().pagesHeld(), 1u);
    EXPECT_EQ(chip().page(7, 63)[0], 0xFF);
    EXPECT_EQ(chip().page(8, 0)[0], 3);
    EXPECT_EQ(status() & 0x01, 0);
}

// The model takes the datasheet's maximum times; the typical ones are named
// beside them.
TEST_F(NandFlashModel, BusyTimesAreTheDatasheetsMaximum) {
    cmd(0x00);
    column(0);
    row(1, 1);
    cmd(0x30);
    EXPECT_EQ(untilReady(), sim::us(25));
    cmd(0x80);
    column(0);
    row(1, 1);
    put(0);
    cmd(0x10);
    EXPECT_EQ(untilReady(), sim::us(700));
    cmd(0x60);
    row(1, 0);
    cmd(0xD0);
    EXPECT_EQ(untilReady(), sim::ms(2));
    cmd(0xFF);
    EXPECT_EQ(untilReady(), sim::us(5));
    const NandFlash::Timing typical = NandFlash::Timing::typical();
    EXPECT_EQ(typical.program, sim::us(200));
    EXPECT_EQ(typical.erase, sim::us(1500));
    EXPECT_EQ(typical.read, sim::us(25));
}

// A page whose every byte differs from its neighbours and from the same byte
// of any other page.
Page distinct(uint32_t seed) {
    Page p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 13 + seed * 29 + (i >> 8) * 7);
    return p;
}

struct ResetCase {
    const char* name;
    int work;  // 0 idle, 1 read, 2 program, 3 erase
    sim::Time tRST;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class NandReset : public NandFlashModel, public ::testing::WithParamInterface<ResetCase> {};

// tRST depends on what the reset interrupts; until it has ended the chip
// takes nothing but status and reset, and what it ignored is reported.
TEST_P(NandReset, LastsWhatTheDatasheetGivesForWhatItInterrupts) {
    const ResetCase& c = GetParam();
    expectNoGuestErrors = false;
    chip().setPage(3, 0, distinct(1));
    switch (c.work) {
    case 1:
        cmd(0x00);
        column(0);
        row(3, 0);
        cmd(0x30);
        break;
    case 2:
        cmd(0x80);
        column(0);
        row(3, 1);
        put(0x12);
        cmd(0x10);
        break;
    case 3:
        cmd(0x60);
        row(4, 0);
        cmd(0xD0);
        break;
    default:
        break;
    }
    advance(sim::us(1));
    cmd(0xFF);
    const sim::Time start = now();
    // Ignored while the reset runs: a page read's command and address.
    cmd(0x00);
    column(0);
    row(3, 0);
    cmd(0x30);
    untilReady();
    EXPECT_EQ(now() - start, c.tRST);
    EXPECT_EQ(status(), 0xE0);  // ready, not protected, the interrupted work not failed
    EXPECT_EQ(guestErrors(),
              "NAND flash: command while the chip is busy\n"
              "NAND flash: address cycle while the chip is busy\n"
              "NAND flash: address cycle while the chip is busy\n"
              "NAND flash: address cycle while the chip is busy\n"
              "NAND flash: address cycle while the chip is busy\n"
              "NAND flash: address cycle while the chip is busy\n"
              "NAND flash: command while the chip is busy\n");
    board.bus.clearGuestErrors();
    // Ready again: the same read now goes through.
    openRead(3, 0, 5);
    EXPECT_EQ(data(), distinct(1)[5]);
    EXPECT_EQ(guestErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, NandReset,
                         ::testing::Values(ResetCase{"idle", 0, sim::us(5)}, ResetCase{"read", 1, sim::us(5)},
                                           ResetCase{"program", 2, sim::us(10)},
                                           ResetCase{"erase", 3, sim::us(500)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reset in the middle of a program or an erase leaves it partly done: the
// bytes (or pages) the elapsed share of the busy time covers are new, the
// rest old.
TEST_F(NandFlashModel, AResetLeavesTheInterruptedProgramOrErasePartlyDone) {
    const Page before = distinct(2);
    chip().setPage(20, 0, before);
    cmd(0x80);
    column(0);
    row(20, 0);
    for (uint32_t i = 0; i < NandFlash::PAGE_BYTES; ++i) put(0x00);
    cmd(0x10);
    advance(chip().timing.program / 4);
    cmd(0xFF);
    untilReady();
    const Page half = chip().page(20, 0);
    const uint32_t done = NandFlash::PAGE_BYTES / 4;
    for (uint32_t i = 0; i < NandFlash::PAGE_BYTES; ++i)
        ASSERT_EQ(half[i], i < done ? 0x00 : before[i]) << i;

    for (uint32_t p = 0; p < 64; ++p) chip().setPage(21, p, distinct(100 + p));
    cmd(0x60);
    row(21, 0);
    cmd(0xD0);
    advance(chip().timing.erase / 2);
    cmd(0xFF);
    untilReady();
    for (uint32_t p = 0; p < 64; ++p)
        EXPECT_EQ(chip().page(21, p), p < 32 ? erasedPage() : distinct(100 + p)) << p;
}

// At most four programs of a page between two erases of its block.
TEST_F(NandFlashModel, APageTakesFourPartialProgramsBetweenErases) {
    expectNoGuestErrors = false;
    for (uint32_t i = 0; i < 4; ++i) program(30, 2, 512 * i, {uint8_t(i)});
    EXPECT_EQ(guestErrors(), "");
    program(30, 2, 100, {0x55});
    EXPECT_EQ(guestErrors(), "NAND flash: program 5 of page 2 of block 30 since its erase (at most 4)\n");
    board.bus.clearGuestErrors();
    erase(30);
    for (uint32_t i = 0; i < 4; ++i) program(30, 2, 512 * i, {uint8_t(i)});
    program(31, 2, 0, {0x01});  // another block counts on its own
    EXPECT_EQ(guestErrors(), "");
}

// The pages of a block go in order; a page programmed again (a partial
// program) is in order, the bad-block mark of page 0 or 1 is exempt, and an
// erase starts the order afresh.
TEST_F(NandFlashModel, PagesOfABlockAreProgrammedInOrder) {
    expectNoGuestErrors = false;
    program(40, 0, 0, {0x01});
    program(40, 5, 0, {0x02});
    program(40, 5, 16, {0x03});
    program(41, 1, 0, {0x04});  // another block
    EXPECT_EQ(guestErrors(), "");
    program(40, 4, 0, {0x05});
    EXPECT_EQ(guestErrors(), "NAND flash: program of page 4 of block 40 after its page 5 (pages go in order)\n");
    board.bus.clearGuestErrors();
    program(40, 0, 2048, {0x00});  // the bad-block mark
    program(40, 1, 2048, {0x00});
    EXPECT_EQ(guestErrors(), "");
    program(40, 1, 2048, {0x00, 0x00});  // more than the mark
    program(40, 2, 2048, {0x00});        // no mark on page 2
    EXPECT_EQ(guestErrors(),
              "NAND flash: program of page 1 of block 40 after its page 5 (pages go in order)\n"
              "NAND flash: program of page 2 of block 40 after its page 5 (pages go in order)\n");
    board.bus.clearGuestErrors();
    erase(40);
    program(40, 0, 0, {0x06});
    EXPECT_EQ(guestErrors(), "");
}

TEST_F(NandFlashModel, FactoryBadBlocksAreMarkedAndFailProgramAndErase) {
    chip().markFactoryBad(300);
    // The mark is a zero in the first spare byte (column 2048) of the block's first two pages;
    // page 2 stays blank.
    EXPECT_EQ(chip().page(300, 0)[2048], 0x00);
    EXPECT_EQ(chip().page(300, 1)[2048], 0x00);
    EXPECT_EQ(chip().page(300, 2)[2048], 0xFF);
    program(300, 5, 0, {0x00});
    EXPECT_EQ(status() & 0x01, 1);
    erase(300);
    EXPECT_EQ(status() & 0x01, 1);
    EXPECT_EQ(chip().page(300, 0)[2048], 0x00);
    // The refused program left the array untouched, so the byte is still 0xFF although 0x00 was
    // sent.
    EXPECT_EQ(chip().page(300, 5)[0], 0xFF);
}

// Fault option: a real chip's factory bad block may erase and lose its mark;
// the block stays bad for programs.
TEST_F(NandFlashModel, AFactoryBadBlockMayEraseAndLoseItsMark) {
    chip().markFactoryBad(301);
    chip().factoryBadErasePasses = true;
    erase(301);
    EXPECT_EQ(status() & 0x01, 0);
    EXPECT_EQ(chip().page(301, 0), erasedPage());
    EXPECT_EQ(chip().page(301, 1), erasedPage());
    program(301, 0, 0, {0x00});
    EXPECT_EQ(status() & 0x01, 1);
    EXPECT_EQ(chip().page(301, 0), erasedPage());
}

TEST_F(NandFlashModel, WornBlocksFailTheirStatusAndKeepTheirData) {
    program(400, 0, 0, {0x0F});
    chip().failProgram(400);
    chip().failErase(400);
    program(400, 0, 0, {0x00});
    EXPECT_EQ(status(), 0xE1);  // not protected, ready, failed
    erase(400);
    EXPECT_EQ(status(), 0xE1);
    EXPECT_EQ(chip().page(400, 0)[0], 0x0F);
    program(401, 0, 0, {0x00});
    EXPECT_EQ(status(), 0xE0);
    std::vector<bool> failed;
    for (const auto& op : chip().operations()) failed.push_back(op.failed);
    // In order: the first program, the failed program, the failed erase, and the program in block
    // 401, which has no fault set.
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false}));
}

TEST_F(NandFlashModel, RowBitsTheChipDoesNotHaveAreIgnored) {
    cmd(0x80);
    column(0);
    addr(0x40);  // page 0 of block 2049 (row 0x20040): the chip has no bit 17
    addr(0x00);
    // The three cycles 40, 00, 03 form row 0x30040. Without bit 17 that is 0x10040, or 65600,
    // which is 1025 * 64: page 0 of block 1025.
    addr(0x02 | 0x01);
    put(0x00);
    cmd(0x10);
    untilReady();
    EXPECT_EQ(chip().page(1025, 0)[0], 0x00);  // row 0x10040: block 1025
}

TEST_F(NandFlashModel, RefusesWhatTheChipCannotDo) {
    expectNoGuestErrors = false;
    cmd(0x60);
    row(9, 0);
    cmd(0xD0);
    cmd(0x00);  // a command while busy
    // Status may be read while the chip is busy, so this adds no error; the erase has not been
    // waited for, and the ready bit is still clear.
    EXPECT_EQ(status() & 0x40, 0);
    untilReady();
    // Column 2111 is the last byte of the page, so the first read below is valid and the second
    // runs past the end.
    openRead(9, 0, 2111);
    data();
    data();  // past the page register
    board.bus.read32(0x40000000);  // the data bus is 8 bits wide
    // Comes last because every step above needs the window assigned to the chip.
    wr(0xFFFFED20, rd(0xFFFFED20) & ~sim::Matrix::EBI0_CS3A);
    data();  // chip select 3 not assigned to NAND flash
    EXPECT_EQ(guestErrors(),
              "NAND flash: command while the chip is busy\n"
              "NAND flash: data read past the end of the page\n"
              "NAND flash: the chip's data bus is 8 bits wide\n"
              "NAND flash: window used while chip select 3 is not assigned to NAND flash\n");
}

}  // namespace
