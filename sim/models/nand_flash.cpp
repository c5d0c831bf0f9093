#include "sim/models/nand_flash.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
constexpr uint8_t CMD_READ = 0x00, CMD_READ_CONFIRM = 0x30, CMD_RANDOM_OUT = 0x05, CMD_RANDOM_OUT_CONFIRM = 0xE0,
                  CMD_PROGRAM = 0x80, CMD_RANDOM_IN = 0x85, CMD_PROGRAM_CONFIRM = 0x10, CMD_ERASE = 0x60,
                  CMD_ERASE_CONFIRM = 0xD0, CMD_STATUS = 0x70, CMD_READ_ID = 0x90, CMD_RESET = 0xFF;
// The column counter is 12 bits wide on the chip; it stops rather than wraps
// here, and every byte past the page register is refused.
constexpr uint32_t ColumnLimit = 0xFFFF;
}  // namespace

NandFlash::NandFlash(Bus& bus, Clock& clock) : bus_(bus), clock_(clock) {}

void NandFlash::reset() {
    phase_ = statusReturn_ = Phase::Idle;
    reg_.fill(0xFF);
    column_ = row_ = 0;
    addressCycles_ = 0;
    idIndex_ = 0;
    lastFailed_ = false;
    readyAt_ = 0;
    work_ = Work::None;
    undoBlock_.clear();
}

void NandFlash::refuse(uint32_t offset, uint32_t value, bool write, const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "NAND flash: %s", what);
    bus_.guestError(0x40000000u + offset, value, write, text);
}

uint32_t NandFlash::read(uint32_t offset, unsigned size) {
    if (windowEnabled && !windowEnabled()) {
        refuse(offset, 0, false, "window used while chip select 3 is not assigned to NAND flash");
        return 0xFF;
    }
    if (size != 1) {
        refuse(offset, 0, false, "the chip's data bus is 8 bits wide");
        return 0xFF;
    }
    if (offset & (WINDOW_CLE | WINDOW_ALE)) {
        refuse(offset, 0, false, "read with a latch enable raised");
        return 0xFF;
    }
    return dataRead();
}

void NandFlash::write(uint32_t offset, uint32_t value, unsigned size) {
    if (windowEnabled && !windowEnabled())
        return refuse(offset, value, true, "window used while chip select 3 is not assigned to NAND flash");
    if (size != 1) return refuse(offset, value, true, "the chip's data bus is 8 bits wide");
    uint8_t byte = uint8_t(value);
    switch (offset & (WINDOW_CLE | WINDOW_ALE)) {
    case WINDOW_CLE:
        return command(byte);
    case WINDOW_ALE:
        return address(byte);
    case 0:
        return dataWrite(byte);
    default:
        return refuse(offset, value, true, "command and address latch enables raised together");
    }
}

void NandFlash::record(Operation::Kind k, bool failed) {
    ops_.push_back(Operation{k, rowBlock(), rowPage(), column_, commandTime_, failed});
}

