// The CAN device "CanDev0": start-up, the two rings, the status records and
// the read register. The commands and the interrupt handlers are in
// at91sam9263_can_commands.cpp.
//
// The rings are shared by task and interrupt without a lock: every change of
// an index or a count is one INTERRUPT_AtomicModify.
#include "at91sam9263_can.h"

#include "cpu/cpu.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"
#include "kernel/startup.h"

namespace {

CanContext canContext;

constexpr Value kHalf = CanRingSize / 2;
constexpr Value kIndexKeep = 0xFFFFFF80u;  // every bit but the low seven: keep them, add one
constexpr Value kMinusOne = 0xFFFFFFFFu;

Value read(Value* word) { return INTERRUPT_AtomicModify(word, 0, 0); }
Value increment(Value* word) { return INTERRUPT_AtomicModify(word, 0, 1); }
Value decrement(Value* word) { return INTERRUPT_AtomicModify(word, 0, kMinusOne); }
Value advance(Value* word) { return INTERRUPT_AtomicModify(word, kIndexKeep, 1) % CanRingSize; }

// A get from an empty ring lowers count and raises it again, so for a moment
// count reads 0xFFFFFFFF; a full put likewise leaves it at 129 for a moment.
// Put and get both read a count that is negative as a signed word as the
// empty ring it stands for: a put arriving in an empty get's window stores its
// entry below half (the get still reports empty and the entry waits, counted,
// for the next get), instead of taking the ring for full and dropping it.
Value fill(Value* count) {
    Value c = read(count);
    return int32_t(c) < 0 ? 0 : c;
}

// Below half full a put writes its entry before the count shows it; from half
// full on it reserves its place in the count first, so that the test for full
// and the reservation are one atomic step. A get mirrors this around the same
// threshold. The ring's two parties are one task-side and one interrupt-side.
struct Ticket {
    Value slot;
    bool countAfter;  // the count still has to be changed once the copy is done
};

bool beginPut(Value* writeIndex, Value* count, Ticket* t) {
    if (fill(count) < kHalf) {
        t->slot = advance(writeIndex);
        t->countAfter = true;
        return true;
    }
    if (increment(count) >= CanRingSize) {
        decrement(count);
        return false;
    }
    t->slot = advance(writeIndex);
    t->countAfter = false;
    return true;
}

void endPut(Value* count, const Ticket& t) {
    if (t.countAfter) increment(count);
}

bool beginGet(Value* readIndex, Value* count, Ticket* t) {
    if (fill(count) > kHalf) {
        t->slot = advance(readIndex);
        t->countAfter = true;
        return true;
    }
    if (int32_t(decrement(count)) <= 0) {  // empty, or another get's transient
        increment(count);
        return false;
    }
    t->slot = advance(readIndex);
    t->countAfter = false;
    return true;
}

void endGet(Value* count, const Ticket& t) {
    if (t.countAfter) decrement(count);
}

}  // namespace

bool can_ringPut(CanTxRing* ring, const canHal_Obj* obj) {
    Ticket t;
    if (!beginPut(&ring->writeIndex, &ring->count, &t)) return false;
    memmove(&ring->obj[t.slot], obj, sizeof(canHal_Obj));
    endPut(&ring->count, t);
    return true;
}

bool can_ringPut(CanEventRing* ring, Value tag, const canHal_Obj* obj) {
    Ticket t;
    if (!beginPut(&ring->writeIndex, &ring->count, &t)) return false;
    ring->tag[t.slot] = tag;
    if (obj) memmove(&ring->obj[t.slot], obj, sizeof(canHal_Obj));
    endPut(&ring->count, t);
    return true;
}

bool can_ringGet(CanTxRing* ring, canHal_Obj* obj) {
    Ticket t;
    if (!beginGet(&ring->readIndex, &ring->count, &t)) return false;
    memmove(obj, &ring->obj[t.slot], sizeof(canHal_Obj));
    endGet(&ring->count, t);
    return true;
}

bool can_ringGet(CanEventRing* ring, CanRxRecord* record) {
    Ticket t;
    if (!beginGet(&ring->readIndex, &ring->count, &t)) return false;
    record->tag = ring->tag[t.slot];
    memmove(&record->obj, &ring->obj[t.slot], sizeof(canHal_Obj));
    endGet(&ring->count, t);
    return true;
}

extern "C" {

CanDevice can_device;

void can_config() {
    CanDevice& d = can_device;
    d.config.baudrate = canHal_Baud1000k;
    d.config.powerMode = canHal_PowerOn;
    d.config.format = canHal_FormatExtended;
    d.config.rxTxHandler = can_rxTxInterruptHandler;
    d.config.errorHandler = can_errorInterruptHandler;
    canHal_ConfigNode(&d.config);
}

void can_init() {
    CanDevice& d = can_device;
    d.context = &canContext;
    can_config();

    // Start-up: no task and no CAN interrupt yet, so plain stores.
    CanContext& c = *d.context;
    c.txIdle = 1;
    c.txLevel = CanLevelLow;
    c.txReportedLevel = CanLevelLow;
    c.txResets = c.txSentCount = c.txLastSentCount = c.txStallTicks = 0;
    c.requestIdle = 1;
    c.rxOff = 1;
    c.singleShotIdle = 1;
    c.eventRing.readIndex = c.eventRing.writeIndex = c.eventRing.count = 0;
    c.txRing.readIndex = c.txRing.writeIndex = c.txRing.count = 0;
    memset(&c.requestObj, 0, sizeof c.requestObj);
    memset(&c.singleShotObj, 0, sizeof c.singleShotObj);

    d.vector.Create = can_create;
    d.vector.ReadRegister = can_readRegister;
    d.vector.WriteRegister = can_writeRegister;
    d.vector.ReadStatus = can_readStatus;
    d.vector.WriteStatus = can_writeStatus;
    d.name = "CanDev0";
    Error e = RegisterIODeviceVector(&d.vector, "CanDev0");
    if (e != Success) printf("Error %d Registering Can IODeviceVector\n", int(e));
}

Error can_create(IODeviceVector*) { return Success; }

Error can_readRegister(IODeviceVector*, Value reg, Value*) { return reg == 0 ? Success : Failure; }

Error can_writeStatus(IODeviceVector*, Value kind, void* buffer, Value length) {
    if (kind == 0) return Success;
    if (kind > 3 || length != sizeof(canHal_Obj)) return Failure;
    CanContext& c = *can_device.context;
    canHal_Obj obj;
    memcpy(&obj, buffer, sizeof obj);
    obj.mask = 0x1FFFFFFF;
    switch (kind) {
    case 1:
        obj.type = canHal_TypeTransmit;
        return can_ringPut(&c.txRing, &obj) ? Success : Failure;
    case 2: {
        // While a request is out, the mailbox-3 handler reads its answer into
        // this same object. The copy is several stores: with an interrupt
        // between two of them the next request would carry one object's
        // identifier and the other's length.
        uint32_t old = cpu::maskInterrupts();
        c.requestObj = obj;
        cpu::restoreInterrupts(old);
        return Success;
    }
    default:
        obj.type = canHal_TypeTransmit;
        c.singleShotObj = obj;
        return Success;
    }
}

Error can_readStatus(IODeviceVector*, Value kind, void* buffer, Value length) {
    if (kind == 0) return Success;
    if (kind != 1 || length != sizeof(CanRxRecord)) return Failure;
    CanRxRecord record;
    if (!can_ringGet(&can_device.context->eventRing, &record)) return Failure;
    memcpy(buffer, &record, sizeof record);
    return Success;
}

}  // extern "C"

RTOS_BSPUSERINIT(CanDevice, can_init);
