// Board memory: static-memory timings at reset, the page tables with the
// uncached SDRAM alias and the high vectors, the SDRAM size, address
// translation, and the board memory data the kernel reads.
//
// BSP_StartUp and BSP_MMUAndCacheInitialization run before the runtime has set
// up the kernel's data: they use only constants, their stack, the page tables
// and Domains.
#include "bsp/board.h"
#include "cpu/cpu.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/linkmap.h"
#include "kernel/startup.h"

using namespace at91;

namespace {

constexpr uint32_t MB = 0x00100000;

// ARMv5 short descriptors, domain 0, AP = 01 (privileged access only).
constexpr uint32_t SectionUncached = 0x412;    // section, C = B = 0
constexpr uint32_t SectionCached = 0x41E;      // section, C = B = 1
constexpr uint32_t CoarseTable = 0x11;         // coarse page table
constexpr uint32_t SmallPageUncached = 0x552;  // AP0..AP3 = 01, C = B = 0
constexpr uint32_t SmallPageCached = 0x55E;    // AP0..AP3 = 01, C = B = 1

constexpr uint32_t FirstLevelEntries = FirstLevelTableSize / 4;
constexpr uint32_t CoarseEntries = VectorRemapTableSize / 4;
constexpr uint32_t LastSectorEntries = LastSectorRemapTableSize / 4;

// The last MB of virtual space: peripherals from 0xFFF78000, the high vectors
// at 0xFFFF0000, the AIC/PIO/PMC/system-controller page at 0xFFFFF000.
constexpr uint32_t LastMB = 0xFFF00000;
constexpr uint32_t PeripheralFirstPage = 120;  // 0xFFF78000
constexpr uint32_t VectorPage = 240;           // 0xFFFF0000
constexpr uint32_t SystemControllerPage = 255; // 0xFFFFF000

constexpr Value AllDomainsAccess = 0xFFFFFFFF;

// Line numbers the panic reports for a failed bank-size query.
constexpr int PanicLineVirtualToPhysical = 171;
constexpr int PanicLineMmuInit = 207;

// Bank (0, 0) is the only SDRAM bank. PD16 to PD31 carry the upper half of the
// 32-bit SDRAM data bus; the boot loader leaves them on peripheral A when the
// 64 MB (32-bit wide) fitting is present.
constexpr uint32_t UpperDataBusPins = 0xFFFF0000;
constexpr Value Sdram64MBinKB = 65536, Sdram32MBinKB = 32768;

inline void mapSection(uint32_t* table, uint32_t virtualAddress, uint32_t descriptor) {
    table[virtualAddress >> 20] = descriptor;
}

inline void allowDomain(uint32_t virtualAddress) { Domains[virtualAddress >> 25] = AllDomainsAccess; }

// Identity-maps the sections from first through last (both included), uncached.
void mapUncachedRun(uint32_t* table, uint32_t first, uint32_t last) {
    for (uint32_t va = first;; va += MB) {
        mapSection(table, va, va | SectionUncached);
        allowDomain(va);
        if (va == last) break;
    }
}

// Written by the first call of BSP_VirtualToPhysical, only read afterwards.
// Any caller computes the same value, so a race between two first calls is
// harmless.
Address sdramEnd;

}  // namespace

