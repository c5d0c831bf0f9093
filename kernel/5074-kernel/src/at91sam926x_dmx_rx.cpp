// The DMX port's USART interrupt handler and DMX512 reception.
//
// A packet runs from one break to the next. At each break the PDC is armed in
// two stages into the fresh receive buffer: 16 bytes (the header stage, whose
// end lets the handler look at the start code) and then 497 bytes (the body
// stage), 513 in all. A DMX frame is judged and handed to the application only
// at the break that ends it, from the other buffer. So a DMX packet costs four
// interrupts at most: the two ends of its break, the end of the header stage
// and, for a full frame, the end of the body stage.
#include "at91sam926x_dmx.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"

namespace {

using namespace at91;

constexpr Value HeaderStage = 16;
constexpr Value BodyStage = DmxMaxFrameLength - HeaderStage;  // 497
// A length the filter never accepts: after a line error a changed length needs
// two frames in a row again.
constexpr Value DroppedCandidate = 10;
constexpr Value ShortestFrame = 32;
constexpr Value MaxCandidateRepeats = 10;
constexpr uint8_t StartCodeDmx = 0x00, StartCodeRdm = 0xCC, StartCodeFirmware = 0xBB;
constexpr Value LineErrors = usart::CSR_OVRE | usart::CSR_FRAME | usart::CSR_PARE;
constexpr Value RxStages = usart::CSR_ENDRX | usart::CSR_RXBUFF;

Value status(const DmxPort* port) { return hw::read32(port->usart + usart::CSR); }

void stopRdmTimeout(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, usart::CSR_TIMEOUT);
    hw::write32(port->usart + usart::RTOR, 0);
    hw::write32(port->usart + usart::CR, usart::CR_STTTO);
}

void dropCandidate(DmxPort* port) {
    port->candidateRepeats = 0;
    port->candidateLength = DroppedCandidate;
}

// Copies the footprint of the frame in lastRxBuffer to the page. S + N never
// passes 513, so the copy stays inside the buffer; N is at most 512, so it
// stays inside the page's slot area. While footprint exceeds footprintEnd (the
// application writes N before S + N) the footprint is taken as empty.
void deliver(DmxPort* port) {
    port->deliveryCounter = 1;
    port->event = DmxEventSlots;
    Value count = port->footprint <= port->footprintEnd ? port->footprint : 0;
    Value first = port->footprintEnd - count;
    ASP_FlushCaches(hw::busAddress(port->lastRxBuffer + first), count);
    memcpy(port->sharedPage->slots, port->lastRxBuffer + first, count);
    INTERRUPT_IODeviceNotifyTask(&port->vector);
}

// From the start code on (the header and the data stage), a bad character
// spoils the packet; only in the break itself is a line condition harmless.
bool insidePacket(const DmxPort* port) {
    return port->phase == DmxPhaseAfterBreak || port->phase == DmxPhaseRdmPacket || port->phase == DmxPhaseDmxFrame;
}

// The line error and the abandoning count one each.
void abandonOnLineError(DmxPort* port) {
    port->errorCount += 1;
    port->errorCode = DmxErrorLine;
    dropCandidate(port);
    forceDmxBreakState(port);
}

// A break has begun: the packet before it ends.
void beginBreak(DmxPort* port) {
    port->phase = DmxPhaseInBreak;
    handleBreak(port);  // takes the break's own character out of RHR
}

// A break or a line error before the firmware header is in abandons the
// upload with one error. A break has begun, and begins the next packet: it is
// taken as in DMX reception, so that its end is not mistaken for another start.
void abandonUpload(DmxPort* port, Value cause) {
    forceDmxBreakState(port);
    if (cause & usart::CSR_RXBRK) beginBreak(port);
}

