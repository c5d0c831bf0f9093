// "NfIodev0": the application's raw access to the board's NAND chip, beside
// the flash file system that keeps its own blocks on the same chip.
//
// The application writes the address registers, writes a command into
// register 7 and polls register 8 (busy) until the command is done. The task
// "nand_task" carries each command out through the flash file system's NAND
// layer, whose chip-select lock keeps the two users of the chip apart. Page
// data passes through the first 2048 bytes of "_nandflashbuf", reached
// through the SDRAM's uncached alias so that the application's mapping and
// the chip transfers agree without cache maintenance.
//
// Compiled once per image. The upgrade image (FW_IMAGE_UPGRADE) takes any
// block number and runs its commands without the block window and the
// geometry check; everything else is the same in every image.
#include "nandflash_iodev.h"

#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/libc.h"
#include "kernel/linkmap.h"
#include "kernel/startup.h"

#if defined(FW_IMAGE_UPGRADE)
constexpr bool NandChecksRanges = false;
#else
constexpr bool NandChecksRanges = true;
#endif

using namespace nandflash;

static_assert(ProgramGuard != EraseGuard && ProgramGuard != MarkBadGuard && EraseGuard != MarkBadGuard,
              "the guard words are distinct");

namespace {

constexpr Value TaskPriority = 10;
constexpr Value TaskStackBytes = 0x4000;
constexpr Value StartPollMicroseconds = 10000;
constexpr Value NoBlock = 0xFFFFFFFF, NoPage = 0xFFFFFFFF;
constexpr Value FirstSpareColumn = 2048;
constexpr char ChipInterface[] = "K9Fx NAND Flash Chip";

bool blockAccepted(Value block) { return !NandChecksRanges || block - FirstBlock < LastBlock - FirstBlock + 1; }

// The registers a command works on, taken once when the task starts it: the
// application may write registers 0 to 6 while a command runs, and the values
// checked must be the values the chip is given.
struct CommandArgs {
    Value block, page, column, length, beginFlag, endFlag;
};

CommandArgs takeArgs() {
    const NandFlashDevice& d = nandFlashDevice;
    return CommandArgs{d.block, d.page, d.column, d.length, d.beginFlag, d.endFlag};
}

bool inRange(Value block, Value page, Value column, Value length) {
    return !NandChecksRanges || nandflash_iodev_check_range(block, page, column, length) == Success;
}

bool guarded(Value word) { return nandflash_iodev_check_guard(word) == Success; }

// 0x00 into the first spare byte of pages 0 and 1 of the block. The registers
// show what the chip was given; the two program results are not examined.
void markBad(Value block) {
    NandFlashDevice& d = nandFlashDevice;
    NandChip* chip = &d.chip;
    d.page = 0;
    d.column = FirstSpareColumn;
    d.buffer[0] = 0;
    d.length = 1;
    d.beginFlag = 1;
    d.endFlag = 1;
    chip->programPage(chip, block, d.page++, FirstSpareColumn, 1, d.buffer, 1, 1);
    chip->programPage(chip, block, d.page, FirstSpareColumn, 1, d.buffer, 1, 1);
}

// A refused check means the command does nothing at all.
void runCommand(Value command) {
    NandFlashDevice& d = nandFlashDevice;
    NandChip* chip = &d.chip;
    const CommandArgs a = takeArgs();
    switch (command) {
    case CmdReadPage:
        if (inRange(a.block, a.page, a.column, a.length))
            chip->readPage(chip, a.block, a.page, a.column, a.length, d.buffer, a.beginFlag, a.endFlag);
        break;
    case CmdProgramPage:
        if (guarded(ProgramGuard) && inRange(a.block, a.page, a.column, a.length))
            chip->programPage(chip, a.block, a.page, a.column, a.length, d.buffer, a.beginFlag, a.endFlag);
        break;
    case CmdEraseBlock:
        if (guarded(EraseGuard) && inRange(a.block, 0, 0, 0)) chip->eraseBlock(chip, a.block);
        break;
    case CmdBadBlockTest:
        if (inRange(a.block, 0, 0, 0)) d.badBlockResult = chip->isBadBlock(chip, a.block);
        break;
    case CmdMarkBad:
        if (guarded(MarkBadGuard) && inRange(a.block, 0, 0, 0)) markBad(a.block);
        break;
    default:  // 5 and negative values: an empty cycle of busy
        break;
    }
}

// The task cannot serve commands: busy stays 1, so every command is refused
// for the life of the image. Closing its own task ends it.
[[noreturn]] void giveUp() {
    NandFlashDevice& d = nandFlashDevice;
    d.busy = 1;
    if (d.semaphore) {
        Close(d.semaphore);
        d.semaphore = nullptr;
    }
    CloseANSICTask(d.task);
    Exit(1);  // not reached: closing the running task ends it
}

}  // namespace