extern "C" {

void BSP_StartUp() {
    // External bus 1, chip select 0: a 16-bit device.
    hw::write32(smc::SMC1 + smc::SETUP(0), 0x00030000);
    hw::write32(smc::SMC1 + smc::PULSE(0), 0x08050505);
    hw::write32(smc::SMC1 + smc::CYCLE(0), 0x00090007);
    hw::write32(smc::SMC1 + smc::MODE(0), 0x00021000);
    // External bus 0, chip select 3: the 8-bit NAND chip.
    hw::write32(smc::SMC0 + smc::SETUP(3), 0x00000000);
    hw::write32(smc::SMC0 + smc::PULSE(3), 0x04030403);
    hw::write32(smc::SMC0 + smc::CYCLE(3), 0x00050005);
    hw::write32(smc::SMC0 + smc::MODE(3), 0x00000003);
    // Chip select 3 of external bus 0 to the NAND flash logic.
    hw::setBits32(matrix::EBI0CSA, matrix::EBI0CSA_CS3A_SMC_NANDFLASH);
}

void BSP_MMUAndCacheInitialization() {
    Value sizeKB = 0;
    if (BSP_GetMemoryBankSize(0, 0, &sizeKB) != Success) INTERRUPT_PanicHelper(nullptr, PanicLineMmuInit);
    const uint32_t sdramBytes = sizeKB * 1024;

    uint32_t* const firstLevel = hw::ptr<uint32_t>(linkmap::FirstLevelTable, FirstLevelEntries);
    uint32_t* const coarse = hw::ptr<uint32_t>(linkmap::VectorRemapTable, CoarseEntries);
    uint32_t* const lastSector = hw::ptr<uint32_t>(linkmap::LastSectorRemapTable, LastSectorEntries);
    for (uint32_t i = 0; i < FirstLevelEntries; ++i) firstLevel[i] = 0;
    for (uint32_t i = 0; i < CoarseEntries; ++i) coarse[i] = 0;
    for (uint32_t i = 0; i < LastSectorEntries; ++i) lastSector[i] = 0;

    // Single sections in the first 32 MB: LCD controller, USB host, SRAM.
    mapSection(firstLevel, lcdc::BASE, lcdc::BASE | SectionUncached);
    mapSection(firstLevel, mem::UHP, mem::UHP | SectionUncached);
    mapSection(firstLevel, mem::SRAM, mem::SRAM | SectionUncached);
    Domains[0] = AllDomainsAccess;

    // NAND chip select: the 65 sections from 0x40000000 through 0x44000000.
    mapUncachedRun(firstLevel, mem::EBI0_CS3, mem::EBI0_CS3 + 64 * MB);
    // External bus 1, chip select 0: 5 MB.
    mapUncachedRun(firstLevel, mem::EBI1_CS0, mem::EBI1_CS0 + 4 * MB);
    // SDRAM, cached and buffered, and its uncached alias.
    for (uint32_t offset = 0; offset < sdramBytes; offset += MB) {
        const uint32_t va = mem::SDRAM + offset;
        mapSection(firstLevel, va, va | SectionCached);
        allowDomain(va);
        const uint32_t alias = va + mem::UNCACHED_ALIAS_OFFSET;
        mapSection(firstLevel, alias, va | SectionUncached);
        allowDomain(alias);
    }

    // The last MB through the coarse table: peripherals and the system
    // controller identity-mapped in small pages, and the high exception vectors
    // read from the first page of SDRAM.
    firstLevel[FirstLevelEntries - 1] = linkmap::VectorRemapTable | CoarseTable;
    for (uint32_t page = PeripheralFirstPage; page < SystemControllerPage; ++page) {
        coarse[page] = (LastMB + page * 0x1000) | SmallPageUncached;
    }
    coarse[VectorPage] = mem::SDRAM | SmallPageCached;
    coarse[SystemControllerPage] = (LastMB + SystemControllerPage * 0x1000) | SmallPageUncached;
    allowDomain(LastMB);

    ASP_FlushCaches(linkmap::FirstLevelTable, FirstLevelTableSize);
    ASP_FlushCaches(linkmap::VectorRemapTable, VectorRemapTableSize);

    // MMU and high vectors first, then the caches (the kernel's cache support
    // is linked into every image), then alignment checking, the write buffer
    // and bit 30.
    Value control = CpuGetControl();
    control |= cpu::ControlMmu | cpu::ControlHighVectors;
    CpuSetControl(control);
    control |= cpu::ControlDCache | cpu::ControlICache;
    CpuSetControl(control);
    control |= cpu::ControlAlignment | cpu::ControlWriteBuffer | (1u << 30);
    CpuSetControl(control);
}

Error BSP_GetMemoryBankSize(Value bank, Value subBank, Value* sizeKB) {
    if (bank != 0 || subBank != 0) return Failure;
    const bool upperHalfOnA = (hw::read32(pio::PIOD + pio::ABSR) & UpperDataBusPins) == 0;
    *sizeKB = upperHalfOnA ? Sdram64MBinKB : Sdram32MBinKB;
    return Success;
}

Address BSP_VirtualToPhysical(Address address) {
    if (sdramEnd == 0) {
        Value sizeKB = 0;
        if (BSP_GetMemoryBankSize(0, 0, &sizeKB) != Success) {
            INTERRUPT_PanicHelper(nullptr, PanicLineVirtualToPhysical);
        }
        sdramEnd = mem::SDRAM + sizeKB * 1024;
    }
    // Modulo 2^32: the alias maps back onto the SDRAM, and so does the unmapped
    // space from 0x80000000 below the alias; everything else maps to itself.
    const Address lowered = address - mem::UNCACHED_ALIAS_OFFSET;
    return lowered < sdramEnd ? lowered : address;
}

Address BSP_PhysicalToVirtual(Address address) { return address; }

// The board offers no physical-memory access of its own: the kernel then takes
// its own way.
Error BSP_PhysicalSafeRead(Value, Value, Value, Value) { return MemoryOperationNotPerformed; }
Error BSP_PhysicalSafeWrite(Value, Value, Value, Value) { return MemoryOperationNotPerformed; }
Error BSP_PhysicalFill(void*, Address*, Value, Value*) { return MemoryOperationNotPerformed; }

// The whole NAND chip as one flash file-system range. The flash file system
// reads User_GetFlashDeviceRanges instead.
static const FlashDeviceRange WholeChipRange[] = {
    {0, 0, FlashRangeLastBlockOfChip, FlashRangeKindFileSystem, 0, "K9Fx NAND Flash Chip"},
};

const FlashDeviceRange* BSP_GetFlashDeviceRanges(Value* count) {
    *count = sizeof(WholeChipRange) / sizeof(WholeChipRange[0]);
    return WholeChipRange;
}

// Board memory data, read once when the platform builds the memory map. The
// SDRAM's last address is replaced with the size the bank query reports.
const PhysicalMemoryRange BSP_PhysicalMemoryRanges[] = {
    {0x00000407, 0, 0x00300000, 0x00313FFF, 0, 0},  // internal SRAM, 80 KB
    {0x00100017, 0, 0x20000000, 0x23FFFFFF, 0, 0},  // SDRAM
};
const Value BSP_PhysicalMemoryRangesLength = sizeof(BSP_PhysicalMemoryRanges) / sizeof(BSP_PhysicalMemoryRanges[0]);

const BoardMemoryProperty BSP_BoardMemoryProperties[] = {
    {1, 0x20000000, 0x23FFFFFF, 0x80000000, 0},
};
const Value BSP_NumberOfBoardMemoryProperties =
    sizeof(BSP_BoardMemoryProperties) / sizeof(BSP_BoardMemoryProperties[0]);

// Pages of kernel free RAM cleared at kernel start; the rest is cleared by the
// "Late KernelRange Clear" boot module's task at this priority.
const Value __EarlyKernelRangeSize = 1000;
const Value __LateKernelRangeClearTaskPriority = 1;

}  // extern "C"

// The network stack's buffers: 48 KB, placed by the platform on 4 KB bounds.
RTOS_RESERVED_MEMORY(ghs_tcpip_buffers, 0x407, 0xC000, 0xFFFFF000, "__ghs_tcpip_buffers");