Value dispatchFirmware(DmxPort* port) {
    // Until the header is in, the USART is still at the DMX rate with RXBRK
    // and FRAME enabled. A break or a line error there spoils the header even
    // when its last byte completed the stage: that byte is the spoilt one, or
    // the break's own character 0x00.
    const Value cause = status(port);
    if (port->phase == DmxPhaseFirmwareHeader && (cause & (usart::CSR_RXBRK | LineErrors))) {
        abandonUpload(port, cause);
        return 0;
    }
    if ((status(port) & RxStages) == RxStages) {
        if constexpr (DmxFirmwareLinked) {
            if (port->phase == DmxPhaseFirmwareHeader) {
                handleFirmwareHeaderEnd(port);
                return 0;
            }
            if (port->phase == DmxPhaseFirmwareBlock) {
                handleFirmwarePayloadNext(port);
                return 0;
            }
        }
        switchUartToDmxReceiver(port);  // mode stays 8
        return 0;
    }
    // Any other interrupt with a break or a line error pending.
    const Value late = status(port);
    if (late & (usart::CSR_RXBRK | LineErrors)) {
        abandonUpload(port, late);
        return 0;
    }
    hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
    return 1;
}

// End of a transmit step: ENDTX (the PDC has handed over the step's last
// character), then TXEMPTY (the character has left the shift register).
void transmitStepEnd(DmxPort* port) {
    if (!(status(port) & usart::CSR_ENDTX)) return;
    if (port->endTxSeen == 0) {
        hw::write32(port->usart + usart::IDR, usart::CSR_ENDTX);
        hw::write32(port->usart + usart::IER, usart::CSR_TXEMPTY);
        port->endTxSeen = 1;
        return;
    }
    hw::write32(port->usart + usart::IDR, usart::CSR_TXEMPTY);
    port->endTxSeen = 0;
    if constexpr (DmxRdmLinked) {
        switch (port->phase) {
        case DmxPhaseTurnaround: handleTurnaroundEnd(port); return;
        case DmxPhaseMarkBeforeBreak: handleTxMark1Done(port); return;
        case DmxPhaseTxBreak: handleTxBreakDone(port); return;
        case DmxPhaseMarkAfterBreak: handleTxRdmDataStart(port); return;
        case DmxPhaseSendingData: handleTxRdmDataDone(port); return;
        default: break;
        }
    }
    switchUartToDmxReceiver(port);
}

}  // namespace

Value dmxInterruptHandler(void* frame, void* argument) {
    // Without its record the handler cannot know its port.
    if (!argument) return 1;
    (void)frame;
    DmxPort* port = static_cast<DmxHandlerRecord*>(argument)->port;

    if (port->mode == DmxModeFirmware) return dispatchFirmware(port);

    // The USART raises RXBRK at the start and again at the end of every break.
    if (status(port) & usart::CSR_RXBRK) {
        // Served late, a line error in the packet's last character is still
        // pending beside the break that follows it, and the status reset
        // below would clear both: the packet is spoilt and abandoned first,
        // so the break judges nothing.
        if (insidePacket(port) && (status(port) & LineErrors)) {
            abandonOnLineError(port);
            beginBreak(port);
            return 0;
        }
        hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
        if (port->phase == DmxPhaseInBreak) {
            port->phase = DmxPhaseAfterBreak;
        } else {
            beginBreak(port);
        }
        return 0;
    }
    if (status(port) & LineErrors) {
        if (insidePacket(port)) {
            abandonOnLineError(port);
        } else if (!(status(port) & usart::CSR_RXBRK)) {
            // Between packets; a break that has come up meanwhile is the next
            // interrupt's.
            hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
            dropCandidate(port);
        }
        return 0;
    }
    if (status(port) & usart::CSR_TIMEOUT) {
        // An RDM packet has ended in silence: a request stopping short of its
        // length, or one whose length byte cannot be used.
        stopRdmTimeout(port);
        if constexpr (DmxRdmLinked) {
            if ((port->mode == DmxModeDmx || port->mode == DmxModeRdm) && port->phase == DmxPhaseRdmPacket)
                handleRdmHeaderEnd(port);
        }
        return 0;
    }
    if ((status(port) & RxStages) == usart::CSR_ENDRX) {
        if (port->phase == DmxPhaseAfterBreak)
            handleRxHeaderStart(port);
        else
            forceDmxBreakState(port);
        return 0;
    }
    if (port->mode == DmxModeDmx || port->mode == DmxModeRdm) {
        if ((status(port) & RxStages) != RxStages) return 0;  // 513 bytes are not in
        if (port->phase == DmxPhaseDmxFrame) {
            handleRxFrame(port);
            return 0;
        }
        if constexpr (DmxRdmLinked) {
            if (port->phase == DmxPhaseRdmPacket) {
                // The request's last byte is in: the time-out that would end
                // one stopping short must not end it again.
                stopRdmTimeout(port);
                handleRdmHeaderEnd(port);
                return 0;
            }
        }
        forceDmxBreakState(port);
        return 0;
    }
    if (port->mode == DmxModeTransmit) {
        transmitStepEnd(port);
        return 0;
    }
    hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
    return 1;
}

