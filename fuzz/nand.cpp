// "NfIodev0"'s register interface as the application drives it, in the build
// this target is linked with (fuzz_nand: the full build; fuzz_nand_upgrade:
// the upgrade build without block and geometry checks), with the flash file
// system asking for the chip in between: every register number (in range,
// just out, huge), blocks inside and outside the window, commands behind right
// and wrong guard words, page bytes from the application. Each input runs on
// a freshly booted board, checked whole after every operation: the registers
// keep their bounds, busy returns to 0, nothing outside the page buffer's
// first 2048 bytes is written, and neither the NAND layer nor the chip model
// is driven outside the chip or the page (no guest error). Every command the
// device completes is replayed on a shadow of the chip (what each page holds
// after the programs and erases the application asked for): a read must leave
// in the page buffer the shadow's bytes at its page and column, every command
// must leave the rest of the buffer as the application left it, and a
// bad-block test must answer the marks in the shadow's spare bytes.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "fuzz/support/board.h"
#include "kernel/5074-kernel/src/nandflash_iodev.h"
#include "platform/host/flashfs.h"
#include "platform/host/nand.h"
#include "sim/board.h"
#include "sim/models/nand_flash.h"

namespace {

using namespace nandflash;
using fuzz::check;

#if defined(FW_IMAGE_UPGRADE)
constexpr bool UpgradeBuild = true;
#else
constexpr bool UpgradeBuild = false;
#endif

constexpr Value Guards[] = {0, ProgramGuard, EraseGuard, MarkBadGuard, 0x12345678};
constexpr Value Blocks[] = {2, 3, 511, 512, 513, 0, 1, 2047, 2048, 4096, 0xFFFFFFFF, 0x80000000};

// The chip as the application's commands leave it, replayed with the rules of
// the device, the NAND layer and the chip: a program clears bits (AND) from a
// page register that starts all ones, an erase sets the block to 0xFF, begin 0
// continues only an access of the same kind left open, and an erase, a
// bad-block test or a refused call that opens or ends an access closes it.
// A page whose content the shadow cannot know is unknown and never compared:
// the file system's first block (it formats it on its own), a program that
// breaks the chip's rules (pages out of order, more than NOP programs: the
// model reports it and the data is no longer guaranteed), a program whose
// data the application changed while the command was under way; and the whole
// chip once the layer has reset it (a time-out) or the chip failed a program
// or an erase.
class Shadow {
public:
    static constexpr Value Blocks = sim::NandFlash::BLOCKS, PageBytes = sim::NandFlash::PAGE_BYTES;
    static constexpr Value NoBlock = 0xFFFFFFFF, NoPage = 0xFFFFFFFF, SpareColumn = PageDataBytes;

    Shadow(fuzz::Board& board, host::Region buffer) : board_(board), buffer_(buffer) {
        for (const host::flashfs::Instance& i : host::flashfs::instances())
            if (i.number == 0) fileSystemBlock_ = i.firstBlock;
        seenOps_ = board.hw().nand->operations().size();
    }

    // The application's register write, through the device; returns its answer.
    Error write(host::Device& dev, Value reg, Value value) {
        const Error e = dev.writeRegister(reg, value);
        if (e != Success) return e;
        if (reg < RegCommand) {
            regs_[reg] = value;
            if (pending_ && argsTaken_) wroteWhileBusy_.set(reg);
        }
        if (reg == RegCommand) {
            pending_ = true;
            argsTaken_ = false;
            command_ = value;
            dirty_.reset();
            wroteWhileBusy_.reset();
        }
        return e;
    }
    // A page byte the application writes into the buffer.
    void poke(Value at, uint8_t value) {
        buffer_.data[at] = value;
        if (pending_ && argsTaken_) dirty_.set(at);
    }
    // Before the board's time runs: a command posted since is taken up by the
    // device's task with the registers as they are now.
    void beforeTime() {
        if (!pending_ || argsTaken_) return;
        argsTaken_ = true;
        std::memcpy(args_, regs_, sizeof args_);
        std::memcpy(before_.data(), buffer_.data, PageDataBytes);
    }
    void runFor(sim::Time t) {
        if (t > 0) beforeTime();
        board_.sys().runFor(t);
    }

