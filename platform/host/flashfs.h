// The flash file system stand-in: what it read of the board's flash ranges,
// and its use of the NAND chip through the platform's NAND layer, beside the
// firmware's raw NAND device.
#pragma once
#include <string>
#include <vector>

#include "kernel/types.h"
#include "nand/nand.h"

namespace host::flashfs {

// The board's NAND chip as the file system's NAND layer finds it.
constexpr Value ChipBlocks = 2048;

struct Instance {
    Value number;
    Value firstBlock;
    Value lastBlock;
    bool valid;
};

// How often the board's range routine was read, and the instances found.
int rangeQueries();
const std::vector<Instance>& instances();
// Forgets everything (the file system's start-up record at each boot).
void reset();
// Counts the instances the table declares (the start-up record).
Value countInstances();
// Opens an instance: reads its ranges of kind 2 and checks them (boot module).
Instance openInstance(Value number);

// Mounting instance 0: the file system binds its own chip object to the
// range's board interface, tests its first block and reads the header in the
// block's first page. A first block whose header bytes are erased is erased
// whole and gets a header (formatted).
enum class Mount { NotTried, NoChip, Formatted, Mounted, BadBlock, Corrupt };
const char* toString(Mount m);
// Mounts at boot, in the calling task (the kernel's initial task); prints
// what it found. True when mounted or formatted.
bool mountAtBoot();
// Starts the file system's own task, which mounts again on each request.
void startTask();
// Asks the file system's task to mount instance 0 again (it reads the first
// block through the NAND layer, so it waits for the chip-select lock).
void requestMount();
// Mounts done so far (at boot and on requests) and the last one's result.
int mounts();
Mount lastMount();
// The file system's binding of the chip.
const NandChip& chip();

// The header the file system keeps at the start of its first block.
constexpr char HeaderMagic[4] = {'W', 'L', 'F', 'S'};
constexpr Value HeaderBytes = 16;

}  // namespace host::flashfs
