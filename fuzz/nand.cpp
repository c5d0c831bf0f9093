// "NfIodev0"'s register interface as the application drives it, in the build
// this target is linked with (fuzz_nand: the full build; fuzz_nand_upgrade:
// the upgrade build without block and geometry checks), with the flash file
// system asking for the chip in between: every register number (in range,
// just out, huge), blocks inside and outside the window, commands behind right
// and wrong guard words, page bytes from the application. Each input runs on
// a freshly booted board, checked whole after every operation: the registers
// keep their bounds, busy returns to 0, nothing outside the page buffer's
// first 2048 bytes is written, and neither the NAND layer nor the chip model
// is driven outside the chip or the page (no guest error).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/support/board.h"
#include "kernel/5074-kernel/src/nandflash_iodev.h"
#include "platform/host/flashfs.h"
#include "platform/host/nand.h"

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

bool waitIdle(fuzz::Board& board, host::Device& dev) {
    for (int i = 0; i < 30000; ++i) {
        Value busy = 1;
        check(dev.readRegister(ReadBusy, &busy) == Success, "NAND: busy read refused");
        check(busy <= 1, "NAND: busy word");
        if (!busy) return true;
        board.sys().runFor(sim::us(1));
    }
    return false;
}

void checkDevice(fuzz::Board& board) {
    const NandFlashDevice& d = nandFlashDevice;
    if (!UpgradeBuild)
        check((d.block >= FirstBlock && d.block <= LastBlock) || d.block == 0xFFFFFFFF, "NAND: block outside the window");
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
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        switch (in.u8() % 8) {
        case 0:  // any register write, also out of the map
            (void)dev.writeRegister(fuzz::registerNumber(in, 8), fuzz::word(in));
            break;
        case 1: {
            Value out = 0;
            const Error e = dev.readRegister(fuzz::registerNumber(in, 10), &out);
            check(e == Success || e == NoSuchRegister, "NAND: register read answer");
            break;
        }
        case 2:  // a block the window may or may not take
            (void)dev.writeRegister(RegBlock, Blocks[in.u8() % (sizeof Blocks / sizeof Blocks[0])]);
            break;
        case 3: {  // a command behind a guard word
            const Value guard = Guards[in.u8() % 5], command = in.u32();
            (void)dev.writeRegister(RegGuard, guard);
            (void)dev.writeRegister(RegCommand, command % 7 == 6 ? command : command % 7);
            break;
        }
        case 4:
            board.sys().runFor(sim::us(in.u16() % 3000));
            break;
        case 5:
            host::flashfs::requestMount();
            break;
        case 6: {  // page bytes from the application
            const Value at = in.u16() % PageDataBytes;
            buffer.data[at] = in.u8();
            break;
        }
        default:
            check(waitIdle(board, dev), "NAND: a command never ends");
            break;
        }
        checkDevice(board);
    }
    check(waitIdle(board, dev), "NAND: a command never ends");
    board.sys().runFor(sim::ms(10));
    checkDevice(board);
    return 0;
}
