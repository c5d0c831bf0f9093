// DMX512 ports on the USARTs: the port table, the set-up at start-up, the
// reserved pages, and the device operations through which the application
// drives a port. The line work is the interrupt handler's
// (at91sam926x_dmx_rx.cpp).
#include "at91sam926x_dmx.h"

#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "cpu/cpu.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"
#include "kernel/startup.h"

namespace {

// What the board wires to each port.
struct DmxPortHardware {
    const char* deviceName;
    const char* interruptName;
    const char* pageName;
    Address usart;
    Address pio;
    Value txdPinMask;
    Value driverEnableMask;
    Value peripheralA;  // PIO_ASR
    Value peripheralB;  // PIO_BSR
    Value pioDisable;   // PIO_PDR
    Value peripheralId;
};

constexpr DmxPortHardware kPortTable[DmxPortCount + 1] = {
    {},
    {"DmxDev0", "DmxDev0 Interrupt", "_dmxbuf0", at91::usart::US0, at91::pio::PIOA, 0x04000000, 0x10000000,
     0x7C000000, 0, 0x7C000000, at91::pid::US0},
    {"DmxDev1", "DmxDev1 Interrupt", "_dmxbuf1", at91::usart::US1, at91::pio::PIOD, 0x00000001, 0x00000080, 0x003,
     0x580, 0x583, at91::pid::US1},
    {"DmxDev2", "DmxDev2 Interrupt", "_dmxbuf2", at91::usart::US2, at91::pio::PIOD, 0x00000004, 0x00000020, 0x00C,
     0x260, 0x26C, at91::pid::US2},
};

constexpr Value StartUpRate = 250000;
constexpr int MasterClockPanicLine = 1574;

// Two receive buffers and the response buffer of each port, where the PDC
// reaches them.
HW_DMA_BUFFER uint8_t portBuffers[DmxPortCount][3][DmxBufferSize + hw::DmaGuardBytes];

// Reads a read-and-clear field and stores 0 with the processor's interrupts
// masked, so a count the handler adds in between goes into the next read.
Value readAndClear(Value* field) {
    uint32_t old = cpu::maskInterrupts();
    Value v = *field;
    *field = 0;
    cpu::restoreInterrupts(old);
    return v;
}

// Sends the application's RDM response from the page: exactly one response
// per request, so the handler's end of an unanswered turnaround must not come
// between the test of ackTimerSent and the start of the response.
void sendApplicationResponse(DmxPort* port) {
    if constexpr (DmxRdmLinked) {
        uint32_t old = cpu::maskInterrupts();
        if (port->ackTimerSent == 0) {
            Value length = Value(port->sharedPage->response[2]) + 2;  // at most 257
            port->txLength = length;
            port->txData = port->responseBuffer;
            memcpy(port->responseBuffer, port->sharedPage->response, length);
            ASP_FlushCaches(hw::busAddress(port->responseBuffer), length);
            port->mode = DmxModeTransmit;
            port->event = DmxEventResponseSending;
            transmitMarkBreakMark(port);
        }
        cpu::restoreInterrupts(old);
    } else {
        (void)port;
    }
}

void command(DmxPort* port, Value value) {
    using namespace at91;
    switch (value) {
    case 1:  // stop: the port's words and pins stay as they are
        hw::write32(port->usart + usart::IDR, DmxAllSources);
        hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS | pdc::PTCR_TXTDIS);
        hw::write32(port->usart + usart::CR, usart::CR_TXDIS);
        hw::write32(port->usart + usart::CR, usart::CR_RXDIS);
        hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
        break;
    case 3:  // start reception
        hw::write32(port->usart + usart::IDR, DmxAllSources);
        port->errorCode = DmxErrorNone;
        port->mode = DmxModeDmx;
        port->packetKind = DmxPacketNone;
        port->event = DmxEventNone;
        port->phase = DmxPhaseIdle;
        port->configFlags |= DmxConfigStarted;
        switchUartToDmxReceiver(port);
        break;
    case 5:  // transmitter on, nothing sent
        if constexpr (DmxRdmLinked) {
            if (port->configFlags & DmxConfigAny) switchUartToDmxTransmitter(port);
        }
        break;
    case 7:
        sendApplicationResponse(port);
        break;
    default:
        break;
    }
}

void setUid(DmxPort* port) {
    if constexpr (DmxRdmLinked) initializeDiscoveryResponce(port, port->uidManufacturer, port->uidDevice);
}

}  // namespace

DmxPort dmxPorts[DmxPortCount + 1];
Value main_clock_freq;

RTOS_BSPUSERINIT(DmxDevice, initDmxDevice);
RTOS_RESERVED_MEMORY(dmxbuf0buffers, 0x507, 0x1000, 0xFFFFF000, "_dmxbuf0");
RTOS_RESERVED_MEMORY(dmxbuf1buffers, 0x507, 0x1000, 0xFFFFF000, "_dmxbuf1");
RTOS_RESERVED_MEMORY(dmxbuf2buffers, 0x507, 0x1000, 0xFFFFF000, "_dmxbuf2");