    // After every operation: a command the device has completed is replayed
    // and its results compared.
    void settle() {
        noteChipOperations();
        const NandFlashDevice& d = nandFlashDevice;
        if (pending_ && d.busy == 0) {
            check(argsTaken_, "NAND: a command done before its task took it up");
            pending_ = false;
            expected_ = before_;
            care_.set();
            replay();
            regs_[RegGuard] = 0;
            for (Value i = 0; i < PageDataBytes; ++i) {
                if (care_[i] && !dirty_[i] && buffer_.data[i] != expected_[i]) {
                    char what[200];
                    std::snprintf(what, sizeof what,
                                  "NAND: page buffer byte %u holds 0x%02X, the shadow 0x%02X (command %u, block %u, "
                                  "page %u, column %u, length %u, begin %u)",
                                  unsigned(i), buffer_.data[i], expected_[i], unsigned(command_), unsigned(args_[0]),
                                  unsigned(args_[1]), unsigned(args_[2]), unsigned(args_[3]), unsigned(args_[4]));
                    fuzz::fail(what);
                }
            }
        }
        // Between commands the registers hold what the application wrote (or
        // what a bad-block mark left there); the mark rewrites them as it runs.
        const Value record[6] = {d.block, d.page, d.column, d.length, d.beginFlag, d.endFlag};
        for (Value r = 0; r < 6 && !pending_; ++r) {
            if (record[r] == regs_[r]) continue;
            char what[120];
            std::snprintf(what, sizeof what, "NAND: register %u holds 0x%X, written 0x%X", unsigned(r),
                          unsigned(record[r]), unsigned(regs_[r]));
            fuzz::fail(what);
        }
    }

private:
    struct Page {
        bool known = true;
        unsigned programs = 0;  // since the block's erase
        std::array<uint8_t, PageBytes> bytes;
        Page() { bytes.fill(0xFF); }
    };
    enum class Open { None, Read, Program };

    static uint32_t key(Value block, Value page) { return block * PagesPerBlock + page; }
    Page& page(Value block, Value pg) { return pages_[key(block, pg)]; }
    bool known(Value block, Value pg) { return trusted_ && block != fileSystemBlock_ && page(block, pg).known; }

    void noteChipOperations() {
        const auto& ops = board_.hw().nand->operations();
        for (; seenOps_ < ops.size(); ++seenOps_) {
            const auto& op = ops[seenOps_];
            if (op.kind == sim::NandFlash::Operation::Kind::Reset || op.failed) trusted_ = false;
        }
    }

    // The device's own range check (the full build) and the layer's.
    static bool deviceTakes(Value block, Value pg, Value column, Value length) {
        if (UpgradeBuild) return true;
        return block - FirstBlock < LastBlock - FirstBlock + 1 && pg < PagesPerBlock && length <= PageDataBytes &&
               column <= PageDataBytes - length;
    }
    static bool layerTakes(Value block, Value pg, Value column, Value length, bool checkRow) {
        if (checkRow && (block >= Blocks || pg >= PagesPerBlock)) return false;
        return column <= PageBytes && length <= PageBytes - column;
    }
    void close() { open_ = Open::None; }

