// DMX512 port driver: the port record, the records the application reads
// (status kinds 1 and 2, the shared page), and the routines the driver's
// files share.
//
// The driver's work is spread over files of one stem: at91sam926x_dmx.cpp
// (port table, set-up, device operations) and at91sam926x_dmx_rx.cpp (the
// USART interrupt handler and DMX512 reception). The RDM responder and the
// firmware upload live in files of the same stem once they are linked; until
// then the flags below are false and every place that would hand over to them
// takes the path of a port with RDM and firmware reception switched off.
#pragma once
#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "kernel/iodevice.h"
#include "kernel/types.h"

// Routines of the RDM responder and its transmitter (start code 0xCC,
// commands 5 and 7, registers 12 and 13) are linked into the driver.
constexpr bool DmxRdmLinked = false;
// Routines of the firmware upload (start code 0xBB, register 18) are linked.
constexpr bool DmxFirmwareLinked = false;

// Values of DmxPort::mode.
enum : Value {
    DmxModeNotStarted = 0,
    DmxModeResync = 2,  // a packet was abandoned; waiting for the next break
    DmxModeDmx = 3,
    DmxModeRdm = 4,
    DmxModeTransmit = 7,
    DmxModeFirmware = 8,
};
// Values of DmxPort::packetKind.
enum : Value { DmxPacketNone = 0, DmxPacketAbandoned = 2, DmxPacketDmx = 3, DmxPacketRdm = 4, DmxPacketFirmware = 8 };
// Values of DmxPort::event.
enum : Value {
    DmxEventNone = 0,
    DmxEventSlots = 1,
    DmxEventResponseSending = 3,
    DmxEventRequest = 4,
    DmxEventAckTimerSent = 5,
    DmxEventBroadcast = 6,
    DmxEventUploadAccepted = 7,
    DmxEventFirmwareBlock = 8,
    DmxEventFirmwareLastBlock = 9,
};
// Values of DmxPort::phase.
enum : Value {
    DmxPhaseIdle = 0,
    DmxPhaseInBreak = 1,
    DmxPhaseAfterBreak = 2,
    DmxPhaseRdmPacket = 3,
    DmxPhaseDmxFrame = 4,
    DmxPhaseTurnaround = 5,
    DmxPhaseMarkBeforeBreak = 6,
    DmxPhaseTxBreak = 7,
    DmxPhaseMarkAfterBreak = 8,
    DmxPhaseSendingData = 9,
    DmxPhaseFirmwareHeader = 11,
    DmxPhaseFirmwareHeaderAccepted = 12,
    DmxPhaseFirmwareBlock = 14,
};
// Values of DmxPort::errorCode.
enum : Value { DmxErrorNone = 0, DmxErrorLine = 1, DmxErrorRejected = 2 };
// Bits of DmxPort::configFlags.
enum : uint8_t {
    DmxConfigStarted = 0x01,
    DmxConfigFootprintEnd = 0x02,
    DmxConfigFootprint = 0x04,
    DmxConfigUidManufacturer = 0x08,
    DmxConfigUidDevice = 0x10,
    DmxConfigAny = 0x1F,
};

// A packet of at most 513 bytes (start code and 512 slots), an RDM packet of
// at most 257 and a firmware block of 500 all fit one buffer.
constexpr Value DmxBufferSize = 520;
constexpr Value DmxMaxSlots = 512;
constexpr Value DmxMaxFrameLength = 513;

// The port's 4 KB page, shared with the application.
struct DmxSharedPage {
    uint8_t slots[0x200];          // delivered slot values, or a firmware block
    uint8_t request[0x28];         // the decoded RDM request
    uint8_t parameterData[0x1D8];  // its parameter data
    uint8_t response[0x200];       // the application's RDM response
    uint8_t unused[0xA00];
};
static_assert(sizeof(DmxSharedPage) == 4096, "DmxSharedPage layout");
static_assert(offsetof(DmxSharedPage, request) == 0x200, "DmxSharedPage layout");
static_assert(offsetof(DmxSharedPage, parameterData) == 0x228, "DmxSharedPage layout");
static_assert(offsetof(DmxSharedPage, response) == 0x400, "DmxSharedPage layout");

