// The RDM responder's receiving half (ANSI E1.20): the end of a received RDM
// packet, its header, destination and checksum, the DISC_UNIQUE_BRANCH answer
// and the hand-over of every other request to the application.
//
// Each port keeps its own decoded request and its own discovery response, so
// one port never answers with the other's UID, and a request on one port
// cannot change the record the other port's ACK_TIMER is built from.
#include "at91sam926x_dmx.h"
#include "cpu/cpu.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"

namespace {

using namespace at91;

// Wire bytes before the parameter data: start code to parameter data length.
constexpr Value RdmHeaderBytes = 24;
constexpr Value RdmChecksumBytes = 2;
// Silence that ends a packet whose length byte cannot be used (22 bit
// periods, 88 us at 250000 bit/s), as for any packet of unknown length.
constexpr Value RdmSilenceBits = 22;
// Silence that ends a request stopping short of its length. E1.20 lets a
// controller leave up to 2.1 ms (525 bit periods) between two slots; the
// counter runs from one character's end to the next one's, so the 11 bits of
// that character come on top, and 4 bits of margin.
constexpr Value RdmInterSlotBits = 525 + 11 + 4;
constexpr Value RxStages = usart::CSR_ENDRX | usart::CSR_RXBUFF;
constexpr uint16_t BroadcastManufacturer = 0xFFFF;
constexpr uint32_t BroadcastDevice = 0xFFFFFFFF;
// One cache line per buffer, so that rebuilding one never touches the line of
// the other while the PDC reads it.
constexpr Value DiscoveryBufferStride = 32;
static_assert(DiscoveryBufferStride >= DiscoveryResponseLength, "discovery buffer");

RdmRequestHeader requests[DmxPortCount + 1];
// Two discovery responses per port: a UID write builds into the one that is
// not going out, then makes it the one the port answers with.
HW_DMA_BUFFER uint8_t discoveryBuffers[DmxPortCount + 1][2][DiscoveryBufferStride + hw::DmaGuardBytes];
uint8_t* currentDiscovery[DmxPortCount + 1];

Value indexOf(const DmxPort* port) { return Value(port - dmxPorts); }

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t uid48(const uint8_t* p) { return uint64_t(be16(p)) << 32 | be32(p + 2); }

// One UID or checksum byte as the controller's AND-pair.
uint8_t* putPair(uint8_t* out, uint8_t byte) {
    out[0] = uint8_t(byte | 0xAA);
    out[1] = uint8_t(byte | 0x55);
    return out + 2;
}

}  // namespace

RdmRequestHeader* rdmRequestOf(DmxPort* port) { return &requests[indexOf(port)]; }

const uint8_t* discoveryResponseOf(DmxPort* port) {
    const Value i = indexOf(port);
    return currentDiscovery[i] ? currentDiscovery[i] : discoveryBuffers[i][0];
}

void armRdmRequestEnd(DmxPort* port) {
    // The header stage holds the message length: the request is that many
    // bytes and its checksum. The PDC's count is cut to end on the checksum's
    // last byte, whose RXBUFF ends the request at once, whatever the gaps
    // between its slots; the time-out then only ends a request that stops
    // short. A length byte below 24 leaves the PDC at 513 bytes and ends the
    // packet at 22 bit periods of silence, to be decoded as it stands.
    const Value length = port->rxBuffer[2];
    const Value total = length + RdmChecksumBytes;
    Value silence = RdmSilenceBits;
    if (length >= RdmHeaderBytes && total <= DmxMaxFrameLength) {
        // Held while the count is cut, so that no byte comes in between the
        // read and the write; a byte arriving meanwhile waits in RHR.
        hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS);
        const Value received = receivedSinceBreak(port);
        if (received < total) {
            hw::write32(dmxPdc(port, pdc::RCR), total - received);
            silence = RdmInterSlotBits;
        }
        hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTEN);
    }
    // The count starts after the next character and restarts with each one.
    hw::write32(port->usart + usart::RTOR, silence);
    hw::write32(port->usart + usart::IER, usart::CSR_TIMEOUT);
    hw::write32(port->usart + usart::CR, usart::CR_STTTO);
}

void handleRdmHeaderEnd(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, RxStages);
    ASP_FlushCaches(hw::busAddress(port->rxBuffer), DmxBufferSize);
    RdmRequestHeader* record = rdmRequestOf(port);
    decodeRdmHeader(record, port->rxBuffer);
    const Value kind = validateUidPacketDestination(port, record);
    if (kind == 0) {
        // Not for this port: nothing counted, nothing told; mode stays 4 and the
        // next break starts the next reception.
        hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS | pdc::PTCR_TXTDIS);
        hw::write32(port->usart + usart::IDR, RxStages);
        port->phase = DmxPhaseIdle;
        return;
    }
    decodeRdmPacket(port, kind);
}

