// Hardware layer of the AT91SAM9263 CAN controller.
//
// No lock and no masking here: the allocation flags, the stored configuration
// and the handlers change through the kernel's atomic operations, and the CAN
// device makes sure one side at a time owns the register sequence of a mailbox.
#include "canHal.h"

#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"

namespace can = at91::can;

canHal_Context canHal_context = {};

namespace {

constexpr Value kVector = at91::vectorOf(at91::pid::CAN);
constexpr Value kCanPins = (1u << 13) | (1u << 14);  // PA13 CANTX, PA14 CANRX, peripheral A
constexpr Value kAllOnes = 0xFFFFFFFFu;
constexpr uint8_t kControlRemote = 1u << 4;

constexpr Value kBitTimings[] = {canHal_Baud1000k, canHal_Baud500k, canHal_Baud250k, canHal_Baud125k};

canHal_Context& ctx() { return canHal_context; }

// Polls a status register until one of the bits is set or the bound runs out.
// Running out is not an error of its own: the controller keeps trying (it
// joins the bus by itself once it sees 11 recessive bits), so the caller goes on.
bool pollFor(uint32_t address, uint32_t bits) {
    for (Value n = 0; n < canHal_PollLimit; ++n)
        if (hw::read32(address) & bits) return true;
    return false;
}

void storeHandler(canHal_Handler* field, canHal_Handler handler) {
#if RTOS_ILP32
    INTERRUPT_AtomicModify(reinterpret_cast<Value*>(field), kAllOnes,
                           static_cast<Value>(reinterpret_cast<uintptr_t>(handler)));
#else
    // A host pointer is wider than the kernel's word; this runs at start-up,
    // before the CAN interrupt is installed, so nothing can see it torn.
    *field = handler;
#endif
}

Value storedFormat() { return INTERRUPT_AtomicModify(&ctx().config.format, 0, 0); }

}  // namespace

