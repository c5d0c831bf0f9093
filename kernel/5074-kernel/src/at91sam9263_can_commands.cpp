// The CAN device's commands (its write register), the transmit-queue levels,
// the transmit-stall watchdog and the two handlers the controller layer calls
// from the CAN interrupt.
//
// Mailboxes: 1 sends the transmit queue; 2 sends a remote request whose
// answer 3 receives; 4 and 5 receive every frame; 6 sends single shots.
#include "at91sam9263_can.h"
#include "cpu/cpu.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"

namespace {

constexpr Value kTxMailbox = 1, kRequestMailbox = 2, kAnswerMailbox = 3, kRxMailboxA = 4, kRxMailboxB = 5,
                kSingleShotMailbox = 6;
constexpr Value kExactMask = 0x1FFFFFFF;
constexpr Value kAllOnes = 0xFFFFFFFFu;

CanContext& ctx() { return *can_device.context; }
Value get(Value* flag) { return INTERRUPT_AtomicModify(flag, 0, 0); }
void set(Value* flag, Value v) { INTERRUPT_AtomicModify(flag, kAllOnes, v); }

void notify() { INTERRUPT_IODeviceNotifyTask(&can_device.vector); }

void pushEvent(Value tag, const canHal_Obj* obj) {
    can_ringPut(&ctx().eventRing, tag, obj);  // a full ring drops the record
    notify();
}

Value tagOf(Value level) {
    return level == CanLevelLow ? CanTagLevelLow : level == CanLevelMiddle ? CanTagLevelMiddle : CanTagLevelHigh;
}

// Drops every queued frame. Mailbox 1 is released first, so its handler no
// longer takes from the ring; the frames are taken through the ring's own get
// rather than by zeroing its words, so a status write putting a frame at this
// moment (another task, preempted half-way) leaves the ring consistent.
void resetTransmitQueue() {
    CanContext& c = ctx();
    set(&c.txStallTicks, 0);
    INTERRUPT_AtomicModify(&c.txResets, 0, 1);
    set(&c.txIdle, 1);
    canHal_DelObj(kTxMailbox);
    canHal_Obj dropped;
    for (Value n = 0; n <= CanRingSize && can_ringGet(&c.txRing, &dropped); ++n) {
    }
    set(&c.txIdle, 1);
    set(&c.txLevel, CanLevelLow);
    set(&c.txReportedLevel, CanLevelLow);
    set(&c.txSentCount, 0);
    set(&c.txLastSentCount, 0);
    set(&c.txStallTicks, 0);
}

// A stall is a run of checks without a completed frame: a completion since the
// previous check starts the count again, so frames that do go out never add up
// to a reset.
void watchdogCheck() {
    CanContext& c = ctx();
    if (get(&c.txSentCount) != get(&c.txLastSentCount)) {
        set(&c.txStallTicks, 0);
        return;
    }
    Value ticks = get(&c.txStallTicks) + 1;
    set(&c.txStallTicks, ticks);
    if (ticks > CanStallLimit) resetTransmitQueue();
}

Error serviceTransmitQueue() {
    CanContext& c = ctx();
    Value count = get(&c.txRing.count);
    Value fill = int32_t(count) < 0 ? 0 : count > CanRingSize ? CanRingSize : count;

    if (fill < CanLevelLow) {
        set(&c.txLevel, CanLevelLow);
    } else if (fill > CanLevelMiddle) {
        watchdogCheck();
        set(&c.txLastSentCount, get(&c.txSentCount));
        set(&c.txLevel, fill >= CanLevelHigh ? CanLevelHigh : CanLevelMiddle);
    }
    Value level = get(&c.txLevel);
    if (level != get(&c.txReportedLevel)) {
        set(&c.txReportedLevel, level);
        pushEvent(tagOf(level), nullptr);
    }

    if (get(&c.txIdle) != 1) return Success;
    if (!canHal_RequestObj(kTxMailbox)) return Failure;
    canHal_Obj obj;
    if (!can_ringGet(&c.txRing, &obj)) {
        canHal_DelObj(kTxMailbox);
        return Failure;
    }
    canHal_SetObj(kTxMailbox, &obj);
    // Configured as a transmit mailbox, mailbox 1 shows ready until the
    // transfer is requested. With txIdle at 0 in that window, any CAN interrupt
    // would take it for a completion and overwrite the unsent frame, so the
    // window is closed to interrupts.
    uint32_t old = cpu::maskInterrupts();
    set(&c.txIdle, 0);
    canHal_ObjTxEnable(kTxMailbox);
    cpu::restoreInterrupts(old);
    return Success;
}

Error sendRemoteRequest() {
    CanContext& c = ctx();
    if (get(&c.requestIdle) != 1) return Failure;
    if (!canHal_RequestObj(kRequestMailbox) || !canHal_RequestObj(kAnswerMailbox)) {
        canHal_DelObj(kAnswerMailbox);
        canHal_DelObj(kRequestMailbox);
        return Failure;
    }
    c.requestObj.mask = kExactMask;
    c.requestObj.type = canHal_TypeRemoteTransmit;
    canHal_SetObj(kRequestMailbox, &c.requestObj);
    c.requestObj.type = canHal_TypeReceive;
    canHal_SetObj(kAnswerMailbox, &c.requestObj);
    set(&c.requestIdle, 0);
    canHal_ObjRxEnable(kAnswerMailbox);
    canHal_ObjTxEnable(kRequestMailbox);
    return Success;
}

Error receptionOn() {
    CanContext& c = ctx();
    if (get(&c.rxOff) != 1) return Success;
    canHal_Obj all;
    memset(&all, 0, sizeof all);
    all.type = canHal_TypeReceive;
    canHal_SetObj(kRxMailboxA, &all);
    canHal_SetObj(kRxMailboxB, &all);
    set(&c.rxOff, 0);
    canHal_ObjRxEnable(kRxMailboxA);
    canHal_ObjRxEnable(kRxMailboxB);
    return Success;
}

Error receptionOff() {
    CanContext& c = ctx();
    if (get(&c.rxOff) != 0) return Success;
    set(&c.rxOff, 1);
    canHal_DelObj(kRxMailboxA);
    canHal_DelObj(kRxMailboxB);
    return Success;
}

Error sendSingleShot() {
    CanContext& c = ctx();
    if (get(&c.singleShotIdle) != 1) return Failure;
    if (!canHal_RequestObj(kSingleShotMailbox)) {
        canHal_DelObj(kSingleShotMailbox);
        return Failure;
    }
    // Mailbox 6 is served on its ready bit alone, which a freshly configured
    // transmit mailbox shows until its transfer is requested: no interrupt may
    // run between the load and the request, or it reports an unsent frame.
    uint32_t old = cpu::maskInterrupts();
    canHal_SetObj(kSingleShotMailbox, &c.singleShotObj);
    set(&c.singleShotIdle, 0);
    canHal_ObjTxEnable(kSingleShotMailbox);
    cpu::restoreInterrupts(old);
    return Success;
}

void transmitCompleted() {
    CanContext& c = ctx();
    if (get(&c.txIdle) != 0 || !canHal_ChkObjSent(kTxMailbox)) return;
    INTERRUPT_AtomicModify(&c.txSentCount, 0, 1);
    canHal_Obj next;
    if (can_ringGet(&c.txRing, &next)) {
        canHal_SetObj(kTxMailbox, &next);
        canHal_ObjTxEnable(kTxMailbox);
    } else {
        canHal_DelObj(kTxMailbox);
        set(&c.txIdle, 1);
    }
}

void answerReceived() {
    CanContext& c = ctx();
    if (get(&c.requestIdle) != 0 || !canHal_ChkObjSent(kAnswerMailbox)) return;
    canHal_GetObj(kAnswerMailbox, &c.requestObj, c.requestObj.data, &c.requestObj.length);
    canHal_DelObj(kRequestMailbox);
    canHal_DelObj(kAnswerMailbox);
    canHal_Obj answer = c.requestObj;
    pushEvent(CanTagRequestAnswer, &answer);
    set(&c.requestIdle, 1);
}

void frameReceived(Value mailbox) {
    canHal_Obj frame;
    memset(&frame, 0, sizeof frame);
    canHal_GetObj(mailbox, &frame, frame.data, &frame.length);
    canHal_SetObjValid(mailbox);
    if (get(&ctx().rxOff) != 0) return;
    pushEvent(CanTagReceived, &frame);
}

void singleShotSent() {
    canHal_Obj sent;
    memset(&sent, 0, sizeof sent);
    canHal_GetObj(kSingleShotMailbox, &sent, sent.data, &sent.length);
    canHal_DelObj(kSingleShotMailbox);
    pushEvent(CanTagSingleShotSent, &sent);
    set(&ctx().singleShotIdle, 1);
}

}  // namespace