extern "C" void initDmxDevice() {
    dev_at91sam926x_dmx_init(2, StartUpRate);
    dev_at91sam926x_dmx_init(3, StartUpRate);
}

Value dmxClockDivisor(Value sampleRate) {
    Value q = (10u * main_clock_freq) / sampleRate;
    return q / 10 + (q % 10 >= 5 ? 1 : 0);
}

Value dmxBaudDivisor(Value rate) {
    if (rate == 0) return 0;  // no rate: the baud rate clock stays off
    return dmxClockDivisor(16u * rate);
}

void dmxResetUsart(const DmxPort* port, Value mode) { dmxResetUsartAt(port, mode, dmxBaudDivisor(port->baudRate)); }

void dmxResetUsartAt(const DmxPort* port, Value mode, Value divisor) {
    using namespace at91;
    hw::write32(port->usart + usart::IDR, 0xFFFFFFFFu);
    hw::write32(port->usart + usart::CR, usart::CR_RSTRX | usart::CR_RSTTX | usart::CR_RXDIS | usart::CR_TXDIS);
    hw::write32(port->usart + usart::BRGR, divisor);
    hw::write32(port->usart + usart::TTGR, 0);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_TXTDIS);
    constexpr Value cleared[] = {pdc::TNPR, pdc::TNCR, pdc::RNPR, pdc::RNCR, pdc::TPR, pdc::TCR, pdc::RPR, pdc::RCR};
    for (Value reg : cleared) hw::write32(dmxPdc(port, reg), 0);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTEN);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_TXTEN);
    hw::write32(port->usart + usart::MR, mode);
}

const MemoryMapEntry* findMemoryMapEntry(const char* name) {
    Value count = 0, kernelIndex = 0;
    const MemoryMapEntry* map = BSP_GetMemoryMap(&count, &kernelIndex);
    if (!map || !name) return nullptr;
    for (Value i = 0; i < count; ++i)
        if (map[i].name && strcmp(map[i].name, name) == 0) return &map[i];
    return nullptr;
}

DmxPort* get_thisDev(IODeviceVector* vector) {
    if (!vector || !vector->Name) return nullptr;
    for (Value n = 1; n <= DmxPortCount; ++n) {
        DmxPort* port = &dmxPorts[n];
        if (port->deviceName && strcmp(vector->Name, port->deviceName) == 0) return port;
    }
    return nullptr;
}

extern "C" Error dev_at91sam926x_dmx_init(Value portNumber, Value baudRate) {
    using namespace at91;
    if (portNumber < 1 || portNumber > DmxPortCount) return Failure;
    const DmxPortHardware& hwp = kPortTable[portNumber];
    DmxPort* port = &dmxPorts[portNumber];

    // A missing page cannot happen in an image that links this file, which
    // reserves the pages itself; such a port is left alone, untouched.
    const MemoryMapEntry* page = findMemoryMapEntry(hwp.pageName);
    if (!page) return Failure;
    port->deviceName = hwp.deviceName;
    port->interruptName = hwp.interruptName;
    port->usart = hwp.usart;
    port->pdc = hwp.usart + DmxPdcOffset;
    port->pio = hwp.pio;
    port->txdPinMask = hwp.txdPinMask;
    port->driverEnableMask = hwp.driverEnableMask;
    port->sharedPage = hw::ptr<DmxSharedPage>(page->first);
    port->rxBuffer = portBuffers[portNumber - 1][0];
    port->lastRxBuffer = portBuffers[portNumber - 1][1];
    port->responseBuffer = portBuffers[portNumber - 1][2];

    Value masterClock = GetMasterClock();
    if (masterClock == 0) INTERRUPT_PanicHelper(nullptr, MasterClockPanicLine);
    main_clock_freq = masterClock;

    port->baudRate = baudRate;
    dmxResetUsart(port);
    hw::write32(port->usart + usart::TTGR, 0);

    hw::write32(port->pio + pio::ASR, hwp.peripheralA);
    hw::write32(port->pio + pio::BSR, hwp.peripheralB);
    hw::write32(port->pio + pio::PDR, hwp.pioDisable);
    hw::write32(pmc::PCER, 1u << hwp.peripheralId);

    // The line driver's enable pin: a PIO output, low (the port listens).
    hw::write32(port->pio + pio::PER, port->driverEnableMask);
    hw::write32(port->pio + pio::CODR, port->driverEnableMask);
    hw::write32(port->pio + pio::PER, port->driverEnableMask);
    hw::write32(port->pio + pio::OER, port->driverEnableMask);

    IODeviceVector* v = &port->vector;
    v->Create = dmxCreate;
    v->ReadRegister = dmxReadRegister;
    v->WriteRegister = dmxWriteRegister;
    v->ReadStatus = dmxReadStatus;
    v->WriteStatus = dmxWriteStatus;
    v->CoherentIn = 0;
    v->CoherentOut = 0;
    Error e = RegisterIODeviceVector(v, port->deviceName);
    if (e != Success) {
        printf("Error %d Registering Dmx IODeviceVector\n", int(e));
        return Failure;
    }

    const Value vectorNumber = portNumber + 11;
    port->handlerRecord.handler = dmxInterruptHandler;
    port->handlerRecord.port = port;
    port->handlerRecord.vector = vectorNumber;
    port->mode = DmxModeNotStarted;
    port->packetKind = DmxPacketNone;
    port->event = DmxEventNone;
    port->phase = DmxPhaseIdle;
    port->errorCount = 0;
    port->errorCode = DmxErrorNone;
    port->rdmChecksumErrors = 0;
    port->rdmPackets = 0;
    port->dmxFrames = 0;
    port->reserved = 0;
    port->breakCount = 0;
    port->frameLength = DmxMaxSlots;
    port->candidateLength = 0;
    port->candidateRepeats = 0;
    port->deliveryDivider = 0;
    port->deliveryCounter = 1;
    port->framesSinceRead = 0;
    port->lastStartCode = 0;
    port->footprint = 0;
    port->footprintEnd = 1;
    port->configFlags = 0;
    port->uidManufacturer = 0;
    port->uidDevice = 0;
    port->discoveryMuted = 0;
    port->rdmEnabled = 0;
    port->txData = nullptr;
    port->txLength = 0;
    port->ackTimerSent = 0;
    port->endTxSeen = 0;
    port->firmwareEnabled = 0;
    port->blockLength = 0;
    port->modelString = "ZKLPROF";
    // The discovery response always encodes the port's present UID, 0:0 too.
    setUid(port);

    SetExceptionHandler(vectorNumber, dmxInterruptHandler, &port->handlerRecord, port->interruptName);
    EnableVector(vectorNumber);
    return Success;
}