void handleBreak(DmxPort* port) {
    // The break is received as a character 0x00. Where the PDC had room it
    // stored it behind the packet the break ends; where it had none (a full
    // 513 bytes, or the PDC stopped) it waits in RHR, and is dropped here so
    // that the PDC armed below cannot take it as the next start code.
    const bool breakCharacterStored = !(status(port) & usart::CSR_RXRDY);
    (void)hw::read32(port->usart + usart::RHR);
    port->breakCount += 1;
    hw::write32(port->usart + usart::IDR, RxStages);
    // What the packet holds, of the 513 bytes armed at the break before it.
    Value counter = DmxMaxFrameLength - receivedSinceBreak(port);
    if (breakCharacterStored && counter < DmxMaxFrameLength) counter += 1;
    swapLocalBuffers(port);
    hw::write32(dmxPdc(port, pdc::RPR), hw::busAddress(port->rxBuffer));
    hw::write32(dmxPdc(port, pdc::RNPR), hw::busAddress(port->rxBuffer + HeaderStage));
    hw::write32(dmxPdc(port, pdc::RCR), HeaderStage);
    hw::write32(dmxPdc(port, pdc::RNCR), BodyStage);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTEN);
    port->mode = DmxModeDmx;
    hw::write32(port->usart + usart::IER, RxStages);
    port->phase = DmxPhaseInBreak;

    Value kind = port->packetKind;
    const Value length = DmxMaxFrameLength - counter;
    if (length < HeaderStage && kind != DmxPacketAbandoned) {
        // Its header stage never filled, so packetKind still names the packet
        // before it: the packet is judged by its own start code.
        if (length == 0) return;  // a break right after a break
        ASP_FlushCaches(hw::busAddress(port->lastRxBuffer), length);
        if (port->lastRxBuffer[0] != StartCodeDmx) {
            port->errorCount += 1;  // a start code not taken as DMX: ignored
            return;
        }
        kind = DmxPacketDmx;  // the length filter rejects it
    }
    if (kind != DmxPacketDmx) return;  // only DMX frames are judged
    if (validateLastframe(port, counter) == 0) {
        port->errorCount += 1;
        port->errorCode = DmxErrorRejected;
        return;
    }
    port->dmxFrames += 1;
    port->framesSinceRead += 1;
    port->errorCode = DmxErrorNone;

    if (port->deliveryDivider == 0) return;
    if (port->deliveryCounter < port->deliveryDivider) {
        port->deliveryCounter += 1;
        return;
    }
    deliver(port);
}

Value validateLastframe(DmxPort* port, Value counter) {
    // The rest of the 513 bytes armed at the packet's break: n is what the
    // packet holds, start code first.
    const Value n = DmxMaxFrameLength - counter;
    const bool dmxStartCode = port->lastRxBuffer[0] == StartCodeDmx;
    if (n < ShortestFrame || n < port->footprintEnd) return 0;
    if (n == port->frameLength) {
        if (!dmxStartCode) return 0;
        port->candidateRepeats = 0;
        port->candidateLength = n;
        return 1;
    }
    if (n != port->candidateLength) {
        port->candidateLength = n;
        port->candidateRepeats = 0;
        return 0;
    }
    port->candidateRepeats += 1;
    if (port->candidateRepeats <= MaxCandidateRepeats && dmxStartCode) {
        port->frameLength = n;
        return 1;
    }
    return 0;
}