void NandFlash::command(uint8_t c) {
    if (busy() && c != CMD_STATUS && c != CMD_RESET)
        return refuse(WINDOW_CLE, c, true, "command while the chip is busy");
    // 00 after a status read, before any address cycle: the chip is back at
    // its data output, where a random data output may follow at once.
    const bool backAtData = phase_ == Phase::ReadAddress && addressCycles_ == 0 && statusReturn_ == Phase::DataOut;
    // Commands that take address cycles start counting them afresh.
    if (c == CMD_READ || c == CMD_READ_ID || c == CMD_RANDOM_OUT || c == CMD_PROGRAM || c == CMD_RANDOM_IN ||
        c == CMD_ERASE) {
        addressCycles_ = 0;
        commandTime_ = clock_.now();
    }
    switch (c) {
    case CMD_RESET:
        return resetChip();
    case CMD_STATUS:
        // 00 without an address goes back to the data output.
        if (phase_ != Phase::Status) statusReturn_ = phase_ == Phase::DataOut ? Phase::DataOut : Phase::Idle;
        phase_ = Phase::Status;
        return;
    case CMD_READ_ID:
        phase_ = Phase::ReadId;
        idIndex_ = 0;
        return;
    case CMD_READ:
        phase_ = Phase::ReadAddress;
        return;
    case CMD_READ_CONFIRM:
        if (phase_ != Phase::ReadAddress || addressCycles_ != 5) {
            phase_ = Phase::Idle;
            return refuse(WINDOW_CLE, c, true, "read confirm without a read address");
        }
        loadPage();
        return;
    case CMD_RANDOM_OUT:
        if (phase_ != Phase::DataOut && !(phase_ == Phase::Status && statusReturn_ == Phase::DataOut) && !backAtData) {
            phase_ = Phase::Idle;
            return refuse(WINDOW_CLE, c, true, "random data output without a page read");
        }
        phase_ = Phase::RandomOutAddress;
        return;
    case CMD_RANDOM_OUT_CONFIRM:
        if (phase_ != Phase::RandomOutAddress || addressCycles_ != 2) {
            phase_ = Phase::Idle;
            return refuse(WINDOW_CLE, c, true, "random data output confirm without its column");
        }
        phase_ = Phase::DataOut;
        return;
    case CMD_PROGRAM:
        // The data register starts all ones: bytes not loaded program nothing.
        reg_.fill(0xFF);
        loaded_ = false;
        phase_ = Phase::ProgramAddress;
        return;
    case CMD_RANDOM_IN:
        if (phase_ != Phase::DataIn) {
            phase_ = Phase::Idle;
            return refuse(WINDOW_CLE, c, true, "random data input outside a page program");
        }
        phase_ = Phase::RandomInAddress;
        return;
    case CMD_PROGRAM_CONFIRM:
        if (phase_ != Phase::DataIn) {
            phase_ = Phase::Idle;
            return refuse(WINDOW_CLE, c, true, "program confirm without a page program");
        }
        programPage();
        return;
    case CMD_ERASE:
        phase_ = Phase::EraseAddress;
        return;
    case CMD_ERASE_CONFIRM:
        if (phase_ != Phase::EraseAddress || addressCycles_ != 3) {
            phase_ = Phase::Idle;
            return refuse(WINDOW_CLE, c, true, "erase confirm without a block address");
        }
        eraseBlock();
        return;
    default:
        phase_ = Phase::Idle;
        return refuse(WINDOW_CLE, c, true, "command the chip does not have");
    }
}

void NandFlash::address(uint8_t a) {
    if (busy()) return refuse(WINDOW_ALE, a, true, "address cycle while the chip is busy");
    unsigned limit = 0;
    switch (phase_) {
    case Phase::ReadId:
        limit = 1;
        break;
    case Phase::ReadAddress:
    case Phase::ProgramAddress:
        limit = 5;
        break;
    case Phase::RandomOutAddress:
    case Phase::RandomInAddress:
        limit = 2;
        break;
    case Phase::EraseAddress:
        limit = 3;
        break;
    default:
        return refuse(WINDOW_ALE, a, true, "address cycle outside an addressed command");
    }
    if (addressCycles_ >= limit) return refuse(WINDOW_ALE, a, true, "more address cycles than the command takes");
    addressBytes_[addressCycles_++] = a;
    if (addressCycles_ < limit) return;
    const uint32_t* b = addressBytes_;
    switch (phase_) {
    case Phase::ReadAddress:
    case Phase::ProgramAddress:
        column_ = b[0] | (b[1] & 0x0Fu) << 8;
        row_ = b[2] | b[3] << 8 | (b[4] & 0x01u) << 16;
        if (phase_ == Phase::ProgramAddress) phase_ = Phase::DataIn;
        break;
    case Phase::RandomOutAddress:
    case Phase::RandomInAddress:
        column_ = b[0] | (b[1] & 0x0Fu) << 8;
        if (phase_ == Phase::RandomInAddress) phase_ = Phase::DataIn;
        break;
    case Phase::EraseAddress:
        row_ = b[0] | b[1] << 8 | (b[2] & 0x01u) << 16;
        break;
    default:
        break;
    }
}