// Status kind 1, little-endian words; the caller gets its first 1 to 32 bytes.
struct DmxPortStatus {
    Value mode;
    Value packetKind;
    Value event;
    Value phase;
    Value errorCount;
    Value errorCode;
    Value rdmChecksumErrors;
    Value rdmPackets;
};
static_assert(sizeof(DmxPortStatus) == 32, "DmxPortStatus layout");
static_assert(offsetof(DmxPortStatus, event) == 8 && offsetof(DmxPortStatus, errorCode) == 20 &&
                  offsetof(DmxPortStatus, rdmPackets) == 28,
              "DmxPortStatus layout");

// Status kind 2, the same form.
struct DmxPortCounters {
    Value rdmChecksumErrors;
    Value rdmPackets;
    Value dmxFrames;
    Value reserved;  // always 0
    Value breakCount;
    Value frameLength;
    Value candidateLength;
    Value candidateRepeats;
};
static_assert(sizeof(DmxPortCounters) == 32, "DmxPortCounters layout");
static_assert(offsetof(DmxPortCounters, dmxFrames) == 8 && offsetof(DmxPortCounters, breakCount) == 16 &&
                  offsetof(DmxPortCounters, candidateRepeats) == 28,
              "DmxPortCounters layout");

struct DmxPort;

// The argument under which the port's handler is installed.
struct DmxHandlerRecord {
    ExceptionHandler handler;
    DmxPort* port;
    Value vector;
};

// One port. Zero at boot; filled by the port's set-up. The words from `mode`
// to `candidateRepeats` are copied to the application as they lie (status
// kinds 1 and 2), so their order is part of the device interface.
struct DmxPort {
    IODeviceVector vector;  // first: the record and its device vector share an address
    const char* deviceName;
    const char* interruptName;
    Address usart;
    Address pdc;
    Address pio;
    Value txdPinMask;
    Value driverEnableMask;
    Value mode;
    Value packetKind;
    Value event;
    Value phase;
    Value errorCount;
    Value errorCode;
    Value rdmChecksumErrors;
    Value rdmPackets;
    Value dmxFrames;
    Value reserved;
    Value breakCount;
    Value frameLength;
    Value candidateLength;
    Value candidateRepeats;
    Value deliveryDivider;
    Value deliveryCounter;
    Value framesSinceRead;
    uint8_t lastStartCode;
    Value footprint;
    Value footprintEnd;
    DmxSharedPage* sharedPage;
    uint8_t* lastRxBuffer;
    uint8_t* rxBuffer;
    uint8_t configFlags;
    Value baudRate;
    DmxHandlerRecord handlerRecord;
    uint16_t uidManufacturer;
    Value uidDevice;
    uint8_t discoveryMuted;
    uint8_t rdmEnabled;
    const uint8_t* txData;
    Value txLength;
    uint8_t* responseBuffer;
    Value ackTimerSent;
    Value endTxSeen;
    uint8_t firmwareEnabled;
    Value blockLength;
    const char* modelString;
};

static_assert(offsetof(DmxPort, vector) == 0, "DmxPort: the vector comes first");
#define DMX_WORD_AT(field, index) (offsetof(DmxPort, field) == offsetof(DmxPort, mode) + 4 * (index))
static_assert(DMX_WORD_AT(packetKind, 1) && DMX_WORD_AT(event, 2) && DMX_WORD_AT(phase, 3) &&
                  DMX_WORD_AT(errorCount, 4) && DMX_WORD_AT(errorCode, 5) && DMX_WORD_AT(rdmChecksumErrors, 6) &&
                  DMX_WORD_AT(rdmPackets, 7) && DMX_WORD_AT(dmxFrames, 8) && DMX_WORD_AT(reserved, 9) &&
                  DMX_WORD_AT(breakCount, 10) && DMX_WORD_AT(frameLength, 11) &&
                  DMX_WORD_AT(candidateLength, 12) && DMX_WORD_AT(candidateRepeats, 13),
              "DmxPort: the words from mode to candidateRepeats lie together, in this order");
