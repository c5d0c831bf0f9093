// Register and memory access: the one way the firmware touches the chip.
//
// Target: volatile accesses, inline. Host: routed to the simulated board's bus,
// where an address no model owns is a guest error.
#pragma once
#include <stdint.h>

namespace hw {
#if defined(FW_TARGET)
inline uint32_t read32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
inline void write32(uint32_t address, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}
// Memory the CPU reaches by a 32-bit address (shared pages, page tables, the
// uncached alias): a pointer to count objects of T there.
template <class T>
inline T* ptr(uint32_t address, uint32_t count = 1) {
    (void)count;
    return reinterpret_cast<T*>(address);
}
// The bus address a DMA engine (PDC) uses for a static buffer of the image.
inline uint32_t busAddress(const volatile void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
// An empty counting loop of the given number of passes.
inline void spinDelay(uint32_t passes) {
    volatile uint32_t i = 0;
    while (i < passes) i = i + 1;
}
#else
uint32_t read32(uint32_t address);
void write32(uint32_t address, uint32_t value);
void* pointer(uint32_t address, uint32_t bytes);
template <class T>
inline T* ptr(uint32_t address, uint32_t count = 1) {
    return static_cast<T*>(pointer(address, static_cast<uint32_t>(sizeof(T)) * count));
}
uint32_t busAddress(const volatile void* p);
void spinDelay(uint32_t passes);
#endif

// Read, modify, write back.
inline void setBits32(uint32_t address, uint32_t bits) { write32(address, read32(address) | bits); }
inline void clearBits32(uint32_t address, uint32_t bits) { write32(address, read32(address) & ~bits); }
}  // namespace hw

// Static buffers a DMA engine reaches go into this section; the host maps the
// section onto the simulated bus.
#define HW_DMA_BUFFER __attribute__((section("fw_dma"), aligned(32)))
// Bytes left free behind each DMA buffer: none on the target. The fuzz build
// sets FW_DMA_GUARD_BYTES, so that an overrun from one buffer into the next
// lands in a guard zone that its checks watch.
#ifndef FW_DMA_GUARD_BYTES
#define FW_DMA_GUARD_BYTES 0
#endif
namespace hw {
constexpr uint32_t DmaGuardBytes = FW_DMA_GUARD_BYTES;
}  // namespace hw