uint8_t NandFlash::dataRead() {
    if (phase_ == Phase::Status) {
        uint8_t s = STATUS_NOT_PROTECTED;
        if (!busy()) s |= STATUS_READY;
        if (lastFailed_) s |= STATUS_FAIL;
        return s;
    }
    if (busy()) {
        refuse(0, 0, false, "data read while the chip is busy");
        return 0xFF;
    }
    if (phase_ == Phase::ReadAddress && addressCycles_ == 0 && statusReturn_ == Phase::DataOut)
        phase_ = Phase::DataOut;  // 00 after a status read: back to the data
    if (phase_ == Phase::ReadId) {
        const uint8_t id[2] = {maker, device};
        return idIndex_ < 2 ? id[idIndex_++] : 0xFF;
    }
    if (phase_ != Phase::DataOut) {
        refuse(0, 0, false, "data read without a page read");
        return 0xFF;
    }
    if (column_ >= PAGE_BYTES) {
        if (column_ < ColumnLimit) ++column_;
        refuse(0, 0, false, "data read past the end of the page");
        return 0xFF;
    }
    return reg_[column_++];
}

void NandFlash::dataWrite(uint8_t v) {
    if (busy()) return refuse(0, v, true, "data write while the chip is busy");
    if (phase_ != Phase::DataIn) return refuse(0, v, true, "data write outside a page program");
    if (column_ >= PAGE_BYTES) {
        if (column_ < ColumnLimit) ++column_;
        return refuse(0, v, true, "data write past the end of the page");
    }
    if (!loaded_ || column_ < loadedFirst_) loadedFirst_ = column_;
    if (!loaded_ || column_ > loadedLast_) loadedLast_ = column_;
    loaded_ = true;
    reg_[column_++] = v;
}

void NandFlash::loadPage() {
    reg_ = page(rowBlock(), rowPage());
    phase_ = Phase::DataOut;
    statusReturn_ = Phase::DataOut;
    record(Operation::Kind::Read, false);
    startBusy(Work::Read, timing.read);
}

void NandFlash::programPage() {
    const uint32_t block = rowBlock(), pg = rowPage();
    // Only the bad-block mark: the program a block takes after its data has
    // been given up, whatever was programmed before.
    const bool markOnly = pg < 2 && loaded_ && loadedFirst_ == DATA_BYTES && loadedLast_ == DATA_BYTES;
    if (!markOnly) {
        auto highest = highestPage_.find(block);
        if (highest != highestPage_.end() && pg < highest->second) {
            char text[96];
            std::snprintf(text, sizeof text, "program of page %u of block %u after its page %u (pages go in order)", pg,
                          block, highest->second);
            refuse(WINDOW_CLE, CMD_PROGRAM_CONFIRM, true, text);
        }
        if (++programs_[key(block, pg)] > PARTIAL_PROGRAMS) {
            char text[96];
            std::snprintf(text, sizeof text, "program %u of page %u of block %u since its erase (at most %u)",
                          programs_[key(block, pg)], pg, block, PARTIAL_PROGRAMS);
            refuse(WINDOW_CLE, CMD_PROGRAM_CONFIRM, true, text);
        }
        if (highest == highestPage_.end() || pg > highest->second) highestPage_[block] = pg;
    }
    bool failed = factoryBad_.count(block) || failProgram_.count(block);
    undoBlock_.clear();
    undoKey_ = key(block, pg);
    undoPage_ = page(block, pg);
    if (!failed) {
        // Programming only clears bits.
        Page p = undoPage_;
        for (uint32_t i = 0; i < PAGE_BYTES; ++i) p[i] &= reg_[i];
        setPage(block, pg, p);
    }
    lastFailed_ = failed;
    phase_ = statusReturn_ = Phase::Idle;
    record(Operation::Kind::Program, failed);
    startBusy(Work::Program, timing.program);
}