extern "C" {

Value canHal_ConfigNode(const canHal_Config* config) {
    hw::setBits32(at91::pmc::CKGR_MOR, at91::pmc::MOR_MOSCEN);
    pollFor(at91::pmc::SR, at91::pmc::SR_MOSCS | at91::pmc::SR_MCKRDY);

    canHal_SetBaudrate(config->baudrate);
    canHal_SetPowermode(config->powerMode);
    canHal_SetFormat(config->format);

    hw::write32(at91::pio::PIOA + at91::pio::ASR, kCanPins);
    hw::write32(at91::pio::PIOA + at91::pio::PDR, kCanPins);

    hw::write32(can::IDR, kAllOnes);
    for (Value n = 0; n < canHal_Mailboxes; ++n) {
        hw::write32(can::MCR(n), 0);
        hw::write32(can::MMR(n), 0);
        hw::write32(can::MAM(n), 0);
        hw::write32(can::MID(n), 0);
        hw::write32(can::MDL(n), 0);
        hw::write32(can::MDH(n), 0);
        hw::write32(can::MCR(n), 0);
        INTERRUPT_AtomicModify(&ctx().mailboxAllocated[n], kAllOnes, 0);
    }

    // A later call resets the mailboxes only; handlers and interrupt stay.
    if (INTERRUPT_TestAndSet(&ctx().configured, 0, 1) != Success) return 1;

    storeHandler(&ctx().rxTxHandler, nullptr);
    storeHandler(&ctx().errorHandler, nullptr);
    if (config->rxTxHandler) storeHandler(&ctx().rxTxHandler, config->rxTxHandler);
    if (config->errorHandler) storeHandler(&ctx().errorHandler, config->errorHandler);

    canHal_InterruptRecord& r = ctx().interruptRecord;
    r.handler = canHal_Interrupt;
    r.name = "canHal_Interrupt";
    r.vector = kVector;
    r.reserved = 0;
    SetExceptionHandler(kVector, canHal_Interrupt, &r, "canHal_Interrupt");
    return static_cast<Value>(EnableVector(kVector));
}

void canHal_UpdateCanPowerMode(Value mode) {
    switch (mode) {
    case canHal_PowerOff:
        hw::clearBits32(can::MR, can::MR_CANEN);
        break;
    case canHal_PowerLow:
        hw::setBits32(can::MR, can::MR_LPM);
        pollFor(can::SR, can::SR_SLEEP);
        break;
    case canHal_PowerOn:
        hw::write32(at91::pmc::PCER, 1u << at91::pid::CAN);
        // Leaving low-power mode takes clearing LPM; without it WAKEUP never comes.
        hw::write32(can::MR, (hw::read32(can::MR) & ~can::MR_LPM) | can::MR_CANEN);
        pollFor(can::SR, can::SR_WAKEUP);
        break;
    default:
        break;
    }
}

void canHal_SetPowermode(Value mode) {
    canHal_UpdateCanPowerMode(mode);
    INTERRUPT_AtomicModify(&ctx().config.powerMode, kAllOnes, mode);
}

void canHal_SetBaudrate(Value word) {
    canHal_UpdateCanPowerMode(canHal_PowerOff);
    for (Value timing : kBitTimings) {
        if (timing == word) {
            INTERRUPT_AtomicModify(&ctx().config.baudrate, kAllOnes, word);
            hw::write32(can::BR, word);
            break;
        }
    }
    canHal_UpdateCanPowerMode(INTERRUPT_AtomicModify(&ctx().config.powerMode, 0, 0));
}

void canHal_SetFormat(Value format) { INTERRUPT_AtomicModify(&ctx().config.format, kAllOnes, format); }

Value canHal_RequestObj(Value mailbox) {
    return INTERRUPT_AtomicModify(&ctx().mailboxAllocated[mailbox], kAllOnes, 1) == 0 ? 1 : 0;
}

void canHal_DelObj(Value mailbox) {
    hw::write32(can::IDR, 1u << mailbox);
    hw::write32(can::MCR(mailbox), can::MCR_MACR);
    hw::clearBits32(can::MMR(mailbox), can::MMR_MOT_MASK);
    INTERRUPT_AtomicModify(&ctx().mailboxAllocated[mailbox], kAllOnes, 0);
}

void canHal_loadData(Value mailbox, const uint8_t* data) {
    auto word = [](const uint8_t* b) {
        return Value(b[0]) | Value(b[1]) << 8 | Value(b[2]) << 16 | Value(b[3]) << 24;
    };
    hw::write32(can::MDL(mailbox), word(data));
    hw::write32(can::MDH(mailbox), word(data + 4));
}

void canHal_SetObj(Value mailbox, const canHal_Obj* obj) {
    hw::write32(can::MMR(mailbox), 0);
    Value format = storedFormat();
    hw::write32(can::MID(mailbox), (format & 0xFF) ? (obj->id | can::MID_MIDE) : (obj->id << can::MID_VA_SHIFT));
    hw::write32(can::MAM(mailbox), format == canHal_FormatExtended ? (obj->mask | can::MID_MIDE)
                                                                  : ((obj->mask << can::MID_VA_SHIFT) | can::MID_MIDE));
    uint8_t control = obj->length;
    switch (obj->type) {
    case canHal_TypeTransmit:
        hw::write32(can::MMR(mailbox), 3u << can::MMR_MOT_SHIFT);
        canHal_loadData(mailbox, obj->data);
        break;
    case canHal_TypeReceive:
        hw::write32(can::MMR(mailbox), 1u << can::MMR_MOT_SHIFT);
        break;
    case canHal_TypeConsumer:
        hw::write32(can::MMR(mailbox), 4u << can::MMR_MOT_SHIFT);
        control |= kControlRemote;
        break;
    case canHal_TypeProducer:
        hw::write32(can::MMR(mailbox), 5u << can::MMR_MOT_SHIFT);
        break;
    case canHal_TypeRemoteTransmit:
        hw::write32(can::MMR(mailbox), 3u << can::MMR_MOT_SHIFT);
        control |= kControlRemote;
        break;
    default:
        break;  // stays disabled
    }
    ctx().mailboxControl[mailbox] = control;
}

void canHal_GetObj(Value mailbox, canHal_Obj* obj, uint8_t* data, uint8_t* length) {
    Value status = hw::read32(can::MSR(mailbox));
    Value dlc = (status & can::MSR_MDLC_MASK) >> can::MSR_MDLC_SHIFT;
    // A data length code of 9 to 15 means eight data bytes on the wire.
    if (dlc > 8) dlc = 8;
    *length = static_cast<uint8_t>(dlc);
    if (dlc > 0) {
        Value words[2] = {hw::read32(can::MDL(mailbox)), dlc > 4 ? hw::read32(can::MDH(mailbox)) : 0};
        for (Value i = 0; i < dlc; ++i) data[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    obj->type = (status & can::MSR_MRTR) ? canHal_TypeConsumer : canHal_TypeReceive;
    Value id = hw::read32(can::MID(mailbox));
    Value mask = hw::read32(can::MAM(mailbox));
    if (id & can::MID_MIDE) {
        obj->id = id & ~can::MID_MIDE;
        obj->mask = mask;
    } else {
        obj->id = id >> can::MID_VA_SHIFT;
        obj->mask = mask >> can::MID_VA_SHIFT;
    }
}

Value canHal_ChkObjSent(Value mailbox) { return (hw::read32(can::MSR(mailbox)) & can::MSR_MRDY) ? 1 : 0; }
Value canHal_ChkObjNewData(Value mailbox) { return canHal_ChkObjSent(mailbox); }

Value canHal_ObjTxEnable(Value mailbox) {
    hw::write32(can::MCR(mailbox), Value(ctx().mailboxControl[mailbox]) << 16 | can::MCR_MTCR);
    hw::write32(can::IER, 1u << mailbox);
    return 1u << mailbox;
}
Value canHal_SetObjValid(Value mailbox) { return canHal_ObjTxEnable(mailbox); }

Value canHal_ObjRxEnable(Value mailbox) {
    hw::write32(can::IER, 1u << mailbox);
    return 1u << mailbox;
}

Value canHal_Interrupt(void*, void*) {
    Value status = hw::read32(can::SR);
    canHal_Handler rxTx = ctx().rxTxHandler;
    canHal_Handler error = ctx().errorHandler;
    // Bits without a handler are still cleared from the copy (and their
    // interrupt disabled), so the loop always ends and the line drops.
    for (Value n = 0; (status & can::SR_MB_MASK) != 0; ++n) {
        Value bit = 1u << n;
        if (!(status & bit)) continue;
        hw::write32(can::IDR, bit);
        status &= ~bit;
        if (rxTx) rxTx(n);
    }
    for (Value n = 16; (status & can::SR_ERROR_MASK) != 0; ++n) {
        Value bit = 1u << n;
        if (!(status & bit)) continue;
        hw::write32(can::IDR, bit);
        status &= ~bit;
        if (error) error(n);
    }
    return 0;
}

}  // extern "C"