extern "C" {

NandFlashDevice nandFlashDevice;
Value nandflash_iodev_started;

Error nandflash_iodev_create(IODeviceVector* vector) {
    (void)vector;
    return Success;
}

Error nandflash_iodev_check_range(Value block, Value page, Value column, Value length) {
    NandChip* chip = &nandFlashDevice.chip;
    const Value pageSize = chip->pageDataSize(chip, 0);
    const Value pages = chip->pagesPerBlock(chip, 0);
    if (block - FirstBlock >= LastBlock - FirstBlock + 1 || block == NoBlock) return Failure;
    if (page >= pages || page == NoPage) return Failure;
    // column + length > page size, without the sum wrapping.
    if (length > pageSize || column > pageSize - length) return Failure;
    return Success;
}

Error nandflash_iodev_check_guard(Value word) { return nandFlashDevice.guard == word ? Success : Failure; }

Error nandflash_iodev_read_register(IODeviceVector* vector, Value reg, Value* value) {
    (void)vector;
    const NandFlashDevice& d = nandFlashDevice;
    switch (reg) {
    case 0:
        return Success;  // the caller's word is not written
    case ReadBlock:
        *value = d.block;
        return Success;
    case ReadPage:
        *value = d.page;
        return Success;
    case ReadColumn:
        *value = d.column;
        return Success;
    case ReadLength:
        *value = d.length;
        return Success;
    case ReadBeginFlag:
        *value = d.beginFlag;
        return Success;
    case ReadEndFlag:
        *value = d.endFlag;
        return Success;
    case ReadBadBlockResult:
        *value = d.badBlockResult;
        return Success;
    case ReadBusy:
        *value = d.busy;
        return Success;
    case ReadCommand:
        *value = d.command;
        return Success;
    default:
        return NoSuchRegister;
    }
}

Error nandflash_iodev_write_register(IODeviceVector* vector, Value reg, Value value) {
    (void)vector;
    NandFlashDevice& d = nandFlashDevice;
    switch (reg) {
    case RegBlock:
        if (!blockAccepted(value)) return Failure;
        d.block = value;
        return Success;
    case RegPage:
        if (value >= PagesPerBlock) return Failure;
        d.page = value;
        return Success;
    case RegColumn:
        if (value >= PageDataBytes) return Failure;
        d.column = value;
        return Success;
    case RegLength:
        if (value > PageDataBytes) return Failure;
        d.length = value;
        return Success;
    case RegBeginFlag:
        d.beginFlag = value;
        return Success;
    case RegEndFlag:
        d.endFlag = value;
        return Success;
    case RegGuard:
        d.guard = value;
        return Success;
    case RegCommand:
        // Below 6 as a signed number: negative values are empty commands.
        if (d.busy != 0 || static_cast<int32_t>(value) >= 6) return Failure;
        d.busy = 1;
        d.command = value;
        (void)ReleaseSemaphore(d.semaphore);
        return Success;
    default:
        return NoSuchRegister;
    }
}

void nandflash_iodev_task() {
    NandFlashDevice& d = nandFlashDevice;
    Value id = 0;
    if (GetTaskIdentification(CurrentTask(), &id) != Success) Exit(1);
    while (!nandflash_iodev_started) usleep(StartPollMicroseconds);
    if (CreateSemaphore(0, &d.semaphore) != Success) giveUp();
    // Without a bound chip the operation slots are empty: no command may run,
    // so the device stays busy as when the task cannot start.
    if (nand_initialize_by_name(&d.chip, ChipInterface) != 0) giveUp();
    d.buffer = hw::ptr<uint8_t>(linkmap::NandFlashBuffer + at91::mem::UNCACHED_ALIAS_OFFSET, PageDataBytes);
    memset(d.buffer, 0, PageDataBytes);
    d.busy = 0;
    for (;;) {
        // A failed wait would run a stale command over and over.
        if (SynchronousReceive(d.semaphore, nullptr) != Success) giveUp();
        runCommand(d.command);
        d.guard = 0;
        d.busy = 0;
    }
}

Error nandflash_iodev_init() {
    NandFlashDevice& d = nandFlashDevice;
    d.block = NoBlock;
    d.page = NoPage;
    d.column = d.length = d.beginFlag = d.endFlag = d.guard = 0;
    d.badBlockResult = 0;
    d.command = CmdNone;
    d.busy = 1;
    if (CreateANSICTask(TaskPriority, nandflash_iodev_task, TaskStackBytes, "nand_task", &d.task) != Success) {
        if (d.semaphore) {
            Close(d.semaphore);
            d.semaphore = nullptr;
        }
        if (d.task) {
            CloseANSICTask(d.task);
            d.task = nullptr;
        }
        return Failure;
    }
    RunTask(d.task);
    return Success;
}

void nandflash_iodev_register() {
    NandFlashDevice& d = nandFlashDevice;
    d.vector.Create = nandflash_iodev_create;
    d.vector.ReadRegister = nandflash_iodev_read_register;
    d.vector.WriteRegister = nandflash_iodev_write_register;
    d.vector.Name = "NfIodev0";
    // A failed registration is neither reported nor retried.
    (void)RegisterIODeviceVector(&d.vector, "NfIodev0");
}

int nandflash_iodev_boot_init() {
    nandflash_iodev_started = 1;
    (void)nandflash_iodev_init();
    return Success;
}

// The device starts even when a dependency is missing or has failed.
int nandflash_iodev_boot_missing(const char* dependency) {
    (void)dependency;
    return Success;
}

}  // extern "C"

namespace {
const char* const NandFlashDependencies[] = {"Resource Manager", "WLFS2", nullptr};
}

RTOS_BSPUSERINIT(nandflash, nandflash_iodev_register);
RTOS_BOOT_MODULE(nf, nandflash_iodev_boot_init, nandflash_iodev_boot_missing, "nand flash driver",
                 NandFlashDependencies);