void NandFlash::eraseBlock() {
    const uint32_t block = rowBlock();
    bool failed = (factoryBad_.count(block) && !factoryBadErasePasses) || failErase_.count(block);
    undoBlock_.clear();
    if (!failed) {
        for (uint32_t p = 0; p < PAGES_PER_BLOCK; ++p) {
            auto it = pages_.find(key(block, p));
            if (it != pages_.end()) {
                undoBlock_.emplace_back(it->first, std::move(it->second));
                pages_.erase(it);
            }
            programs_.erase(key(block, p));
        }
        highestPage_.erase(block);
    }
    lastFailed_ = failed;
    phase_ = statusReturn_ = Phase::Idle;
    record(Operation::Kind::Erase, failed);
    startBusy(Work::Erase, timing.erase);
}

void NandFlash::resetChip() {
    commandTime_ = clock_.now();
    Time t = timing.reset;
    if (busy()) {
        // The share of the busy time that has passed decides how much of the
        // interrupted program or erase reached the array.
        const Time done = clock_.now() - busySince_, whole = readyAt_ - busySince_;
        switch (work_) {
        case Work::Program: {
            t = timing.resetProgram;
            const uint32_t bytes = uint32_t(uint64_t(PAGE_BYTES) * done / whole);
            Page p = page(undoKey_ / PAGES_PER_BLOCK, undoKey_ % PAGES_PER_BLOCK);
            std::copy(undoPage_.begin() + bytes, undoPage_.end(), p.begin() + bytes);
            setPage(undoKey_ / PAGES_PER_BLOCK, undoKey_ % PAGES_PER_BLOCK, p);
            break;
        }
        case Work::Erase: {
            t = timing.resetErase;
            const uint32_t pages = uint32_t(uint64_t(PAGES_PER_BLOCK) * done / whole);
            for (auto& [k, bytes] : undoBlock_)
                if (k % PAGES_PER_BLOCK >= pages) pages_[k] = std::move(bytes);
            break;
        }
        case Work::Reset:
            // A reset during a reset: it ends no sooner than the first would.
            t = std::max(t, readyAt_ - clock_.now());
            break;
        default:
            break;
        }
    }
    undoBlock_.clear();
    phase_ = statusReturn_ = Phase::Idle;
    row_ = column_ = 0;
    lastFailed_ = false;
    record(Operation::Kind::Reset, false);
    startBusy(Work::Reset, t);
}

void NandFlash::markFactoryBad(uint32_t block) {
    block &= BLOCKS - 1;
    factoryBad_.insert(block);
    for (uint32_t p = 0; p < 2; ++p) {
        Page bytes = page(block, p);
        bytes[DATA_BYTES] = 0x00;
        setPage(block, p, bytes);
    }
}

std::array<uint8_t, NandFlash::PAGE_BYTES> NandFlash::page(uint32_t block, uint32_t pg) const {
    auto it = pages_.find((block & (BLOCKS - 1)) * PAGES_PER_BLOCK + (pg & (PAGES_PER_BLOCK - 1)));
    if (it != pages_.end()) return *it->second;
    Page erased;
    erased.fill(0xFF);
    return erased;
}

void NandFlash::setPage(uint32_t block, uint32_t pg, const std::array<uint8_t, PAGE_BYTES>& bytes) {
    uint32_t key = (block & (BLOCKS - 1)) * PAGES_PER_BLOCK + (pg & (PAGES_PER_BLOCK - 1));
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; })) {
        pages_.erase(key);
        return;
    }
    auto& slot = pages_[key];
    if (!slot) slot = std::make_unique<Page>();
    *slot = bytes;
}

}  // namespace sim
