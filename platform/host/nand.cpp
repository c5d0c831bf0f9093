#include "platform/host/nand.h"

#include <cstring>

#include "platform/host/kernel.h"
#include "platform/host/system.h"

namespace host {

bool NandLayer::acquire(NandChip* chip) {
    if (holder_ == chip) return true;
    Kernel& k = system_.kernel();
    if (!waitObject_) waitObject_ = k.createSemaphore(0);
    if (holder_) ++waits_;
    k.waitFor(waitObject_, std::nullopt, [&] { return holder_ == nullptr || system_.halted(); });
    if (holder_ || system_.halted()) return false;
    holder_ = chip;
    return true;
}

void NandLayer::release(NandChip* chip) {
    if (holder_ != chip) return;
    holder_ = nullptr;
    if (waitObject_) system_.kernel().wake(waitObject_);
}

}  // namespace host

namespace {

using host::NandLayer;
using host::System;

// The NAND window of EBI0 chip select 3: data, address latch (A21), command
// latch (A22).
constexpr uint32_t Data = 0x40000000, Address = Data + 0x200000, Command = Data + 0x400000;

constexpr uint8_t CmdRead = 0x00, CmdReadConfirm = 0x30, CmdRandomOut = 0x05, CmdRandomOutConfirm = 0xE0,
                  CmdProgram = 0x80, CmdRandomIn = 0x85, CmdProgramConfirm = 0x10, CmdErase = 0x60,
                  CmdEraseConfirm = 0xD0, CmdStatus = 0x70, CmdReadId = 0x90, CmdReset = 0xFF;
constexpr uint8_t StatusFail = 0x01, StatusReady = 0x40;

// The chip drivers the layer knows, by identification bytes.
struct ChipDriver {
    uint8_t maker, device;
    Value blocks, pagesPerBlock, dataBytes, spareBytes;
};
constexpr ChipDriver Drivers[] = {
    {0xEC, 0xDA, 2048, 64, 2048, 64},  // Samsung K9F2G08
};

// The layer's words of a chip object.
enum : unsigned { WordBound, WordDriver, WordOpen };
constexpr Value BoundMark = 0x4E414E44;  // "NAND"
enum : Value { OpenNone = 0, OpenRead = 1, OpenProgram = 2 };

NandLayer& layer() { return System::current().nand(); }
void command(uint8_t c) { System::current().cpuWrite8(Command, c); }
void address(uint8_t a) { System::current().cpuWrite8(Address, a); }
uint8_t data() { return System::current().cpuRead8(Data); }
void dataOut(uint8_t v) { System::current().cpuWrite8(Data, v); }

const ChipDriver* driverOf(const NandChip* chip) {
    if (!chip || chip->layer[WordBound] != BoundMark || chip->layer[WordDriver] >= std::size(Drivers)) return nullptr;
    return &Drivers[chip->layer[WordDriver]];
}

void sendColumn(Value column) {
    address(uint8_t(column));
    address(uint8_t(column >> 8));
}

void sendRow(Value block, Value page, const ChipDriver& d) {
    Value row = block * d.pagesPerBlock + page;
    address(uint8_t(row));
    address(uint8_t(row >> 8));
    address(uint8_t(row >> 16));
}

// Polls the chip's status until it is ready, the calling task sleeping in
// between; false when it is still busy after the bound.
bool pollReady(uint64_t boundUs, uint8_t* status) {
    System& s = System::current();
    command(CmdStatus);
    const sim::Time deadline = s.now() + sim::us(boundUs);
    for (;;) {
        uint8_t st = data();
        if (st & StatusReady) {
            if (status) *status = st;
            return true;
        }
        if (s.now() >= deadline || s.halted()) return false;
        s.kernel().sleepUntil(s.now() + sim::us(NandLayer::PollIntervalUs));
    }
}

// Waits for the operation just started; returns its status, or nothing when
// the chip stays busy too long. The operation is then given up with a reset,
// and the chip takes no command before the reset has ended (tRST): the wait
// for it keeps the next operation from reaching a busy chip, which would
// ignore it.
bool waitReady(uint8_t* status) {
    if (pollReady(NandLayer::ReadyTimeoutUs, status)) return true;
    command(CmdReset);
    layer().setSettled(pollReady(NandLayer::ResetTimeoutUs, nullptr));
    return false;
}

// Before an operation: a chip whose last reset was not seen to end may still
// be busy. False when it stays busy: the operation must not be sent.
bool chipReady() {
    if (layer().settled()) return true;
    const bool ready = pollReady(NandLayer::ReadyTimeoutUs, nullptr);
    layer().setSettled(ready);
    return ready;
}

// Ends the binding's access: the chip is deselected and the lock released. A
// program that was never confirmed is abandoned (nothing is programmed).
void closeAccess(NandChip* chip) {
    chip->layer[WordOpen] = OpenNone;
    layer().release(chip);
}

// Whether a transfer stays inside the page register and the chip: the chip
// ignores address bits it does not have, so a block beyond it would wrap onto
// another block; the layer refuses it instead.
bool transferFits(const ChipDriver& d, Value block, Value page, Value column, Value length, const uint8_t* buffer,
                  bool checkRow) {
    const Value pageBytes = d.dataBytes + d.spareBytes;
    if (checkRow && (block >= d.blocks || page >= d.pagesPerBlock)) return false;
    if (column > pageBytes || length > pageBytes - column) return false;
    return buffer || length == 0;
}

Value transfer(NandChip* chip, Value block, Value page, Value column, Value length, uint8_t* buffer, Value begin,
               Value end, Value kind) {
    const ChipDriver* d = driverOf(chip);
    if (!d) return 1;
    const bool open = begin == 0;
    // Continuing needs an access of the same kind that this binding left open.
    bool ok = transferFits(*d, block, page, column, length, buffer, !open) &&
              (!open || chip->layer[WordOpen] == kind);
    if (ok && !open) ok = layer().acquire(chip) && chipReady();
    if (!ok) {
        // A refused call that opens a page or ends the access still closes
        // the binding's access, so the lock is never left behind.
        if (!open || end) closeAccess(chip);
        return 1;
    }
    if (kind == OpenRead) {
        if (open) {
            command(CmdRandomOut);
            sendColumn(column);
            command(CmdRandomOutConfirm);
        } else {
            command(CmdRead);
            sendColumn(column);
            sendRow(block, page, *d);
            command(CmdReadConfirm);
            if (!waitReady(nullptr)) {
                closeAccess(chip);
                return 1;
            }
            command(CmdRead);  // back from the status to the data
        }
        for (Value i = 0; i < length; ++i) buffer[i] = data();
    } else {
        if (open) {
            command(CmdRandomIn);
            sendColumn(column);
        } else {
            command(CmdProgram);
            sendColumn(column);
            sendRow(block, page, *d);
        }
        for (Value i = 0; i < length; ++i) dataOut(buffer[i]);
    }
    chip->layer[WordOpen] = kind;
    if (!end) return 0;
    Value result = 0;
    if (kind == OpenProgram) {
        uint8_t status = 0;
        command(CmdProgramConfirm);
        result = waitReady(&status) && !(status & StatusFail) ? 0 : 1;
    }
    closeAccess(chip);
    return result;
}

Value readPage(NandChip* chip, Value block, Value page, Value column, Value length, uint8_t* buffer, Value begin,
               Value end) {
    return transfer(chip, block, page, column, length, buffer, begin, end, OpenRead);
}

Value programPage(NandChip* chip, Value block, Value page, Value column, Value length, uint8_t* buffer, Value begin,
                  Value end) {
    return transfer(chip, block, page, column, length, buffer, begin, end, OpenProgram);
}

// Erase and the bad-block test are whole operations: they end an access the
// binding left open, and deselect the chip when done.
Value eraseBlock(NandChip* chip, Value block) {
    const ChipDriver* d = driverOf(chip);
    if (!d) return 1;
    if (block >= d->blocks || !layer().acquire(chip) || !chipReady()) {
        closeAccess(chip);
        return 1;
    }
    command(CmdErase);
    sendRow(block, 0, *d);
    command(CmdEraseConfirm);
    uint8_t status = 0;
    Value result = waitReady(&status) && !(status & StatusFail) ? 0 : 1;
    closeAccess(chip);
    return result;
}

// A block is bad when the first spare byte of page 0 or page 1 is not 0xFF. A
// block the chip does not have, or one that cannot be read, counts as bad.
Value isBadBlock(NandChip* chip, Value block) {
    const ChipDriver* d = driverOf(chip);
    if (!d) return 1;
    if (block >= d->blocks || !layer().acquire(chip) || !chipReady()) {
        closeAccess(chip);
        return 1;
    }
    Value bad = 0;
    for (Value page = 0; page < 2 && !bad; ++page) {
        command(CmdRead);
        sendColumn(d->dataBytes);
        sendRow(block, page, *d);
        command(CmdReadConfirm);
        if (!waitReady(nullptr)) {
            bad = 1;
            break;
        }
        command(CmdRead);
        if (data() != 0xFF) bad = 1;
    }
    closeAccess(chip);
    return bad;
}

Value pagesPerBlock(NandChip* chip, Value) {
    const ChipDriver* d = driverOf(chip);
    return d ? d->pagesPerBlock : 0;
}

Value pageDataSize(NandChip* chip, Value) {
    const ChipDriver* d = driverOf(chip);
    return d ? d->dataBytes : 0;
}

}  // namespace