    void replay() {
        const Value block = args_[RegBlock], pg = args_[RegPage], column = args_[RegColumn], length = args_[RegLength],
                    begin = args_[RegBeginFlag], end = args_[RegEndFlag], guard = args_[RegGuard];
        switch (command_) {
        case CmdReadPage:
            if (deviceTakes(block, pg, column, length)) read(block, pg, column, length, begin, end);
            break;
        case CmdProgramPage:
            if (guard == ProgramGuard && deviceTakes(block, pg, column, length))
                program(block, pg, column, length, before_.data(), begin, end);
            break;
        case CmdEraseBlock:
            if (guard == EraseGuard && deviceTakes(block, 0, 0, 0)) erase(block);
            break;
        case CmdBadBlockTest:
            if (deviceTakes(block, 0, 0, 0)) badBlockTest(block);
            break;
        case CmdMarkBad:
            if (guard == MarkBadGuard && deviceTakes(block, 0, 0, 0)) {
                // The mark goes from the buffer's first byte, through the
                // registers, into the first spare byte of pages 0 and 1. The
                // device writes the registers as it starts, before the
                // application can write them again; the second page is the
                // page register when the first program is done, so a page
                // written meanwhile leaves the mark anywhere in the block, and
                // a first byte written meanwhile leaves both marks unknown.
                static const uint8_t mark[1] = {0};
                expected_[0] = 0;
                program(block, 0, SpareColumn, 1, mark, 1, 1, dirty_[0]);
                program(block, 1, SpareColumn, 1, mark, 1, 1, dirty_[0]);
                if (wroteWhileBusy_[RegPage] && block < Blocks)
                    for (Value pg = 0; pg < PagesPerBlock; ++pg) page(block, pg).known = false;
                const Value marked[6] = {block, 1, SpareColumn, 1, 1, 1};
                for (Value r = 0; r < 6; ++r)
                    if (!wroteWhileBusy_[r]) regs_[r] = marked[r];
            }
            break;
        default:
            break;
        }
    }

    void read(Value block, Value pg, Value column, Value length, Value begin, Value end) {
        const bool more = begin == 0;
        if (!layerTakes(block, pg, column, length, !more) || (more && open_ != Open::Read)) {
            if (!more || end) close();
            return;
        }
        if (!more) {
            // The chip's page register takes the page; begin 0 reads on from it.
            openKnown_ = known(block, pg);
            openBytes_ = page(block, pg).bytes;
        }
        for (Value i = 0; i < length; ++i) {
            expected_[i] = openBytes_[column + i];
            care_[i] = openKnown_;
        }
        open_ = end ? Open::None : Open::Read;
    }

    void program(Value block, Value pg, Value column, Value length, const uint8_t* data, Value begin, Value end,
                 bool dataUncertain = false) {
        const bool more = begin == 0;
        if (!layerTakes(block, pg, column, length, !more) || (more && open_ != Open::Program)) {
            if (!more || end) close();
            return;
        }
        if (!more) {
            program_ = Program{block, pg};
            program_.reg.fill(0xFF);
        }
        for (Value i = 0; i < length; ++i) {
            const Value at = column + i;
            program_.reg[at] = data[i];
            if (!program_.loaded || at < program_.first) program_.first = at;
            if (!program_.loaded || at > program_.last) program_.last = at;
            program_.loaded = true;
            if (dataUncertain || (data == before_.data() && dirty_[i])) program_.uncertain = true;
        }
        open_ = Open::Program;
        if (!end) return;
        close();
        Page& p = page(program_.block, program_.page);
        const bool markOnly =
            program_.page < 2 && program_.loaded && program_.first == SpareColumn && program_.last == SpareColumn;
        bool breaksRules = false;
        if (!markOnly) {
            auto highest = highestPage_.find(program_.block);
            breaksRules = highest != highestPage_.end() && program_.page < highest->second;
            breaksRules = ++p.programs > sim::NandFlash::PARTIAL_PROGRAMS || breaksRules;
            if (highest == highestPage_.end() || program_.page > highest->second)
                highestPage_[program_.block] = program_.page;
        }
        for (Value i = 0; i < PageBytes; ++i) p.bytes[i] &= program_.reg[i];
        if (breaksRules || program_.uncertain) p.known = false;
    }

    void erase(Value block) {
        close();
        if (block >= Blocks) return;
        for (Value pg = 0; pg < PagesPerBlock; ++pg) pages_.erase(key(block, pg));
        highestPage_.erase(block);
    }

    // The result register: bad when the first spare byte of page 0 or 1 is
    // not erased, and for a block the chip does not have.
    void badBlockTest(Value block) {
        close();
        if (block < Blocks && !(known(block, 0) && known(block, 1))) return;
        const bool bad =
            block >= Blocks || page(block, 0).bytes[SpareColumn] != 0xFF || page(block, 1).bytes[SpareColumn] != 0xFF;
        check(nandFlashDevice.badBlockResult == Value(bad), "NAND: bad-block result against the shadow's marks");
    }

