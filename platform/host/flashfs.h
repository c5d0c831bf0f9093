// The flash file system stand-in: what it read of the board's flash ranges.
#pragma once
#include <string>
#include <vector>

#include "kernel/types.h"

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
void reset();

}  // namespace host::flashfs
