// Processor state: the system control register and the IRQ mask.
#pragma once
#include <stdint.h>

#include "kernel/types.h"

extern "C" {
Value CpuGetControl();
void CpuSetControl(Value control);
}

namespace cpu {
// Control register bits the board sets.
constexpr Value ControlMmu = 1u << 0;
constexpr Value ControlAlignment = 1u << 1;
constexpr Value ControlDCache = 1u << 2;
constexpr Value ControlWriteBuffer = 1u << 3;
constexpr Value ControlICache = 1u << 12;
constexpr Value ControlHighVectors = 1u << 13;

#if defined(FW_TARGET)
// Masks IRQ and FIQ; returns the previous CPSR for restoreInterrupts.
inline uint32_t maskInterrupts() {
    uint32_t old, tmp;
    asm volatile("mrs %0, cpsr\n\torr %1, %0, #0xC0\n\tmsr cpsr_c, %1" : "=r"(old), "=r"(tmp)::"memory");
    return old;
}
inline void restoreInterrupts(uint32_t old) { asm volatile("msr cpsr_c, %0" ::"r"(old) : "memory"); }
#else
uint32_t maskInterrupts();
void restoreInterrupts(uint32_t old);
#endif
}  // namespace cpu