    struct Program {
        Value block = 0, page = 0;
        std::array<uint8_t, PageBytes> reg{};
        Value first = 0, last = 0;
        bool loaded = false, uncertain = false;
    };

    fuzz::Board& board_;
    host::Region buffer_;
    Value fileSystemBlock_ = NoBlock;
    size_t seenOps_ = 0;
    bool trusted_ = true;
    std::unordered_map<uint32_t, Page> pages_;  // pages not in the map are erased
    std::unordered_map<Value, Value> highestPage_;
    // The device's registers 0 to 6 as the application wrote them.
    Value regs_[7] = {NoBlock, NoPage, 0, 0, 0, 0, 0};
    // The command posted and not yet replayed; the registers and buffer its
    // task took up, and the buffer bytes the application wrote since.
    bool pending_ = false, argsTaken_ = false;
    Value command_ = CmdNone;
    Value args_[7] = {};
    std::array<uint8_t, PageDataBytes> before_{}, expected_{};
    std::bitset<PageDataBytes> care_, dirty_;
    std::bitset<7> wroteWhileBusy_;  // registers written while its task ran it
    // The layer's access left open by the device's binding.
    Open open_ = Open::None;
    bool openKnown_ = false;
    std::array<uint8_t, PageBytes> openBytes_{};
    Program program_;
};

bool waitIdle(Shadow& shadow, host::Device& dev) {
    for (int i = 0; i < 30000; ++i) {
        Value busy = 1;
        check(dev.readRegister(ReadBusy, &busy) == Success, "NAND: busy read refused");
        check(busy <= 1, "NAND: busy word");
        if (!busy) return true;
        shadow.runFor(sim::us(1));
    }
    return false;
}

void checkDevice(fuzz::Board& board, Shadow& shadow) {
    const NandFlashDevice& d = nandFlashDevice;
    if (!UpgradeBuild)
        check((d.block >= FirstBlock && d.block <= LastBlock) || d.block == 0xFFFFFFFF, "NAND: block outside the window");
    shadow.settle();
    board.checkAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    // The device programs whatever page the application names: pages out of
    // order in a block, or a page programmed more often than the chip allows
    // between erases, are the application's doing (the chip model reports
    // them), not the firmware's.
    board.allowGuestError("(pages go in order)");
    board.allowGuestError("since its erase (at most");
    host::Device dev = board.device("NfIodev0");
    host::Region buffer = board.region("_nandflashbuf");
    // Beyond the device's 2048 bytes the region is never written.
    board.guard(buffer.data + PageDataBytes, buffer.size() - PageDataBytes, "the NAND page buffer past its 2048 bytes");
    board.sys().runFor(sim::ms(1));
    Shadow shadow(board, buffer);
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        switch (in.u8() % 8) {
        case 0:  // any register write, also out of the map
            (void)shadow.write(dev, fuzz::registerNumber(in, 8), fuzz::word(in));
            break;
        case 1: {
            Value out = 0;
            const Error e = dev.readRegister(fuzz::registerNumber(in, 10), &out);
            check(e == Success || e == NoSuchRegister, "NAND: register read answer");
            break;
        }
        case 2:  // a block the window may or may not take
            (void)shadow.write(dev, RegBlock, Blocks[in.u8() % (sizeof Blocks / sizeof Blocks[0])]);
            break;
        case 3: {  // a command behind a guard word
            const Value guard = Guards[in.u8() % 5], command = in.u32();
            (void)shadow.write(dev, RegGuard, guard);
            (void)shadow.write(dev, RegCommand, command % 7 == 6 ? command : command % 7);
            break;
        }
        case 4:
            shadow.runFor(sim::us(in.u16() % 3000));
            break;
        case 5:
            host::flashfs::requestMount();
            break;
        case 6: {  // page bytes from the application
            const Value at = in.u16() % PageDataBytes;
            shadow.poke(at, in.u8());
            break;
        }
        default:
            check(waitIdle(shadow, dev), "NAND: a command never ends");
            break;
        }
        checkDevice(board, shadow);
    }
    check(waitIdle(shadow, dev), "NAND: a command never ends");
    shadow.runFor(sim::ms(10));
    checkDevice(board, shadow);
    return 0;
}
