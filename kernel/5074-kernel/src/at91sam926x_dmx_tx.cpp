// The RDM transmitter: the turnaround after a request for the port, mark,
// break and mark after break before a response, the response's bytes, the
// port's own ACK_TIMER answer and the mark before a discovery response.
//
// No timer is used: the USART is its own time base. For each line state the
// PIO takes TXD from the USART and holds it high or low while the PDC feeds
// the USART filler characters whose bits never reach the line. A state ends
// when its last filler character has left the shift register: ENDTX (the PDC
// has handed over the last character), then TXEMPTY (it has been shifted out),
// both taken by the interrupt handler.
#include "at91sam926x_dmx.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"

namespace {

using namespace at91;

// Line states in characters of 11 bits (44 us at 250000 bit/s).
constexpr Value TurnaroundCharacters = 15;
constexpr Value MarkBeforeBreakCharacters = 1;
constexpr Value BreakCharacters = 5;
constexpr Value MarkAfterBreakCharacters = 1;
// E1.20 lets a controller stop listening until 176 us after its request's
// last stop bit, so no answer starts sooner. The request's end is taken at its
// last byte's stop bit (1.5 bits before the line is free) and the turnaround
// starts there: an answer, a break or a discovery response's first byte,
// starts no sooner than 5 characters (220 us, about 214 us after the last
// stop bit) into the turnaround.
constexpr Value QuietCharacters = 5;
// A discovery response has no break: its mark holds the whole quiet time.
constexpr Value DiscoveryMarkCharacters = QuietCharacters;
static_assert(DiscoveryMarkCharacters <= DiscoveryResponseLength, "the filler source holds the longest state");
static_assert(TurnaroundCharacters <= DiscoveryResponseLength, "the filler source holds the longest state");
// While a turnaround runs, the PDC has handed the USART two characters more
// than have left it (one shifting, one in THR).
constexpr Value CharactersInTheUsart = 2;

constexpr Value AckTimerLength = 28;           // on the line, checksum included
constexpr uint16_t AckTimerEstimate = 0x000A;  // tenths of a second: 1 s

// Holds TXD at a level for `characters` line characters and names the phase
// whose end the handler takes.
void startLineState(DmxPort* port, bool high, Value characters, Value phase) {
    hw::write32(port->pio + (high ? pio::SODR : pio::CODR), port->txdPinMask);
    hw::write32(port->pio + pio::OER, port->txdPinMask);
    hw::write32(port->pio + pio::PER, port->txdPinMask);
    hw::write32(dmxPdc(port, pdc::TPR), hw::busAddress(discoveryResponseOf(port)));
    hw::write32(dmxPdc(port, pdc::TCR), characters);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_TXTEN);
    hw::write32(port->usart + usart::IER, usart::CSR_ENDTX);
    port->phase = phase;
}

// The mark before a response's break: one character, or longer while the
// turnaround it cuts short is younger than the quiet time. The turnaround's
// transmit counter tells how many of its characters have gone out (read
// before the switch to the transmitter clears it); at the unanswered end of
// the turnaround none is left and one character follows.
Value markBeforeBreakCharacters(const DmxPort* port) {
    if (port->phase != DmxPhaseTurnaround) return MarkBeforeBreakCharacters;
    const Value toLoad = hw::read32(dmxPdc(port, pdc::TCR));
    const Value loaded = toLoad < TurnaroundCharacters ? TurnaroundCharacters - toLoad : 0;
    const Value out = loaded > CharactersInTheUsart ? loaded - CharactersInTheUsart : 0;
    return out + MarkBeforeBreakCharacters >= QuietCharacters ? MarkBeforeBreakCharacters : QuietCharacters - out;
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

}  // namespace

void switchUartToDmxTransmitter(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, DmxAllSources);
    hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_RXTDIS | pdc::PTCR_TXTDIS);
    hw::write32(dmxPdc(port, pdc::TCR), 0);
    hw::write32(port->usart + usart::CR, usart::CR_RXDIS);
    hw::write32(port->usart + usart::CR, usart::CR_RSTTX);
    hw::write32(port->usart + usart::CR, usart::CR_TXEN);
    hw::write32(port->usart + usart::CR, usart::CR_RSTRX);
    hw::write32(port->usart + usart::CR, usart::CR_RXEN);
    dmxResetUsart(port, DmxTransmitterMode);
    hw::write32(port->usart + usart::CR, usart::CR_RSTSTA);
    hw::write32(port->pio + pio::SODR, port->driverEnableMask);  // the line driver drives the line
    hw::write32(port->usart + usart::CR, usart::CR_TXEN);
    // A step end half taken (ENDTX seen, TXEMPTY not yet) belongs to what was
    // cut short: the following transmission's first state ends at its own TXEMPTY.
    port->endTxSeen = 0;
}

