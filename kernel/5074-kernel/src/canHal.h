// Hardware layer of the AT91SAM9263 CAN controller: configuration, the 16
// mailboxes, and the split of the controller's one interrupt into mailbox and
// error-bit calls. Its only user is the CAN device.
#pragma once
#include "bsp/interrupt.h"
#include "kernel/types.h"

// The CAN message object, as the application passes it in status records.
struct canHal_Obj {
    Value type;       // canHal_ObjType
    Value id;         // right-aligned: 11 bits (format 0) or 29 bits (format 1)
    Value mask;       // acceptance mask, aligned like id; set bits are compared
    uint8_t length;   // data length code
    uint8_t data[8];  // in frame order
    uint8_t unused[3];
};
static_assert(sizeof(canHal_Obj) == 24, "canHal_Obj layout");
static_assert(offsetof(canHal_Obj, id) == 4, "canHal_Obj layout");
static_assert(offsetof(canHal_Obj, mask) == 8, "canHal_Obj layout");
static_assert(offsetof(canHal_Obj, length) == 12, "canHal_Obj layout");
static_assert(offsetof(canHal_Obj, data) == 13, "canHal_Obj layout");

enum : Value {
    canHal_TypeTransmit = 1,
    canHal_TypeReceive = 2,
    canHal_TypeConsumer = 3,
    canHal_TypeProducer = 4,
    canHal_TypeRemoteTransmit = 5,
};

enum : Value { canHal_PowerOff = 0, canHal_PowerLow = 1, canHal_PowerOn = 2 };
enum : Value { canHal_FormatStandard = 0, canHal_FormatExtended = 1 };
enum : Value { canHal_Mailboxes = 16 };

// CAN_BR words of the bit-timing table (for a 100 MHz master clock).
enum : Value {
    canHal_Baud1000k = 0x00043754,
    canHal_Baud500k = 0x00093376,
    canHal_Baud250k = 0x00183165,
    canHal_Baud125k = 0x00313066,
};

typedef void (*canHal_Handler)(Value);

struct canHal_Config {
    Value baudrate;   // a CAN_BR word of the table
    Value powerMode;  // canHal_Power*
    Value format;     // canHal_Format*
    canHal_Handler rxTxHandler;   // mailbox number; may be null
    canHal_Handler errorHandler;  // CAN_SR bit number; may be null
};

// What the kernel passes back to canHal_Interrupt as its argument.
struct canHal_InterruptRecord {
    ExceptionHandler handler;
    const char* name;
    Value vector;
    Value reserved;
};

struct canHal_StoredConfig {
    Value baudrate;
    Value powerMode;
    Value format;
};

// The layer's one context, zero at boot.
struct canHal_Context {
    canHal_Handler rxTxHandler;
    canHal_Handler errorHandler;
    uint8_t mailboxControl[canHal_Mailboxes];  // DLC in bits 0-3, remote request in bit 4
    Value mailboxAllocated[canHal_Mailboxes];  // 1 while taken
    canHal_InterruptRecord interruptRecord;
    canHal_StoredConfig config;
    Value configured;  // once-flag of canHal_ConfigNode
};

// Reads of the power-mode and oscillator status give up after this many polls:
// a bus held dominant or a missing transceiver must not hang start-up.
enum : Value { canHal_PollLimit = 100000 };

extern "C" {
extern canHal_Context canHal_context;

Value canHal_ConfigNode(const canHal_Config* config);
void canHal_SetBaudrate(Value word);
void canHal_SetPowermode(Value mode);
void canHal_UpdateCanPowerMode(Value mode);
void canHal_SetFormat(Value format);
Value canHal_RequestObj(Value mailbox);
void canHal_DelObj(Value mailbox);
void canHal_SetObj(Value mailbox, const canHal_Obj* obj);
void canHal_loadData(Value mailbox, const uint8_t* data);
void canHal_GetObj(Value mailbox, canHal_Obj* obj, uint8_t* data, uint8_t* length);
Value canHal_ChkObjSent(Value mailbox);
Value canHal_ChkObjNewData(Value mailbox);
Value canHal_ObjTxEnable(Value mailbox);
Value canHal_SetObjValid(Value mailbox);
Value canHal_ObjRxEnable(Value mailbox);
Value canHal_Interrupt(void* frame, void* argument);
}
