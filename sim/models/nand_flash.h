// Samsung K9F2G08 NAND flash (2 Gbit, 8-bit bus) on the static memory
// controller's NAND window (EBI0 chip select 3, 0x40000000).
//
// The SMC drives the chip's command and address latch enables from address
// lines: A22 (window offset 0x400000) latches a command byte, A21 (0x200000)
// an address byte, neither moves data. The chip enable follows the chip
// select, so every access of the window reaches the chip.
//
// Geometry: 2048 blocks x 64 pages x (2048 data + 64 spare) bytes. Commands:
// reset FF; read ID 90 00; read 00 <5 address> 30, random data out 05 <2> E0;
// program 80 <5> data 10, random data in 85 <2> data; erase 60 <3> D0;
// status 70 (bit 0 last program/erase failed, bit 5 and 6 ready, bit 7 not
// write-protected). Address cycles: column low, column high (A8..A11), then
// the row (page A12..A17, block A18..A28); row bits the chip does not have
// are ignored, so a row wraps as on the chip.
//
// Sparse: only pages that hold programmed bits have memory; an erased page
// (all 0xFF) costs nothing.
//
// Busy times: the datasheet gives a typical and a maximum time for a program
// (tPROG 200 / 700 us) and an erase (tBERS 1.5 / 2 ms), and only a maximum
// for the page read (tR 25 us). The model takes the maximum by default: a chip
// within its datasheet may take that long, so a wait that would give up
// sooner fails here as it may on the board. Timing::typical() gives the
// typical figures.
//
// Rules the datasheet sets and the model holds the guest to:
// - While the chip is busy only read status (70) and reset (FF) are taken;
//   any other command, an address or a data cycle is ignored (and reported).
// - A reset ends what the chip is busy with after tRST, which depends on what
//   it interrupts: 5 us a read (or an idle chip), 10 us a program, 500 us an
//   erase. The interrupted program or erase is left partly done: the share of
//   the page's bytes or of the block's pages that the elapsed part of the busy
//   time covers holds the new content, the rest the old.
// - A page takes at most NOP (4) programs between two erases of its block.
// - The pages of a block are programmed in order: a program of a page below
//   one already programmed since the block's erase is refused by the chip's
//   rules (reported). A program of nothing but the bad-block mark (the first
//   spare byte of page 0 or 1) is exempt from both rules: it is the one a
//   block still takes after its data has been given up.
// A breach of a rule is a guest error; the model still carries the program
// out, as the chip would, with data it no longer guarantees.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "sim/bus.h"
#include "sim/clock.h"

namespace sim {

class NandFlash : public Device {
public:
    static constexpr uint32_t BLOCKS = 2048, PAGES_PER_BLOCK = 64, DATA_BYTES = 2048, SPARE_BYTES = 64;
    static constexpr uint32_t PAGE_BYTES = DATA_BYTES + SPARE_BYTES;
    static constexpr uint32_t WINDOW_CLE = 0x400000, WINDOW_ALE = 0x200000;
    static constexpr uint8_t MAKER = 0xEC, DEVICE = 0xDA;
    // Status bits.
    static constexpr uint8_t STATUS_FAIL = 0x01, STATUS_READY = 0x60, STATUS_NOT_PROTECTED = 0x80;

    // Partial programs a page takes between two erases (NOP).
    static constexpr unsigned PARTIAL_PROGRAMS = 4;

    struct Timing {
        // The datasheet's figures.
        static constexpr Time ReadMax = us(25);  // tR
        static constexpr Time ProgramTypical = us(200), ProgramMax = us(700);  // tPROG
        static constexpr Time EraseTypical = us(1500), EraseMax = ms(2);      // tBERS
        // tRST by what the reset interrupts.
        static constexpr Time ResetRead = us(5), ResetProgram = us(10), ResetErase = us(500);

        // What the model takes (the maximum unless a test sets otherwise).
        Time read = ReadMax;
        Time program = ProgramMax;
        Time erase = EraseMax;
        Time reset = ResetRead;  // an idle chip, or one busy with a page read
        Time resetProgram = ResetProgram;
        Time resetErase = ResetErase;

        static Timing typical() {
            Timing t;
            t.program = ProgramTypical;
            t.erase = EraseTypical;
            return t;
        }
    };

    // One operation the chip carried out (or refused), for tests.
    struct Operation {
        enum class Kind { Reset, ReadId, Read, Program, Erase } kind;
        uint32_t block;
        uint32_t page;
        uint32_t column;
        Time time;  // when the command that started it was latched
        bool failed;
    };

