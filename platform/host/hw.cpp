// Register access, memory access and processor state for the firmware on the
// host: everything goes to the simulated board of the current System.
#include <cstdio>

#include "cpu/cpu.h"
#include "hw/reg.h"
#include "kernel/linkmap.h"
#include "platform/host/runtime.h"
#include "platform/host/system.h"

using host::System;

namespace hw {

uint32_t read32(uint32_t address) { return System::current().cpuRead(address); }
void write32(uint32_t address, uint32_t value) { System::current().cpuWrite(address, value); }

void* pointer(uint32_t address, uint32_t bytes) {
    sim::Board& b = System::current().board();
    // The cached SDRAM is the processor's view through its data cache; the
    // alias and everything else is memory itself.
    uint8_t* p = b.dcache.covers(address) ? b.dcache.cpuView(address, bytes) : b.bus.storage(address, bytes);
    if (!p) {
        b.bus.guestError(address, bytes, false, "memory access outside any memory");
        std::fprintf(stderr, "guest error: %u bytes at 0x%08X are not memory\n", bytes, address);
    }
    return p;
}

uint32_t busAddress(const volatile void* p) {
    auto* byte = static_cast<const volatile uint8_t*>(p);
    host::runtime::Span dma = host::runtime::dmaSection();
    if (dma.size && byte >= dma.data && byte < dma.data + dma.size)
        return host::layout::DmaWindow + uint32_t(byte - dma.data);
    sim::Board& b = System::current().board();
    uint32_t cached = 0;
    if (b.dcache.addressOf(byte, &cached)) return cached;
    uint8_t* sdram = b.sdram.data();
    if (byte >= sdram && byte < sdram + b.sdram.size()) return 0x20000000u + uint32_t(byte - sdram);
    uint8_t* sram = b.sram.data();
    if (byte >= sram && byte < sram + b.sram.size()) return 0x00300000u + uint32_t(byte - sram);
    b.bus.guestError(0, 0, false, "bus address of a buffer no DMA engine can reach");
    return 0;
}

void spinDelay(uint32_t passes) { System::current().spin(passes); }

}  // namespace hw

namespace cpu {
uint32_t maskInterrupts() { return System::current().maskCpu(); }
void restoreInterrupts(uint32_t old) { System::current().restoreCpu(old); }
}  // namespace cpu

extern "C" {
Value CpuGetControl() { return System::current().board().cp15.control; }
void CpuSetControl(Value control) {
    sim::Cp15& cp15 = System::current().board().cp15;
    cp15.control = control;
    System::current().board().dcache.setEnabled((control & (1u << 2)) != 0);  // C: data cache on
    cp15.controlWrites.push_back(control);
}
Value Domains[128];
}

namespace linkmap {
const Address FirstLevelTable = host::layout::FirstLevelTable;
const Address VectorRemapTable = host::layout::VectorRemapTable;
const Address LastSectorRemapTable = host::layout::LastSectorRemapTable;
const Address TwiBuffer = host::layout::TwiBuffer;
const Address NandFlashBuffer = host::layout::NandFlashBuffer;
const Address VideoBuffer = 0;
}  // namespace linkmap
