// The CAN device "CanDev0": its static state, the two lock-free rings and the
// records that cross to the application.
#pragma once
#include "canHal.h"
#include "kernel/iodevice.h"

enum : Value { CanRingSize = 128 };

// A status read of kind 1 returns one of these.
struct CanRxRecord {
    Value tag;  // CanTag*
    canHal_Obj obj;
};
static_assert(sizeof(CanRxRecord) == 28, "CanRxRecord layout");
static_assert(offsetof(CanRxRecord, obj) == 4, "CanRxRecord layout");

enum : Value {
    CanTagLevelLow = 0,
    CanTagLevelMiddle = 1,
    CanTagLevelHigh = 2,
    CanTagRequestAnswer = 3,
    CanTagReceived = 4,
    CanTagSingleShotSent = 5,
};

// Transmit-queue levels; each is also its threshold.
enum : Value { CanLevelLow = 0x26, CanLevelMiddle = 0x59, CanLevelHigh = 0x7F };
// The stall watchdog resets the queue on the check after this many.
enum : Value { CanStallLimit = 51 };

// Indices hold 0 at start and 1..128 after their first use; an index names
// slot (index mod 128). Only count tells a full ring from an empty one.
struct CanEventRing {
    Value readIndex;
    Value writeIndex;
    Value count;
    Value tag[CanRingSize];
    canHal_Obj obj[CanRingSize];
};

struct CanTxRing {
    Value readIndex;
    Value writeIndex;
    Value count;
    canHal_Obj obj[CanRingSize];
};

struct CanContext {
    // Transmit block.
    Value txIdle;
    Value txLevel;
    Value txReportedLevel;
    Value txResets;
    Value txSentCount;
    Value txLastSentCount;
    Value txStallTicks;
    Value requestIdle;
    Value rxOff;
    Value singleShotIdle;
    CanEventRing eventRing;
    CanTxRing txRing;
    canHal_Obj requestObj;
    canHal_Obj singleShotObj;
    Value errors;  // bit n set once the error handler saw CAN_SR bit n
};

struct CanDevice {
    IODeviceVector vector;
    const char* name;
    canHal_Config config;
    CanContext* context;
};

extern "C" {
extern CanDevice can_device;

void can_init();
void can_config();
Error can_create(IODeviceVector* vector);
Error can_readRegister(IODeviceVector* vector, Value reg, Value* value);
Error can_writeRegister(IODeviceVector* vector, Value reg, Value value);
Error can_readStatus(IODeviceVector* vector, Value kind, void* buffer, Value length);
Error can_writeStatus(IODeviceVector* vector, Value kind, void* buffer, Value length);
void can_rxTxInterruptHandler(Value mailbox);
void can_errorInterruptHandler(Value bit);
}

// Ring operations: a put reports stored (true) or full, a get taken (true) or
// empty. An event put without an object leaves the slot's object as it was.
bool can_ringPut(CanTxRing* ring, const canHal_Obj* obj);
bool can_ringPut(CanEventRing* ring, Value tag, const canHal_Obj* obj);
bool can_ringGet(CanTxRing* ring, canHal_Obj* obj);
bool can_ringGet(CanEventRing* ring, CanRxRecord* record);