    NandFlash(Bus& bus, Clock& clock);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // Power-on: erased-array contents are kept (it is flash), the chip's
    // registers and state go back to idle.
    void reset() override;

    // --- the board's chip, as tests set it up ---
    Timing timing;
    // The identification bytes the chip answers with; a chip that does not
    // identify answers others.
    uint8_t maker = MAKER, device = DEVICE;
    // Whether the chip sees the window (the SMC drives the NAND strobes only
    // while chip select 3 is assigned to NAND flash); unset: always.
    std::function<bool()> windowEnabled;

    // A factory bad block: marked 0x00 in the first spare byte of pages 0 and
    // 1, and every program or erase of it fails its status.
    void markFactoryBad(uint32_t block);
    // Fault option: an erase of a factory bad block passes and wipes its mark,
    // as a real chip's may; the block still fails its programs.
    bool factoryBadErasePasses = false;
    // Program or erase of the block fails its status from now on (worn out).
    void failProgram(uint32_t block) { failProgram_.insert(block); }
    void failErase(uint32_t block) { failErase_.insert(block); }

    // The array, without the bus: a page's 2112 bytes.
    std::array<uint8_t, PAGE_BYTES> page(uint32_t block, uint32_t page) const;
    void setPage(uint32_t block, uint32_t page, const std::array<uint8_t, PAGE_BYTES>& bytes);
    // Pages that hold memory (not erased).
    size_t pagesHeld() const { return pages_.size(); }
    bool busy() const { return clock_.now() < readyAt_; }
    const std::vector<Operation>& operations() const { return ops_; }
    void clearOperations() { ops_.clear(); }

private:
    using Page = std::array<uint8_t, PAGE_BYTES>;
    enum class Phase {
        Idle,
        ReadId,       // address cycle of 90, then ID bytes out
        ReadAddress,  // 00 and its address cycles
        DataOut,      // page register out from the column
        RandomOutAddress,
        ProgramAddress,
        DataIn,
        RandomInAddress,
        EraseAddress,
        Status,
    };

    // What the chip is busy with (valid while busy()).
    enum class Work { None, Read, Program, Erase, Reset };

    void command(uint8_t c);
    void address(uint8_t a);
    uint8_t dataRead();
    void dataWrite(uint8_t v);
    void startBusy(Work w, Time t) {
        work_ = w;
        busySince_ = clock_.now();
        readyAt_ = busySince_ + t;
    }
    void refuse(uint32_t offset, uint32_t value, bool write, const char* what);
    uint32_t rowBlock() const { return (row_ >> 6) & (BLOCKS - 1); }
    uint32_t rowPage() const { return row_ & (PAGES_PER_BLOCK - 1); }
    void record(Operation::Kind k, bool failed);
    void loadPage();
    void programPage();
    void eraseBlock();
    void resetChip();
    static uint32_t key(uint32_t block, uint32_t page) {
        return (block & (BLOCKS - 1)) * PAGES_PER_BLOCK + (page & (PAGES_PER_BLOCK - 1));
    }

    Bus& bus_;
    Clock& clock_;
    std::unordered_map<uint32_t, std::unique_ptr<Page>> pages_;  // key: block * 64 + page
    std::set<uint32_t> factoryBad_, failProgram_, failErase_;
    Phase phase_ = Phase::Idle;
    Phase statusReturn_ = Phase::Idle;  // what 00 after a status read goes back to
    Page reg_{};                        // the page (data) register
    uint32_t column_ = 0;
    uint32_t row_ = 0;
    unsigned addressCycles_ = 0;
    uint32_t addressBytes_[5] = {};
    unsigned idIndex_ = 0;
    bool lastFailed_ = false;
    Time readyAt_ = 0;
    Time busySince_ = 0;
    Time commandTime_ = 0;
    Work work_ = Work::None;
    // Bytes the guest loaded into the data register since 80 (columns).
    uint32_t loadedFirst_ = 0, loadedLast_ = 0;
    bool loaded_ = false;
    // What the program or erase in progress replaced, for a reset that cuts it
    // short: the page before the program, or the block's pages before the erase.
    uint32_t undoKey_ = 0;
    Page undoPage_{};
    std::vector<std::pair<uint32_t, std::unique_ptr<Page>>> undoBlock_;
    // Programs of each page since its block's erase, and the highest page
    // programmed in each block since its erase.
    std::unordered_map<uint32_t, unsigned> programs_;
    std::unordered_map<uint32_t, uint32_t> highestPage_;
    std::vector<Operation> ops_;
};

}  // namespace sim
