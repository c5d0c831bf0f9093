// Board-support package services for the AT91SAM926x family.
#pragma once
#include "kernel/types.h"

// One named region of the board memory map.
struct MemoryMapEntry {
    Value attributes;
    Value second;
    Address first;
    Address last;
    const char* name;  // null for an unnamed region
};

#if RTOS_ILP32
static_assert(sizeof(MemoryMapEntry) == 20, "memory map entry layout");
static_assert(offsetof(MemoryMapEntry, name) == 16, "memory map entry layout");
#endif

extern "C" {
// Works out the processor and master clocks from the clock generator as found.
void CalculatePLLSettings();
// Master clock in Hz; 0 until CalculatePLLSettings has run.
Value GetMasterClock();
// Processor clock in Hz; 0 until worked out, and 0 when it does not run from a PLL.
Value GetProcessorClock();

// The board memory map; built on the first call.
MemoryMapEntry* BSP_GetMemoryMap(Value* count, Value* kernelIndex);

Error AT91SAM926X_InitializeTimer();
Error dev_at91sam926x_serial_init(Value port, Value baudRate);
Error AT91SAM926X_InitializeUSBHost();
Error AT91SAM926X_InitializeUSBDevice();
Error SetupBootTables(Value argument);

// Chip set-up routines of the board files, called by board initialisation.
// Resets the AIC and registers the AIC and the three cascaded PIO controllers.
Error AT91SAM926X_InterruptControllerInit();
// Returns the word read from SPI0_RDR at the end (nothing uses it).
Value AT91SAM926X_SpiInit();
// 1 when the image links no video-buffer region (nothing is touched), else 0.
Value AT91SAM926X_InitializeLCD();
}
