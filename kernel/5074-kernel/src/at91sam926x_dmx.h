// DMX512 port driver: the port record, the records the application reads
// (status kinds 1 and 2, the shared page), and the routines the driver's
// files share.
//
// The driver's work is spread over files of one stem: at91sam926x_dmx.cpp
// (port table, set-up, device operations), at91sam926x_dmx_rx.cpp (the USART
// interrupt handler and DMX512 reception), at91sam926x_dmx_rdm.cpp (RDM
// request decoding and discovery) and at91sam926x_dmx_tx.cpp (the RDM
// transmitter and its line timing) and at91sam926x_dmx_fw.cpp (the firmware
// upload: start code 0xBB, blocks of 500 bytes at the firmware rate).
#pragma once
#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "kernel/iodevice.h"
#include "kernel/types.h"

// Routines of the RDM responder and its transmitter (start code 0xCC,
// commands 5 and 7, registers 12 and 13) are linked into the driver.
constexpr bool DmxRdmLinked = true;
// Routines of the firmware upload (start code 0xBB, register 18) are linked.
constexpr bool DmxFirmwareLinked = true;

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

// A decoded RDM request (E1.20 message header), multi-byte fields in the
// processor's order. Each port keeps its own; the application reads a copy at
// page offset 0x200, whose parameterData is 0. Reserved bytes stay 0.
struct RdmRequestHeader {
    uint8_t startCode;
    uint8_t subStartCode;
    uint8_t messageLength;
    uint8_t reserved3;
    uint16_t destManufacturer;
    uint16_t reserved6;
    uint32_t destDevice;
    uint16_t srcManufacturer;
    uint16_t reserved0E;
    uint32_t srcDevice;
    uint8_t transactionNumber;
    uint8_t portId;
    uint8_t messageCount;
    uint8_t reserved17;
    uint16_t subDevice;
    uint8_t commandClass;
    uint8_t reserved1B;
    uint16_t parameterId;
    uint8_t parameterDataLength;
    uint8_t reserved1F;
    uint32_t parameterData;  // bus address of wire byte 24 in the receive buffer
    uint16_t checksum;
    uint16_t reserved26;
};
static_assert(sizeof(RdmRequestHeader) == 40, "RdmRequestHeader layout");
static_assert(offsetof(RdmRequestHeader, destManufacturer) == 0x04 && offsetof(RdmRequestHeader, destDevice) == 0x08 &&
                  offsetof(RdmRequestHeader, srcManufacturer) == 0x0C &&
                  offsetof(RdmRequestHeader, srcDevice) == 0x10 &&
                  offsetof(RdmRequestHeader, transactionNumber) == 0x14 &&
                  offsetof(RdmRequestHeader, subDevice) == 0x18 && offsetof(RdmRequestHeader, commandClass) == 0x1A &&
                  offsetof(RdmRequestHeader, parameterId) == 0x1C &&
                  offsetof(RdmRequestHeader, parameterDataLength) == 0x1E &&
                  offsetof(RdmRequestHeader, parameterData) == 0x20 && offsetof(RdmRequestHeader, checksum) == 0x24,
              "RdmRequestHeader layout");

// E1.20 values the responder acts on.
constexpr uint8_t RdmCommandDiscovery = 0x10, RdmCommandGet = 0x20, RdmCommandGetResponse = 0x21,
                  RdmCommandSetResponse = 0x31;
constexpr uint16_t RdmPidDiscUniqueBranch = 0x0001;
constexpr uint8_t RdmResponseAckTimer = 0x01;
// The encoded DISC_UNIQUE_BRANCH response: preamble, separator, the UID and
// its checksum, each byte as an OR-0xAA / OR-0x55 pair.
constexpr Value DiscoveryResponseLength = 24;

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
// US_MR for transmission: the same with 2 stop bits.
constexpr Value DmxTransmitterMode = DmxReceiverMode | at91::usart::MR_NBSTOP_2;
static_assert(DmxTransmitterMode == 0x28C1, "transmitter mode");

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
// US_BRGR for a sampling clock of sampleRate Hz (16 x the bit rate):
// master clock / sampleRate, rounded on its first decimal.
Value dmxClockDivisor(Value sampleRate);
// US_BRGR for a rate: master clock / (16 x rate), rounded on its first decimal.
Value dmxBaudDivisor(Value rate);
// The USART and its PDC channel reset: receiver and transmitter off, every
// interrupt source off, the divisor for baudRate (or the one given), then
// US_MR = mode.
void dmxResetUsart(const DmxPort* port, Value mode = DmxReceiverMode);
void dmxResetUsartAt(const DmxPort* port, Value mode, Value divisor);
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
// Bytes the PDC has stored of the 513 armed at the last break (both stages:
// a header stage that never filled leaves the body's 497 in the next counter).
Value receivedSinceBreak(const DmxPort* port);
// The receiver's set-up up to, not including, its interrupts and RXEN: TXD
// back to the USART, the line driver off, both directions reset, the PDC
// cleared, US_MR for reception at this divisor and the status reset.
void dmxReceiverReset(DmxPort* port, Value divisor);
void switchUartToDmxReceiver(DmxPort* port);

// at91sam926x_dmx_rdm.cpp: the RDM responder's receiving half. Each port has
// its own decoded request and its own discovery response.
RdmRequestHeader* rdmRequestOf(DmxPort* port);
// The discovery response the port sends now (also the transmitter's filler).
const uint8_t* discoveryResponseOf(DmxPort* port);
// At the end of an RDM packet's header stage: arms what ends the request.
void armRdmRequestEnd(DmxPort* port);
void handleRdmHeaderEnd(DmxPort* port);
void decodeRdmHeader(RdmRequestHeader* record, const uint8_t* rxBuffer);
uint16_t calculateRdmCrc(const uint8_t* bytes, uint16_t count);
Value validateRdmCrc(const RdmRequestHeader* record, const uint8_t* rxBuffer);
Value validateUidPacketDestination(const DmxPort* port, const RdmRequestHeader* record);
void decodeRdmPacket(DmxPort* port, Value kind);
Value validateDiscoveryBounds(const uint8_t* parameterData, Value manufacturer, Value device);
void initializeDiscoveryResponce(DmxPort* port, Value manufacturer, Value device);
void transmitDiscoveryResponce(DmxPort* port);

// at91sam926x_dmx_tx.cpp: the RDM transmitter.
void switchUartToDmxTransmitter(DmxPort* port);
void transmitWaitVas(DmxPort* port);
void transmitMarkBreakMark(DmxPort* port);
void generateTimedNack(DmxPort* port);
// The end of a turnaround that the application did not answer.
void handleTurnaroundEnd(DmxPort* port);
void handleTxMark1Done(DmxPort* port);
void handleTxBreakDone(DmxPort* port);
void handleTxRdmDataStart(DmxPort* port);
void handleTxRdmDataDone(DmxPort* port);
// Holds the line at mark before a discovery response, which has no break.
void startDiscoveryMark(DmxPort* port);
// at91sam926x_dmx_fw.cpp: the firmware upload.
// The header stage has seen start code 0xBB: the header is cut to 17 bytes.
void armFirmwareHeaderEnd(DmxPort* port);
void handleFirmwareHeaderEnd(DmxPort* port);
void handleFirmwarePayloadNext(DmxPort* port);
void handleFirmwarePayloadFlush(DmxPort* port);
void switchUartToFwReceiver(DmxPort* port);
