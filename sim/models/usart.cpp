#include "sim/models/usart.h"

namespace sim {

namespace {
constexpr uint32_t MR_USCLKS_SHIFT = 4, MR_CHRL_SHIFT = 6, MR_SYNC = 1u << 8, MR_PAR_SHIFT = 9,
                   MR_NBSTOP_SHIFT = 12, MR_CHMODE_SHIFT = 14, MR_MSBF = 1u << 16, MR_MODE9 = 1u << 17,
                   MR_OVER = 1u << 19;
constexpr uint32_t RX_FLAGS = Usart::RXRDY | Usart::RXBRK | Usart::OVRE | Usart::FRAME | Usart::PARE;
// The end of a break: the line high for 2/16 of a bit period.
constexpr uint64_t BREAK_END_SIXTEENTHS = 2;
// After a transmitted break the line stays high at least this many bits.
constexpr uint32_t BREAK_TRAILER_BITS = 12;
}  // namespace

Usart::Usart(Bus& bus, Clock& clock, uint32_t base, std::string name, Pins& pins, Pio& pio, unsigned txdBit,
             unsigned rxdBit, Pio::Function function)
    : Peripheral(bus, base, std::move(name)),
      clock_(clock),
      pins_(pins),
      pio_(pio),
      txdBit_(txdBit),
      rxdBit_(rxdBit),
      function_(function) {
    watch_ = pins_.watch(pio_.pinOf(rxdBit_), [this](bool level) { onRxd(level); });
    reset();
}

Usart::~Usart() {
    pins_.unwatch(watch_);
    cancelRx();
    if (timeoutEvent_) clock_.cancel(timeoutEvent_);
    if (txEvent_) clock_.cancel(txEvent_);
    pio_.peripheralRelease(txdBit_, function_);
}

void Usart::reset() {
    cancelRx();
    if (timeoutEvent_) clock_.cancel(timeoutEvent_);
    timeoutEvent_ = 0;
    if (txEvent_) clock_.cancel(txEvent_);
    txEvent_ = 0;
    mr_ = imr_ = brgr_ = rtor_ = ttgr_ = flags_ = 0;
    rhr_ = 0;
    rxEnabled_ = txEnabled_ = false;
    rx_ = Rx::Idle;
    history_.clear();
    baseLevel_ = pins_.level(pio_.pinOf(rxdBit_));
    timeout_ = Timeout::Off;
    thrFull_ = shifting_ = breaking_ = breakPending_ = false;
    txPlan_.clear();
    rpr_ = rcr_ = rnpr_ = rncr_ = tpr_ = tcr_ = tnpr_ = tncr_ = ptsr_ = 0;
    endrx_ = endtx_ = true;
    setTxd(true);
    updateIrq();
}

uint32_t Usart::status() const {
    uint32_t s = flags_;
    if (txEnabled_ && !thrFull_ && !breakPending_) s |= TXRDY;
    if (txEnabled_ && !thrFull_ && !shifting_ && !breaking_ && !breakPending_) s |= TXEMPTY;
    if (endrx_) s |= ENDRX;
    if (endtx_) s |= ENDTX;
    if (rcr_ == 0 && rncr_ == 0) s |= RXBUFF;
    if (tcr_ == 0 && tncr_ == 0) s |= TXBUFE;
    return s;
}

Time Usart::bitPeriod() const {
    uint32_t cd = brgr_ & 0xFFFF;
    uint32_t mck = masterClock ? masterClock() : 0;
    uint32_t usclks = (mr_ >> MR_USCLKS_SHIFT) & 3;
    if (cd == 0 || mck == 0 || usclks >= 2) return 0;  // SCK (3) is not modelled; 2 is reserved
    uint64_t divider = uint64_t(cd) * ((mr_ & MR_OVER) ? 8 : 16) * (usclks == 1 ? 8 : 1);
    return cyclesToTime(divider, mck);
}

unsigned Usart::dataBits() const { return (mr_ & MR_MODE9) ? 9 : 5 + ((mr_ >> MR_CHRL_SHIFT) & 3); }

bool Usart::hasParity() const {
    uint32_t par = (mr_ >> MR_PAR_SHIFT) & 7;
    return par != 4 && par != 5;
}

unsigned Usart::stopHalfBits() const {
    uint32_t n = (mr_ >> MR_NBSTOP_SHIFT) & 3;
    return n == 0 ? 2 : n == 1 ? 3 : 4;
}

// ---- receiver -------------------------------------------------------------

bool Usart::rxLevelAt(Time t) const {
    bool level = baseLevel_;
    for (const auto& [when, l] : history_) {
        if (when > t) break;
        level = l;
    }
    return level;
}

void Usart::onRxd(bool level) {
    // Only a character being received needs the levels of its past.
    if (rx_ == Rx::Start || rx_ == Rx::Bits) {
        history_.emplace_back(clock_.now(), level);
    } else {
        history_.clear();
        baseLevel_ = level;
    }
    if (!rxEnabled_ || !clocked()) return;
    if (rx_ == Rx::Idle && !level) {
        beginStart(clock_.now());
    } else if (rx_ == Rx::BreakLow && level) {
        rx_ = Rx::BreakEnd;
        rxEvent_ = clock_.after(rxBit_ * BREAK_END_SIXTEENTHS / 16, [this] {
            rxEvent_ = 0;
            checkBreakEnd();
        });
    } else if (rx_ == Rx::BreakEnd && !level) {
        if (rxEvent_) clock_.cancel(rxEvent_);  // a glitch, not the end of the break
        rxEvent_ = 0;
        rx_ = Rx::BreakLow;
    }
}

void Usart::beginStart(Time t0) {
    Time bit = bitPeriod();
    if (bit == 0) return;  // no baud rate clock: nothing is sampled
    // Forget what lies before this character.
    while (!history_.empty() && history_.front().first <= t0) {
        baseLevel_ = history_.front().second;
        history_.pop_front();
    }
    rx_ = Rx::Start;
    rxBit_ = bit;
    charStart_ = t0;
    rxEvent_ = clock_.at(t0 + bit / 2, [this] {
        rxEvent_ = 0;
        confirmStart();
    });
}

void Usart::confirmStart() {
    if (rxLevelAt(clock_.now())) {  // a glitch: back to waiting for a start bit
        rx_ = Rx::Idle;
        return;
    }
    rx_ = Rx::Bits;
    unsigned bits = dataBits() + (hasParity() ? 1 : 0);
    rxEvent_ = clock_.at(charStart_ + rxBit_ * (bits + 1) + rxBit_ / 2, [this] {
        rxEvent_ = 0;
        sampleCharacter();
    });
}

void Usart::sampleCharacter() {
    const unsigned n = dataBits();
    uint16_t data = 0;
    unsigned ones = 0;
    for (unsigned k = 0; k < n; ++k) {
        bool b = rxLevelAt(charStart_ + rxBit_ * (k + 1) + rxBit_ / 2);
        if (b) {
            ++ones;
            if (mr_ & MR_MSBF)
                data = uint16_t(data | (1u << (n - 1 - k)));
            else
                data = uint16_t(data | (1u << k));
        }
    }
    bool parityBit = false;
    if (hasParity()) parityBit = rxLevelAt(charStart_ + rxBit_ * (n + 1) + rxBit_ / 2);
    bool stop = rxLevelAt(clock_.now());
    rx_ = Rx::Idle;
    if (!stop && data == 0 && !parityBit) {
        // A break: received as the character 0x00 with RXBRK instead of
        // FRAME; RXBRK rises again at the break's end.
        ++counts_.breaks;
        flags_ |= RXBRK;
        deliver(0);
        rx_ = Rx::BreakLow;
        return;
    }
    if (!stop) {
        ++counts_.framingErrors;
        flags_ |= FRAME;
    }
    if (hasParity()) {
        uint32_t par = (mr_ >> MR_PAR_SHIFT) & 7;
        bool expected = par == 0   ? (ones & 1) != 0    // even
                        : par == 1 ? (ones & 1) == 0    // odd
                        : par == 2 ? false              // space
                        : par == 3 ? true               // mark
                                   : parityBit;         // multidrop: an address flag
        if (parityBit != expected) {
            ++counts_.parityErrors;
            flags_ |= PARE;
        }
    }
    deliver(data);
    if (!stop && !rxLevelAt(clock_.now())) beginStart(clock_.now());  // still low: a new start bit
}

void Usart::checkBreakEnd() {
    if (!rxLevelAt(clock_.now())) {
        rx_ = Rx::BreakLow;
        return;
    }
    flags_ |= RXBRK;
    rx_ = Rx::Idle;
    updateIrq();
}

void Usart::deliver(uint16_t data) {
    ++counts_.received;
    if (flags_ & RXRDY) {
        ++counts_.overruns;
        flags_ |= OVRE;
    }
    rhr_ = data;
    flags_ |= RXRDY;
    // The time-out reloads here, at the character's end, not at its start bit.
    if (timeout_ != Timeout::Off) restartTimeout(clock_.now());
    pdcReceive();
    updateIrq();
}

void Usart::cancelRx() {
    if (rxEvent_) clock_.cancel(rxEvent_);
    rxEvent_ = 0;
}

void Usart::resetReceiver() {
    cancelRx();
    rx_ = Rx::Idle;
    flags_ &= ~(RX_FLAGS | TIMEOUT);
    timeout_ = Timeout::Off;
    if (timeoutEvent_) clock_.cancel(timeoutEvent_);
    timeoutEvent_ = 0;
}

void Usart::restartTimeout(Time from) {
    if (timeoutEvent_) clock_.cancel(timeoutEvent_);
    timeoutEvent_ = 0;
    Time bit = bitPeriod();
    uint32_t to = rtor_ & 0xFFFF;
    if (to == 0 || bit == 0) {
        timeout_ = Timeout::Off;
        return;
    }
    timeout_ = Timeout::Counting;
    timeoutEvent_ = clock_.at(from + bit * to, [this] {
        timeoutEvent_ = 0;
        timeout_ = Timeout::Off;
        flags_ |= TIMEOUT;
        updateIrq();
    });
}

// ---- PDC ------------------------------------------------------------------

void Usart::pdcReceive() {
    if (!(ptsr_ & RXTEN) || !(flags_ & RXRDY) || rcr_ == 0) return;
    bus_.write8(rpr_, uint8_t(rhr_));
    ++counts_.pdcReceived;
    flags_ &= ~RXRDY;
    ++rpr_;
    if (--rcr_ == 0) {
        endrx_ = true;
        if (rncr_ != 0) {
            rpr_ = rnpr_;
            rcr_ = rncr_;
            rncr_ = 0;
        }
    }
}

void Usart::pdcTransmit() {
    while ((ptsr_ & TXTEN) && tcr_ != 0 && txEnabled_ && !thrFull_ && !breakPending_ && clocked()) {
        thr_ = bus_.read8(tpr_);
        thrFull_ = true;
        ++tpr_;
        if (--tcr_ == 0) {
            endtx_ = true;
            if (tncr_ != 0) {
                tpr_ = tnpr_;
                tcr_ = tncr_;
                tncr_ = 0;
            }
        }
        if (!shifting_ && !breaking_) startShift();
    }
}

// ---- transmitter ----------------------------------------------------------

void Usart::setTxd(bool level) {
    txdLevel_ = level;
    pio_.peripheralDrive(txdBit_, function_, level);
}

void Usart::startShift() {
    Time bit = bitPeriod();
    if (bit == 0) return;  // no baud rate clock: the character waits in THR
    uint16_t data = thr_;
    thrFull_ = false;
    shifting_ = true;
    const unsigned n = dataBits();
    std::vector<bool> levels;
    levels.push_back(false);  // start bit
    unsigned ones = 0;
    for (unsigned k = 0; k < n; ++k) {
        unsigned index = (mr_ & MR_MSBF) ? n - 1 - k : k;
        bool b = (data >> index) & 1u;
        ones += b;
        levels.push_back(b);
    }
    if (hasParity()) {
        uint32_t par = (mr_ >> MR_PAR_SHIFT) & 7;
        levels.push_back(par == 0 ? (ones & 1) != 0 : par == 1 ? (ones & 1) == 0 : par == 3);
    }
    Time t = clock_.now();
    txPlan_.clear();
    for (bool l : levels) {
        txPlan_.emplace_back(t, l);
        t += bit;
    }
    // Stop bits and the time guard, high.
    txPlan_.emplace_back(t, true);
    t += bit * stopHalfBits() / 2 + bit * (ttgr_ & 0xFF);
    txPlan_.emplace_back(t, true);  // end of the character
    txIndex_ = 0;
    ++counts_.sent;
    txStep();
    pdcTransmit();
}

void Usart::txStep() {
    while (txIndex_ + 1 < txPlan_.size() && txPlan_[txIndex_].first <= clock_.now()) {
        setTxd(txPlan_[txIndex_].second);
        ++txIndex_;
    }
    if (txIndex_ + 1 < txPlan_.size() || txPlan_.back().first > clock_.now()) {
        txEvent_ = clock_.at(txPlan_[txIndex_].first, [this] {
            txEvent_ = 0;
            txStep();
        });
        return;
    }
    // The character has left the shift register.
    shifting_ = false;
    if (breakPending_) {
        breakPending_ = false;
        breaking_ = true;
        setTxd(false);
    } else if (thrFull_) {
        startShift();
    }
    pdcTransmit();
    updateIrq();
}

void Usart::resetTransmitter() {
    if (txEvent_) clock_.cancel(txEvent_);
    txEvent_ = 0;
    thrFull_ = shifting_ = breaking_ = breakPending_ = false;
    txPlan_.clear();
    setTxd(true);
}

// ---- registers ------------------------------------------------------------

void Usart::command(uint32_t v) {
    if (v & RSTRX) resetReceiver();
    if (v & RSTTX) resetTransmitter();
    if (v & RXDIS) {
        rxEnabled_ = false;
        cancelRx();
        rx_ = Rx::Idle;
    } else if ((v & RXEN) && !rxEnabled_) {
        rxEnabled_ = true;
        if (!pins_.level(pio_.pinOf(rxdBit_))) beginStart(clock_.now());
    }
    if (v & TXDIS) {
        txEnabled_ = false;  // a character in the shift register still completes
    } else if (v & TXEN) {
        txEnabled_ = true;
        if (thrFull_ && !shifting_ && !breaking_) startShift();
    }
    if (v & RSTSTA) flags_ &= ~(RXBRK | OVRE | FRAME | PARE);
    if ((v & STTBRK) && !(v & STPBRK) && txEnabled_ && !breaking_) {
        if (shifting_ || thrFull_) {
            breakPending_ = true;
        } else {
            breaking_ = true;
            setTxd(false);
        }
    } else if ((v & STPBRK) && !(v & STTBRK) && breaking_) {
        // The line goes high for at least 12 bit periods (or the time guard).
        breaking_ = false;
        shifting_ = true;
        Time bit = bitPeriod();
        uint32_t trailer = (ttgr_ & 0xFF) > BREAK_TRAILER_BITS ? (ttgr_ & 0xFF) : BREAK_TRAILER_BITS;
        txPlan_.assign({{clock_.now(), true}, {clock_.now() + bit * trailer, true}});
        txIndex_ = 0;
        txStep();
    }
    if (v & STTTO) {
        flags_ &= ~TIMEOUT;
        if (timeoutEvent_) clock_.cancel(timeoutEvent_);
        timeoutEvent_ = 0;
        timeout_ = (rtor_ & 0xFFFF) ? Timeout::WaitingCharacter : Timeout::Off;
    }
    if (v & RETTO) restartTimeout(clock_.now());
    pdcTransmit();
    updateIrq();
}

uint32_t Usart::readRegister(uint32_t offset) {
    switch (offset) {
    case MR: return mr_;
    case IMR: return imr_;
    case CSR: return status();
    case RHR: {
        uint32_t v = rhr_;
        if (clocked()) {
            flags_ &= ~RXRDY;
            updateIrq();
        }
        return v;
    }
    case BRGR: return brgr_;
    case RTOR: return rtor_;
    case TTGR: return ttgr_;
    case RPR: return rpr_;
    case RCR: return rcr_;
    case TPR: return tpr_;
    case TCR: return tcr_;
    case RNPR: return rnpr_;
    case RNCR: return rncr_;
    case TNPR: return tnpr_;
    case TNCR: return tncr_;
    case PTSR: return ptsr_;
    case CR:
    case IER:
    case IDR:
    case THR:
    case PTCR:
        return 0;  // write-only
    default:
        return unknownRead(offset);
    }
}

void Usart::writeRegister(uint32_t offset, uint32_t v) {
    switch (offset) {
    case IMR: return readOnlyWrite(offset, v, "US_IMR");
    case CSR: return readOnlyWrite(offset, v, "US_CSR");
    case RHR: return readOnlyWrite(offset, v, "US_RHR");
    case PTSR: return readOnlyWrite(offset, v, "PERIPH_PTSR");
    default: break;
    }
    bool known = offset <= TTGR || (offset >= RPR && offset <= PTCR);
    if (!known) return unknownWrite(offset, v);
    if (!clocked()) {
        ++counts_.ignoredWrites;  // no peripheral clock, no function
        return;
    }
    switch (offset) {
    case CR:
        command(v);
        return;
    case MR:
        if (v & MR_SYNC) guestError(offset, v, true, "synchronous mode is not modelled");
        if ((v >> MR_CHMODE_SHIFT) & 3) guestError(offset, v, true, "channel modes other than normal are not modelled");
        mr_ = v;
        return;
    case IER:
        imr_ |= v & IRQ_MASK;
        break;
    case IDR:
        imr_ &= ~v;
        break;
    case THR:
        if (!txEnabled_) {
            ++counts_.ignoredWrites;
            return;
        }
        thr_ = uint16_t(v & 0x1FF);
        thrFull_ = true;
        if (!shifting_ && !breaking_) startShift();
        break;
    case BRGR: brgr_ = v & 0xFFFF; return;
    case RTOR: rtor_ = v & 0xFFFF; return;
    case TTGR: ttgr_ = v & 0xFF; return;
    case RPR: rpr_ = v; return;
    case RNPR: rnpr_ = v; return;
    case TPR: tpr_ = v; return;
    case TNPR: tnpr_ = v; return;
    case RCR:
    case RNCR:
        (offset == RCR ? rcr_ : rncr_) = v & 0xFFFF;
        if (rcr_ == 0 && rncr_ != 0) {  // the next buffer becomes the current one
            rpr_ = rnpr_;
            rcr_ = rncr_;
            rncr_ = 0;
        }
        endrx_ = rcr_ == 0;
        pdcReceive();
        break;
    case TCR:
    case TNCR:
        (offset == TCR ? tcr_ : tncr_) = v & 0xFFFF;
        if (tcr_ == 0 && tncr_ != 0) {
            tpr_ = tnpr_;
            tcr_ = tncr_;
            tncr_ = 0;
        }
        endtx_ = tcr_ == 0;
        pdcTransmit();
        break;
    case PTCR:
        if (v & RXTDIS)
            ptsr_ &= ~RXTEN;
        else if (v & RXTEN)
            ptsr_ |= RXTEN;
        if (v & TXTDIS)
            ptsr_ &= ~TXTEN;
        else if (v & TXTEN)
            ptsr_ |= TXTEN;
        pdcReceive();
        pdcTransmit();
        break;
    default:
        return;
    }
    updateIrq();
}

}  // namespace sim
