// The kernel regions the target image's link places, from its linker symbols.
#include "kernel/linkmap.h"

extern "C" {
extern char __ghsbegin_mmu_first_level[];
extern char __ghsbegin_mmu_vector_remap[];
extern char __ghsbegin_mmu_last_sector_remap[];
extern char __ghsbegin_twibuf0[];
extern char __ghsbegin_nandflashbuf[];
// Present only in an image that links a video buffer.
extern char __ghsbegin_videobuffer[] __attribute__((weak));
}

namespace linkmap {
// Address constants: resolved by the link, so they hold before the runtime
// has set up the kernel's data.
const Address FirstLevelTable = reinterpret_cast<Address>(__ghsbegin_mmu_first_level);
const Address VectorRemapTable = reinterpret_cast<Address>(__ghsbegin_mmu_vector_remap);
const Address LastSectorRemapTable = reinterpret_cast<Address>(__ghsbegin_mmu_last_sector_remap);
const Address TwiBuffer = reinterpret_cast<Address>(__ghsbegin_twibuf0);
const Address NandFlashBuffer = reinterpret_cast<Address>(__ghsbegin_nandflashbuf);
const Address VideoBuffer = reinterpret_cast<Address>(__ghsbegin_videobuffer);
}  // namespace linkmap
