// The boot-jumper and reset device "CpuDev": its routines and the jumper bits
// that register 1 reads.
#pragma once
#include "kernel/iodevice.h"
#include "kernel/types.h"

enum : Value {
    CpuBootPinJumper1 = 1u << 0,  // a jumper links PB12 and PB13
    CpuBootPinJumper2 = 1u << 1,  // a jumper links PB14 and PB18
};

extern "C" {
// The start-up record's routine: tests the jumpers and registers "CpuDev".
void cpuDeviceInit();
// The loop-back test of the jumpers; leaves PB13 and PB18 outputs at the
// level last driven.
Value GetCpuBootPinConfig();
Error cpuCreate(IODeviceVector* vector);
Error cpuReadRegister(IODeviceVector* vector, Value reg, Value* value);
Error cpuWriteRegister(IODeviceVector* vector, Value reg, Value value);
}
