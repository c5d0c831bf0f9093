// Firmware reception over the DMX line.
//
// An upload is a DMX-timed header packet (start code 0xBB, the model label and
// its terminating zero, 8 bytes not looked at) and then the image as one
// continuous stream at the firmware rate, 8 data bits and 1 stop bit. The
// header stage of the reception hands the 17-byte header over; when its label
// matches, the USART is switched to the firmware rate and the PDC cuts the
// stream into blocks of 500 bytes, one interrupt (RXBUFF) per block. The
// port never interprets the image and never ends an upload by itself: the
// application takes each block (register 17 and the page) within the 40 ms
// the next one takes on the line, flushes the last partial block (register
// 18) and ends the upload with the receive command.
#include "at91sam926x_dmx.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"

namespace {

using namespace at91;

constexpr Value HeaderLength = 17;  // start code and 16 bytes
// Bytes 1 to 16 compared as a string: the label's 7 characters and its zero
// decide; bytes 9 to 16 are never reached.
constexpr Value LabelCompareLength = 16;
static_assert(LabelCompareLength + 1 == HeaderLength, "the compare covers the header after its start code");
constexpr Value BlockLength = 500;
static_assert(BlockLength <= DmxBufferSize && BlockLength <= sizeof(DmxSharedPage::slots),
              "a block fits a receive buffer and the page's first area");
// The firmware rate's divisor is worked out for this sampling clock where DMX
// reception uses 16 x baudRate: 2000000 / 16 = 125000 bit/s.
constexpr Value FirmwareSampleRate = 2000000;
constexpr Value RxStages = usart::CSR_ENDRX | usart::CSR_RXBUFF;

// Points the PDC at a fresh 500-byte block in rxBuffer and lets RXBUFF, the
// only interrupt of block reception, through again.
void armBlock(DmxPort* port) {
    hw::write32(dmxPdc(port, pdc::RPR), hw::busAddress(port->rxBuffer));
    hw::write32(dmxPdc(port, pdc::RCR), BlockLength);
    hw::write32(dmxPdc(port, pdc::RNCR), 0);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTEN);
    port->phase = DmxPhaseFirmwareBlock;
    hw::write32(port->usart + usart::IER, usart::CSR_RXBUFF);
}

// Hands the block in lastRxBuffer to the application: the page's first
// blockLength bytes, then the event and the notification.
void handOver(DmxPort* port, Value event) {
    ASP_FlushCaches(hw::busAddress(port->lastRxBuffer), port->blockLength);
    memcpy(port->sharedPage->slots, port->lastRxBuffer, port->blockLength);
    port->event = event;
    INTERRUPT_IODeviceNotifyTask(&port->vector);
}

// What the PDC has put into the block in hand. RCR never exceeds the 500 it
// was armed with, so the length stays inside the buffer and the page.
Value bytesInBlock(const DmxPort* port) {
    Value left = hw::read32(dmxPdc(port, pdc::RCR));
    return left <= BlockLength ? BlockLength - left : 0;
}

}  // namespace

void armFirmwareHeaderEnd(DmxPort* port) {
    // The header becomes 17 bytes: the start code and 16 bytes. Served late,
    // the PDC has gone on into the body stage and may hold the 17th byte
    // already, so the count is cut by what it has taken, with the PDC held
    // meanwhile (a byte arriving waits in RHR).
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS);
    const Value received = receivedSinceBreak(port);
    if (received < HeaderLength) {
        hw::write32(dmxPdc(port, pdc::RCR), HeaderLength - received);
        hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTEN);
        return;
    }
    if (received == HeaderLength) {
        // The header is in: its end is taken now (the PDC is re-armed there).
        handleFirmwareHeaderEnd(port);
        return;
    }
    // Bytes after the header came in at the DMX rate: the image's first
    // bytes, read at the wrong rate. The upload is abandoned, with one error.
    forceDmxBreakState(port);
}

void handleFirmwareHeaderEnd(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, RxStages);
    ASP_FlushCaches(hw::busAddress(port->rxBuffer), DmxBufferSize);
    const char* label = reinterpret_cast<const char*>(port->rxBuffer + 1);
    if (strncmp(label, port->modelString, LabelCompareLength) != 0) {
        // Not this model's image. Nothing is counted; the USART was never
        // switched, and packetKind 8 lets the next break judge nothing.
        hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS | pdc::PTCR_TXTDIS);
        hw::write32(port->usart + usart::IDR, RxStages);
        port->mode = DmxModeDmx;
        port->phase = DmxPhaseIdle;
        return;
    }
    port->phase = DmxPhaseFirmwareHeaderAccepted;
    switchUartToFwReceiver(port);
    swapLocalBuffers(port);  // the header now lies in lastRxBuffer
    armBlock(port);
    port->event = DmxEventUploadAccepted;
    port->blockLength = 0;
    INTERRUPT_IODeviceNotifyTask(&port->vector);
}

void handleFirmwarePayloadNext(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, RxStages);
    // Served later than two characters after the block's last byte: with
    // the PDC exhausted, the first byte after the block waited in RHR and a
    // later one overran it. The block in hand is whole and handed over; the
    // image is not, so the upload is abandoned with one error.
    const bool overrun = (hw::read32(port->usart + usart::CSR) & usart::CSR_OVRE) != 0;
    port->blockLength = bytesInBlock(port);
    swapLocalBuffers(port);
    armBlock(port);
    handOver(port, DmxEventFirmwareBlock);
    if (overrun) forceDmxBreakState(port);
}

void handleFirmwarePayloadFlush(DmxPort* port) {
    // Until the header is in, nothing of the image has arrived and the label
    // is not yet checked: the header stage goes on untouched.
    if (port->phase == DmxPhaseFirmwareHeader) return;
    // The block interrupt stays off from here until armBlock, so the handler
    // cannot take the same block.
    hw::write32(port->usart + usart::IDR, RxStages);
    // The PDC stops before its count is read: a byte that completes from here
    // on waits in RHR and goes to the fresh block once the PDC runs again,
    // instead of landing behind the counted ones in the block handed over.
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS | pdc::PTCR_TXTDIS);
    port->blockLength = bytesInBlock(port);
    swapLocalBuffers(port);
    armBlock(port);
    handOver(port, DmxEventFirmwareLastBlock);
}

void switchUartToFwReceiver(DmxPort* port) {
    dmxReceiverReset(port, dmxClockDivisor(FirmwareSampleRate));
    // No interrupt source yet: the caller enables RXBUFF, the only one.
    hw::write32(port->usart + usart::CR, usart::CR_RXEN);
}