void handleRxHeaderStart(DmxPort* port) {
    ASP_FlushCaches(hw::busAddress(port->rxBuffer), HeaderStage);
    const uint8_t startCode = port->rxBuffer[0];
    port->lastStartCode = startCode;
    hw::write32(port->usart + usart::IDR, usart::CSR_ENDRX);
    if (startCode == StartCodeDmx) {
        port->phase = DmxPhaseDmxFrame;
        port->packetKind = DmxPacketDmx;
    } else if (DmxRdmLinked && startCode == StartCodeRdm && port->rdmEnabled) {
        armRdmRequestEnd(port);
        port->mode = DmxModeRdm;
        port->packetKind = DmxPacketRdm;
        port->phase = DmxPhaseRdmPacket;
    } else if (DmxFirmwareLinked && startCode == StartCodeFirmware && port->firmwareEnabled) {
        port->mode = DmxModeFirmware;
        port->packetKind = DmxPacketFirmware;
        port->phase = DmxPhaseFirmwareHeader;
        port->frameLength = 0;
        port->candidateLength = 0;
        port->candidateRepeats = 0;
        armFirmwareHeaderEnd(port);
    } else {
        forceDmxBreakState(port);
    }
}

void handleRxFrame(DmxPort* port) {
    // The PDC is exhausted; the frame waits in rxBuffer for the next break,
    // which judges it with a counter of 0.
    hw::write32(port->usart + usart::IDR, RxStages);
    port->phase = DmxPhaseIdle;
}

void forceDmxBreakState(DmxPort* port) {
    // RXBRK and FRAME stay enabled: the next break starts the next packet, and
    // the abandoned one (kind 2) is never judged.
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS | pdc::PTCR_TXTDIS);
    hw::write32(port->usart + usart::IDR, RxStages);
    hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
    port->phase = DmxPhaseIdle;
    port->mode = DmxModeResync;
    port->packetKind = DmxPacketAbandoned;
    port->errorCount += 1;
}

Value receivedSinceBreak(const DmxPort* port) {
    return DmxMaxFrameLength - hw::read32(dmxPdc(port, pdc::RCR)) - hw::read32(dmxPdc(port, pdc::RNCR));
}

void swapLocalBuffers(DmxPort* port) {
    uint8_t* finished = port->rxBuffer;
    port->rxBuffer = port->lastRxBuffer;
    port->lastRxBuffer = finished;
}

void switchUartToDmxReceiver(DmxPort* port) {
    dmxReceiverReset(port, dmxBaudDivisor(port->baudRate));
    // The receiver waits for a break; only handleBreak arms the PDC.
    hw::write32(port->usart + usart::IER, usart::CSR_RXBRK | usart::CSR_FRAME);
    hw::write32(port->usart + usart::CR, usart::CR_RXEN);
}

void dmxReceiverReset(DmxPort* port, Value divisor) {
    // TXD back to the USART with its latch high; the line driver off.
    hw::write32(port->pio + pio::SODR, port->txdPinMask);
    hw::write32(port->pio + pio::PDR, port->txdPinMask);
    hw::write32(port->pio + pio::OER, port->txdPinMask);
    hw::write32(port->pio + pio::CODR, port->driverEnableMask);
    hw::write32(port->usart + usart::IDR, DmxAllSources);
    hw::write32(port->usart + usart::CR, usart::CR_TXDIS);
    hw::write32(port->usart + usart::CR, usart::CR_RSTTX);
    hw::write32(port->usart + usart::CR, usart::CR_TXEN);
    hw::write32(port->usart + usart::CR, usart::CR_RSTRX);
    hw::write32(port->usart + usart::CR, usart::CR_RXEN);
    dmxResetUsartAt(port, DmxReceiverMode, divisor);
    hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
}
