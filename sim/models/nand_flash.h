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

    struct Timing {
        Time read = us(25);     // tR: page into the data register
        Time program = us(200); // tPROG
        Time erase = ms(2);     // tBERS
        Time reset = us(5);     // tRST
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

    void command(uint8_t c);
    void address(uint8_t a);
    uint8_t dataRead();
    void dataWrite(uint8_t v);
    void startBusy(Time t) { readyAt_ = clock_.now() + t; }
    void refuse(uint32_t offset, uint32_t value, bool write, const char* what);
    uint32_t rowBlock() const { return (row_ >> 6) & (BLOCKS - 1); }
    uint32_t rowPage() const { return row_ & (PAGES_PER_BLOCK - 1); }
    void record(Operation::Kind k, bool failed);
    void loadPage();
    void programPage();
    void eraseBlock();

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
    Time commandTime_ = 0;
    std::vector<Operation> ops_;
};

}  // namespace sim