void decodeRdmHeader(RdmRequestHeader* r, const uint8_t* b) {
    r->startCode = b[0];
    r->subStartCode = b[1];
    r->messageLength = b[2];
    r->destManufacturer = be16(b + 3);
    r->destDevice = be32(b + 5);
    r->srcManufacturer = be16(b + 9);
    r->srcDevice = be32(b + 11);
    r->transactionNumber = b[15];
    r->portId = b[16];
    r->messageCount = b[17];
    r->subDevice = be16(b + 18);
    r->commandClass = b[20];
    r->parameterId = be16(b + 21);
    r->parameterDataLength = b[23];
    r->parameterData = hw::busAddress(b + RdmHeaderBytes);
    // Whatever the length byte says (0 to 255): the buffer holds 520 bytes.
    r->checksum = be16(b + r->messageLength);
}

uint16_t calculateRdmCrc(const uint8_t* bytes, uint16_t count) {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < count; ++i) sum = uint16_t(sum + bytes[i]);
    return sum;
}

Value validateRdmCrc(const RdmRequestHeader* record, const uint8_t* rxBuffer) {
    return calculateRdmCrc(rxBuffer, record->messageLength) == record->checksum ? 1 : 0;
}

Value validateUidPacketDestination(const DmxPort* port, const RdmRequestHeader* r) {
    if (r->destDevice == port->uidDevice) return r->destManufacturer == port->uidManufacturer ? 1 : 0;
    if (r->destDevice == BroadcastDevice)
        return r->destManufacturer == port->uidManufacturer || r->destManufacturer == BroadcastManufacturer ? 2 : 0;
    return 0;
}

void decodeRdmPacket(DmxPort* port, Value kind) {
    RdmRequestHeader* record = rdmRequestOf(port);
    if (validateRdmCrc(record, port->rxBuffer) == 0) {
        port->rdmChecksumErrors += 1;
        return;
    }
    port->rdmPackets += 1;
    const uint8_t* parameterData = port->rxBuffer + RdmHeaderBytes;

    if (record->commandClass == RdmCommandDiscovery && record->parameterId == RdmPidDiscUniqueBranch) {
        // Answered here, never told to the application.
        if (port->discoveryMuted) return;
        if (validateDiscoveryBounds(parameterData, port->uidManufacturer, port->uidDevice) == 4)
            transmitDiscoveryResponce(port);
        return;
    }
    if (kind == 1) {
        port->event = DmxEventRequest;
        port->mode = DmxModeTransmit;
        // The application's time to answer runs from the end of the request.
        transmitWaitVas(port);
        port->ackTimerSent = 0;
    } else {
        port->event = DmxEventBroadcast;
    }
    DmxSharedPage* page = port->sharedPage;
    // At most 255 bytes: inside the receive buffer and the page's area.
    memcpy(page->parameterData, parameterData, record->parameterDataLength);
    record->parameterData = 0;
    memcpy(page->request, record, sizeof *record);
    INTERRUPT_IODeviceNotifyTask(&port->vector);
}

Value validateDiscoveryBounds(const uint8_t* parameterData, Value manufacturer, Value device) {
    const uint64_t uid = uint64_t(manufacturer & 0xFFFF) << 32 | device;
    const uint64_t lower = uid48(parameterData), upper = uid48(parameterData + 6);
    return lower <= uid && uid <= upper ? 4 : 0;
}

void initializeDiscoveryResponce(DmxPort* port, Value manufacturer, Value device) {
    const Value i = indexOf(port);
    // With the processor's interrupts masked no discovery response can start
    // meanwhile, and the buffer built is never the one the PDC may be sending.
    uint32_t old = cpu::maskInterrupts();
    uint8_t* target = port->txData == discoveryBuffers[i][0] ? discoveryBuffers[i][1] : discoveryBuffers[i][0];
    const uint8_t uid[6] = {uint8_t(manufacturer >> 8), uint8_t(manufacturer), uint8_t(device >> 24),
                            uint8_t(device >> 16),      uint8_t(device >> 8),   uint8_t(device)};
    uint8_t* out = target;
    for (int k = 0; k < 7; ++k) *out++ = 0xFE;
    *out++ = 0xAA;
    for (uint8_t byte : uid) out = putPair(out, byte);
    const uint16_t sum = calculateRdmCrc(target + 8, 12);
    out = putPair(out, uint8_t(sum >> 8));
    putPair(out, uint8_t(sum));
    ASP_FlushCaches(hw::busAddress(target), DiscoveryResponseLength);
    currentDiscovery[i] = target;
    cpu::restoreInterrupts(old);
}

void transmitDiscoveryResponce(DmxPort* port) {
    port->txData = discoveryResponseOf(port);
    port->txLength = DiscoveryResponseLength;
    port->mode = DmxModeTransmit;
    switchUartToDmxTransmitter(port);
    startDiscoveryMark(port);  // no break before a discovery response
}
