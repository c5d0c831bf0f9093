#include "sim/models/dbgu.h"

namespace sim {

namespace {
constexpr uint32_t PDC_FLAGS = Dbgu::ENDRX | Dbgu::ENDTX | Dbgu::TXBUFE | Dbgu::RXBUFF;  // PDC idle
constexpr uint32_t INT_MASK = 0xC0001AFB;
constexpr uint32_t PDC_FIRST = 0x100, PDC_LAST = 0x124;
}  // namespace

Dbgu::Dbgu(Bus& bus, uint32_t base, Console& console) : Peripheral(bus, base, "DBGU"), console_(console) { reset(); }

void Dbgu::reset() {
    mr_ = imr_ = brgr_ = fnr_ = 0;
    rxEnabled_ = txEnabled_ = false;
    rxrdy_ = ovre_ = frame_ = pare_ = false;
    rhr_ = 0;
    thrFull_ = false;
    updateIrq();
}

uint32_t Dbgu::status() const {
    uint32_t s = PDC_FLAGS;
    if (rxrdy_) s |= RXRDY;
    if (txEnabled_ && !thrFull_) s |= TXRDY | TXEMPTY;
    if (ovre_) s |= OVRE;
    if (frame_) s |= FRAME;
    if (pare_) s |= PARE;
    return s;
}

void Dbgu::transmit(uint8_t c) {
    sent_ += static_cast<char>(c);
    console_.put(static_cast<char>(c));
}

void Dbgu::receive(uint8_t c) {
    if (!rxEnabled_) {
        ++dropped_;
        return;
    }
    if (rxrdy_) ovre_ = true;
    rhr_ = c;
    rxrdy_ = true;
    updateIrq();
}

uint32_t Dbgu::readRegister(uint32_t offset) {
    switch (offset) {
    case MR:
        return mr_;
    case IMR:
        return imr_;
    case SR:
        return status();
    case RHR:
        rxrdy_ = false;
        updateIrq();
        return rhr_;
    case BRGR:
        return brgr_;
    case CIDR:
        return CHIP_ID;
    case EXID:
        return CHIP_ID_EXT;
    case FNR:
        return fnr_;
    case CR:
    case IER:
    case IDR:
    case THR:
        return 0;  // write-only
    default:
        if (offset >= PDC_FIRST && offset <= PDC_LAST) {
            guestError(offset, 0, false, "the PDC is not modelled");
            return 0;
        }
        return unknownRead(offset);
    }
}

void Dbgu::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case CR:
        if (value & RSTRX) {
            rxEnabled_ = false;
            rxrdy_ = false;
        }
        if (value & RSTTX) {
            txEnabled_ = false;
            thrFull_ = false;  // a character waiting is dropped
        }
        if (value & RSTSTA) ovre_ = frame_ = pare_ = false;
        if (value & RXDIS)
            rxEnabled_ = false;
        else if (value & RXEN)
            rxEnabled_ = true;
        if (value & TXDIS) {
            txEnabled_ = false;
        } else if (value & TXEN) {
            txEnabled_ = true;
            if (thrFull_) {
                thrFull_ = false;
                transmit(thr_);
            }
        }
        break;
    case MR:
        mr_ = value & 0xCE00;  // PAR, CHMODE
        return;
    case IER:
        imr_ |= value & INT_MASK;
        break;
    case IDR:
        imr_ &= ~value;
        break;
    case THR:
        if (txEnabled_) {
            transmit(static_cast<uint8_t>(value));
        } else {
            // Held until the transmitter is enabled; a second one replaces it.
            thr_ = static_cast<uint8_t>(value);
            thrFull_ = true;
        }
        break;
    case BRGR:
        brgr_ = value & 0xFFFF;
        return;
    case FNR:
        fnr_ = value & 1u;
        return;
    case IMR:
        return readOnlyWrite(offset, value, "DBGU_IMR");
    case SR:
        return readOnlyWrite(offset, value, "DBGU_SR");
    case RHR:
        return readOnlyWrite(offset, value, "DBGU_RHR");
    case CIDR:
        return readOnlyWrite(offset, value, "DBGU_CIDR");
    case EXID:
        return readOnlyWrite(offset, value, "DBGU_EXID");
    default:
        if (offset >= PDC_FIRST && offset <= PDC_LAST) return guestError(offset, value, true, "the PDC is not modelled");
        return unknownWrite(offset, value);
    }
    updateIrq();
}

}  // namespace sim
