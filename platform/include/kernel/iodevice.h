// The kernel's record of one I/O device and the calls around it.
#pragma once
#include "kernel/types.h"

struct IODeviceVectorStruct;
typedef IODeviceVectorStruct IODeviceVector;

typedef Error (*IODeviceCreateFn)(IODeviceVector*);
typedef Error (*IODeviceBlockFn)(IODeviceVector*, Value, Address, Value);
typedef Error (*IODeviceReadRegisterFn)(IODeviceVector*, Value reg, Value* value);
typedef Error (*IODeviceWriteRegisterFn)(IODeviceVector*, Value reg, Value value);
typedef Error (*IODeviceStatusFn)(IODeviceVector*, Value kind, void* buffer, Value length);
typedef Error (*IODeviceResetFn)(IODeviceVector*);

// Filled by a driver, linked under a name by RegisterIODeviceVector. The ten
// operation slots come first, in this order; the kernel's own fields follow.
struct IODeviceVectorStruct {
    IODeviceCreateFn Create;
    IODeviceBlockFn ReadBlock;
    IODeviceBlockFn WriteBlock;
    IODeviceBlockFn ReadBuffers;
    IODeviceBlockFn WriteBuffers;
    IODeviceReadRegisterFn ReadRegister;
    IODeviceWriteRegisterFn WriteRegister;
    IODeviceStatusFn ReadStatus;
    IODeviceStatusFn WriteStatus;
    IODeviceResetFn Reset;
    // Kernel-owned from here on; a driver leaves them zero.
    void* DeviceObject;
    void* Notification;
    const char* Name;
    IODeviceVector* Next;
    IODeviceVector* Prev;
    uint8_t Bounce[32];  // status transfers are copied through here
    Value CoherentIn;
    Value CoherentOut;
    void* Driver;
};

#if RTOS_ILP32
static_assert(sizeof(IODeviceVector) == 104, "IODeviceVector layout");
static_assert(offsetof(IODeviceVector, ReadRegister) == 20, "IODeviceVector layout");
static_assert(offsetof(IODeviceVector, WriteStatus) == 32, "IODeviceVector layout");
static_assert(offsetof(IODeviceVector, DeviceObject) == 40, "IODeviceVector layout");
static_assert(offsetof(IODeviceVector, Bounce) == 60, "IODeviceVector layout");
static_assert(offsetof(IODeviceVector, Driver) == 100, "IODeviceVector layout");
#endif

// Maximum length of a device name, terminating zero included.
enum : Value { IODeviceNameSize = 32 };

extern "C" {
// Links the vector under the name (shorter than 32 characters).
Error RegisterIODeviceVector(IODeviceVector* vector, const char* name);
// Schedules one notification of the device, merged with one not yet served.
// Callable from an interrupt handler or a kernel call; returns at once.
void INTERRUPT_IODeviceNotifyTask(IODeviceVector* vector);
}