extern "C" {

Error can_writeRegister(IODeviceVector*, Value reg, Value) {
    CanContext& c = ctx();
    switch (reg) {
    case 0:
        return Success;
    case 1:
        return serviceTransmitQueue();
    case 2:
        return sendRemoteRequest();
    case 3:
        canHal_DelObj(kRequestMailbox);
        canHal_DelObj(kAnswerMailbox);
        set(&c.requestIdle, 1);
        return Success;
    case 4:
        return receptionOn();
    case 5:
        return receptionOff();
    case 6:
        return sendSingleShot();
    case 7:
        canHal_DelObj(kSingleShotMailbox);
        set(&c.singleShotIdle, 1);
        return Success;
    default:
        return Failure;
    }
}

void can_rxTxInterruptHandler(Value mailbox) {
    switch (mailbox) {
    case kTxMailbox:
        transmitCompleted();
        break;
    case kAnswerMailbox:
        answerReceived();
        break;
    case kRxMailboxA:
    case kRxMailboxB:
        frameReceived(mailbox);
        break;
    case kSingleShotMailbox:
        singleShotSent();
        break;
    default:
        break;  // 2: the remote frame went out; the mailbox waits for the answer or command 3
    }
}

void can_errorInterruptHandler(Value bit) {
    Value b = 1u << (bit & 31);
    INTERRUPT_AtomicModify(&ctx().errors, b, b);
}

}  // extern "C"
