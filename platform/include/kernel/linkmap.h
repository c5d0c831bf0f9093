// Kernel memory regions that the image's link places, as target addresses.
#pragma once
#include "kernel/types.h"

namespace linkmap {
// First-level translation table: 4096 words, 16 KB aligned.
extern const Address FirstLevelTable;
// Coarse table of the last MB of virtual space (256 words, 1 KB aligned).
extern const Address VectorRemapTable;
// Reserved beside the vector-remap table; cleared, not otherwise used.
extern const Address LastSectorRemapTable;
// "_twibuf0": 4 KB of two-wire transfers and parameters.
extern const Address TwiBuffer;
// "_nandflashbuf": 128 KB, of which the NAND device uses the first 2048 bytes.
extern const Address NandFlashBuffer;
// Start of the video-buffer region; 0 when the image links none.
extern const Address VideoBuffer;
}  // namespace linkmap

constexpr Value FirstLevelTableSize = 16 * 1024;
constexpr Value VectorRemapTableSize = 1024;
constexpr Value LastSectorRemapTableSize = 1024;
constexpr Value TwiBufferSize = 4 * 1024;
constexpr Value NandFlashBufferSize = 128 * 1024;

extern "C" {
// The kernel's domain table: one word per 32 MB of virtual space. The kernel
// clears it before the board's memory-management hook runs.
extern Value Domains[128];
}