#undef DMX_WORD_AT
#if RTOS_ILP32
static_assert(sizeof(DmxHandlerRecord) == 12, "handler record layout");
#endif

// The PDC channel's registers lie at the USART's base + 0x100.
constexpr Address DmxPdcOffset = 0x100;
inline Address dmxPdc(const DmxPort* port, Value pdcRegister) { return port->pdc + (pdcRegister - DmxPdcOffset); }
// Every USART interrupt source the driver ever enables.
constexpr Value DmxAllSources = 0x43FFF;
// US_MR for reception: RS485 mode, master clock, 8 data bits, no parity, 1 stop bit.
constexpr Value DmxReceiverMode = at91::usart::MR_MODE_RS485 | at91::usart::MR_CHRL_8 | at91::usart::MR_PAR_NONE |
                                  at91::usart::MR_NBSTOP_1;
static_assert(DmxReceiverMode == 0x8C1, "receiver mode");

// Ports 1 to 3; index 0 is unused.
constexpr Value DmxPortCount = 3;
extern DmxPort dmxPorts[DmxPortCount + 1];
// The master clock in Hz, stored by each port's set-up.
extern Value main_clock_freq;

extern "C" {
void initDmxDevice();
Error dev_at91sam926x_dmx_init(Value portNumber, Value baudRate);
}

// at91sam926x_dmx.cpp
const MemoryMapEntry* findMemoryMapEntry(const char* name);
DmxPort* get_thisDev(IODeviceVector* vector);
// US_BRGR for a rate: master clock / (16 x rate), rounded on its first decimal.
Value dmxBaudDivisor(Value rate);
// The USART and its PDC channel reset: receiver and transmitter off, every
// interrupt source off, the divisor for baudRate, the receiver's format.
void dmxResetUsart(const DmxPort* port);
Error dmxCreate(IODeviceVector* vector);
Error dmxReadRegister(IODeviceVector* vector, Value reg, Value* value);
Error dmxWriteRegister(IODeviceVector* vector, Value reg, Value value);
Error dmxReadStatus(IODeviceVector* vector, Value kind, void* buffer, Value length);
Error dmxWriteStatus(IODeviceVector* vector, Value kind, void* buffer, Value length);

// at91sam926x_dmx_rx.cpp
Value dmxInterruptHandler(void* frame, void* argument);
void handleBreak(DmxPort* port);
Value validateLastframe(DmxPort* port, Value counter);
void handleRxHeaderStart(DmxPort* port);
void handleRxFrame(DmxPort* port);
void forceDmxBreakState(DmxPort* port);
void swapLocalBuffers(DmxPort* port);
void switchUartToDmxReceiver(DmxPort* port);

// The RDM responder and its transmitter (linked when DmxRdmLinked).
void handleRdmHeaderEnd(DmxPort* port);
void initializeDiscoveryResponce(Value manufacturer, Value device);
void switchUartToDmxTransmitter(DmxPort* port);
void transmitMarkBreakMark(DmxPort* port);
void generateTimedNack(DmxPort* port);
void handleTxMark1Done(DmxPort* port);
void handleTxBreakDone(DmxPort* port);
void handleTxRdmDataStart(DmxPort* port);
void handleTxRdmDataDone(DmxPort* port);
// The firmware upload (linked when DmxFirmwareLinked).
void handleFirmwareHeaderEnd(DmxPort* port);
void handleFirmwarePayloadNext(DmxPort* port);
void handleFirmwarePayloadFlush(DmxPort* port);