Error dmxCreate(IODeviceVector*) { return Success; }

Error dmxReadRegister(IODeviceVector* vector, Value reg, Value* value) {
    DmxPort* port = get_thisDev(vector);
    if (!port) return Failure;
    switch (reg) {
    case 1: *value = port->event; break;
    case 3: *value = port->mode; break;
    case 4: *value = readAndClear(&port->framesSinceRead); break;
    case 5: *value = port->frameLength; break;
    case 6: *value = port->lastStartCode; break;
    case 7: *value = port->deliveryDivider; break;
    case 8: *value = readAndClear(&port->errorCount); break;
    case 9: *value = readAndClear(&port->errorCode); break;
    case 10: *value = port->footprintEnd - 1; break;
    case 11: *value = port->footprint; break;
    case 12: *value = port->uidManufacturer; break;
    case 13: *value = port->uidDevice; break;
    case 14: *value = port->discoveryMuted; break;
    case 15: *value = port->rdmEnabled; break;
    case 16: *value = port->firmwareEnabled; break;
    case 17: *value = readAndClear(&port->blockLength); break;
    default: return Failure;
    }
    return Success;
}

Error dmxWriteRegister(IODeviceVector* vector, Value reg, Value value) {
    DmxPort* port = get_thisDev(vector);
    if (!port) return Failure;
    switch (reg) {
    case 3:
        command(port, value);
        break;
    case 7:
        port->deliveryDivider = value;
        port->deliveryCounter = 1;
        break;
    case 10:
        if (value >= 1 && value <= DmxMaxFrameLength) port->footprintEnd = value;
        port->configFlags |= DmxConfigFootprintEnd;
        break;
    case 11:
        port->footprint = value >= DmxMaxSlots ? DmxMaxSlots : value;
        port->configFlags |= DmxConfigFootprint;
        break;
    case 12:
        port->uidManufacturer = uint16_t(value & 0xFFFF);
        port->configFlags |= DmxConfigUidManufacturer;
        setUid(port);
        break;
    case 13:
        port->uidDevice = value;
        port->configFlags |= DmxConfigUidDevice;
        setUid(port);
        break;
    case 14: port->discoveryMuted = value != 0 ? 1 : 0; break;
    case 15: port->rdmEnabled = value != 0 ? 1 : 0; break;
    case 16: port->firmwareEnabled = value != 0 ? 1 : 0; break;
    case 18:  // the value is not used
        if constexpr (DmxFirmwareLinked) {
            if (port->mode == DmxModeFirmware) handleFirmwarePayloadFlush(port);
        }
        break;
    default:
        break;
    }
    return Success;
}

Error dmxReadStatus(IODeviceVector* vector, Value kind, void* buffer, Value length) {
    DmxPort* port = get_thisDev(vector);
    if (!port) return Failure;
    // The kernel passes 1 to 32 bytes; the copy never reaches past the record.
    if (length > sizeof(DmxPortStatus)) length = sizeof(DmxPortStatus);
    if (kind == 1) memcpy(buffer, &port->mode, length);
    else if (kind == 2) memcpy(buffer, &port->rdmChecksumErrors, length);
    return Success;
}

Error dmxWriteStatus(IODeviceVector*, Value, void*, Value) { return Success; }