extern "C" Value nand_initialize_by_name(NandChip* chip, const char* interfaceName) {
    if (!chip) return 1;
    // An earlier binding of this object lets go of the chip first.
    if (layer().holder() == chip) closeAccess(chip);
    std::memset(chip, 0, sizeof *chip);
    if (!interfaceName || std::strcmp(interfaceName, NandLayer::InterfaceName) != 0) return 1;
    if (!layer().acquire(chip)) return 1;
    command(CmdReset);
    uint8_t maker = 0, device = 0;
    layer().setSettled(pollReady(NandLayer::ResetTimeoutUs, nullptr));
    if (layer().settled()) {
        command(CmdReadId);
        address(0x00);
        maker = data();
        device = data();
    }
    layer().release(chip);
    for (Value i = 0; i < std::size(Drivers); ++i) {
        if (Drivers[i].maker != maker || Drivers[i].device != device) continue;
        chip->readPage = readPage;
        chip->programPage = programPage;
        chip->eraseBlock = eraseBlock;
        chip->isBadBlock = isBadBlock;
        chip->pagesPerBlock = pagesPerBlock;
        chip->pageDataSize = pageDataSize;
        chip->layer[WordBound] = BoundMark;
        chip->layer[WordDriver] = i;
        return 0;
    }
    return 1;
}