void transmitWaitVas(DmxPort* port) {
    switchUartToDmxTransmitter(port);
    startLineState(port, true, TurnaroundCharacters, DmxPhaseTurnaround);
}

void transmitMarkBreakMark(DmxPort* port) {
    const Value mark = markBeforeBreakCharacters(port);
    switchUartToDmxTransmitter(port);
    startLineState(port, true, mark, DmxPhaseMarkBeforeBreak);
}

void startDiscoveryMark(DmxPort* port) {
    startLineState(port, true, DiscoveryMarkCharacters, DmxPhaseMarkAfterBreak);
}

void handleTxMark1Done(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, usart::CSR_ENDTX);
    startLineState(port, false, BreakCharacters, DmxPhaseTxBreak);
}

void handleTxBreakDone(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, usart::CSR_ENDTX);
    startLineState(port, true, MarkAfterBreakCharacters, DmxPhaseMarkAfterBreak);
}

void handleTxRdmDataStart(DmxPort* port) {
    hw::write32(port->usart + usart::IDR, usart::CSR_ENDTX);
    // TXD back to the USART, whose idle level is high: the mark runs on.
    hw::write32(port->pio + pio::SODR, port->txdPinMask);
    hw::write32(port->pio + pio::PDR, port->txdPinMask);
    hw::write32(port->pio + pio::OER, port->txdPinMask);
    if (port->txData && port->txLength) {
        hw::write32(dmxPdc(port, pdc::TPR), hw::busAddress(port->txData));
        hw::write32(dmxPdc(port, pdc::TCR), port->txLength);
        hw::write32(dmxPdc(port, pdc::PTCR), pdc::PTCR_TXTEN);
        hw::write32(port->usart + usart::IER, usart::CSR_ENDTX);
        port->phase = DmxPhaseSendingData;
    } else {
        switchUartToDmxReceiver(port);
        port->phase = DmxPhaseIdle;
    }
}

void handleTxRdmDataDone(DmxPort* port) {
    port->txData = nullptr;
    port->txLength = 0;
    switchUartToDmxReceiver(port);
    port->packetKind = DmxPacketRdm;
    port->phase = DmxPhaseIdle;  // mode stays 7 until the next break
}

void generateTimedNack(DmxPort* port) {
    const RdmRequestHeader* r = rdmRequestOf(port);
    uint8_t* b = port->responseBuffer;
    port->txData = b;
    b[0] = r->startCode;
    b[1] = r->subStartCode;
    b[2] = AckTimerLength - 2;
    put16(b + 3, r->srcManufacturer);  // back to the controller
    put32(b + 5, r->srcDevice);
    put16(b + 9, r->destManufacturer);  // the port's own UID
    put32(b + 11, r->destDevice);
    b[15] = r->transactionNumber;
    b[16] = RdmResponseAckTimer;
    b[17] = r->messageCount;
    put16(b + 18, r->subDevice);
    b[20] = r->commandClass == RdmCommandGet ? RdmCommandGetResponse : RdmCommandSetResponse;
    put16(b + 21, r->parameterId);
    b[23] = 2;
    put16(b + 24, AckTimerEstimate);
    put16(b + 26, calculateRdmCrc(b, AckTimerLength - 2));
    port->txLength = AckTimerLength;
    ASP_FlushCaches(hw::busAddress(b), AckTimerLength);
}

void handleTurnaroundEnd(DmxPort* port) {
    // Set first: a command 7 from now on is too late for this request.
    port->ackTimerSent = 1;
    if (rdmRequestOf(port)->commandClass == RdmCommandDiscovery) {
        // E1.20 answers a discovery command with a discovery response or not at
        // all, never with ACK_TIMER: nothing goes out, the port listens again.
        handleTxRdmDataDone(port);
    } else {
        generateTimedNack(port);
        transmitMarkBreakMark(port);
    }
    port->event = DmxEventAckTimerSent;
    INTERRUPT_IODeviceNotifyTask(&port->vector);
}
