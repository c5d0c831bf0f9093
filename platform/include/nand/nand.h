// The flash file system's NAND layer, as a driver beside the file system uses
// it: a chip object bound to the board's NAND interface by name, whose
// operation slots carry out page reads, page programs, block erases and
// bad-block tests.
//
// Every binding of one interface shares its chip-select lock: an access that a
// read or program leaves open (end 0) keeps the chip selected, and every other
// binding waits until a later call with end 1 closes it.
#pragma once
#include "kernel/types.h"

struct NandChipStruct;
typedef NandChipStruct NandChip;

// Read or program: chip, block, page, column, length, buffer, begin, end.
// begin 1 opens the page (selects the chip, sends block, page and column);
// begin 0 continues at the column in the page an earlier call left open.
// end 1 finishes (a program is confirmed and its status read) and deselects
// the chip; end 0 keeps it selected. 0 when done.
typedef Value (*NandPageFn)(NandChip* chip, Value block, Value page, Value column, Value length, uint8_t* buffer,
                            Value begin, Value end);
// Erase a block: 0 when done. Bad-block test: 1 bad, 0 good.
typedef Value (*NandBlockFn)(NandChip* chip, Value block);
// Geometry queries (argument 0): pages per block, page data size in bytes.
typedef Value (*NandGeometryFn)(NandChip* chip, Value unused);

// The chip object begins with the chip driver's operation slots, in this
// order; the layer's own words for the binding follow, and the caller leaves
// them alone. A caller keeps the object (zero until bound) for as long as it
// uses the chip.
struct NandChipStruct {
    NandPageFn readPage;          // slot 0
    NandPageFn programPage;       // slot 1
    NandBlockFn eraseBlock;       // slot 2
    NandBlockFn isBadBlock;       // slot 3
    NandGeometryFn pagesPerBlock; // slot 4
    NandGeometryFn pageDataSize;  // slot 5
    Value layer[8];
};

#if RTOS_ILP32
static_assert(sizeof(NandChip) == 56, "NAND chip object layout");
static_assert(offsetof(NandChip, pageDataSize) == 20, "NAND chip object layout");
#endif

extern "C" {
// Finds the board's NAND interface of that name, reads the chip's two
// identification bytes and binds the first chip driver that accepts them into
// the chip object. 0 when bound; otherwise the slots are left empty (null).
Value nand_initialize_by_name(NandChip* chip, const char* interfaceName);
}
