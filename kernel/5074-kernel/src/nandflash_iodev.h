// The raw NAND flash device "NfIodev0", its task "nand_task" and its boot
// module "nand flash driver".
#pragma once
#include "kernel/iodevice.h"
#include "kernel/kernel.h"
#include "kernel/types.h"
#include "nand/nand.h"
#include "nandflash_iodev_interface.h"

// The device's one record, zero at boot.
struct NandFlashDevice {
    Value block;           // -1 after start-up
    Value page;            // -1 after start-up
    Value column;
    Value length;
    Value beginFlag;
    Value endFlag;
    Value guard;           // cleared after every command
    Value badBlockResult;  // 1 bad, 0 good
    uint8_t* buffer;       // "_nandflashbuf" through the uncached alias
    Task task;
    Semaphore semaphore;   // released once per accepted command
    Value command;         // the last command posted; 5 after start-up
    Value busy;            // 1 from start-up until the task is ready, and per command
    NandChip chip;
    IODeviceVector vector;
};

#if RTOS_ILP32
static_assert(offsetof(NandFlashDevice, buffer) == 32, "NandFlashDevice layout");
static_assert(offsetof(NandFlashDevice, busy) == 48, "NandFlashDevice layout");
static_assert(offsetof(NandFlashDevice, chip) == 52, "NandFlashDevice layout");
static_assert(offsetof(NandFlashDevice, vector) == 108, "NandFlashDevice layout");
#endif

extern "C" {
extern NandFlashDevice nandFlashDevice;
// Set by the boot module just before it creates the task.
extern Value nandflash_iodev_started;

Error nandflash_iodev_create(IODeviceVector* vector);
Error nandflash_iodev_read_register(IODeviceVector* vector, Value reg, Value* value);
Error nandflash_iodev_write_register(IODeviceVector* vector, Value reg, Value value);
// Range check against the chip's geometry (full build): Success or Failure.
Error nandflash_iodev_check_range(Value block, Value page, Value column, Value length);
// Success when the guard register holds the word.
Error nandflash_iodev_check_guard(Value word);
// Resets the registers and creates and starts the task.
Error nandflash_iodev_init();
void nandflash_iodev_task();
// The start-up record's routine: fills the vector and registers "NfIodev0".
void nandflash_iodev_register();
int nandflash_iodev_boot_init();
int nandflash_iodev_boot_missing(const char* dependency);
}
