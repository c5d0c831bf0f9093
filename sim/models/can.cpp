#include "sim/models/can.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t IRQ_SOURCES = 0x1FFFFFFF;  // mailboxes, ERRA .. BERR
constexpr uint32_t READ_CLEARED = Can::TOVF | Can::TSTP | Can::CERR | Can::SERR | Can::AERR | Can::FERR | Can::BERR;
constexpr uint32_t MMR_MASK = 0x070FFFFF, ID_MASK = 0x3FFFFFFF, BR_MASK = 0x017F3777;
constexpr unsigned kSyncBits = 11;
constexpr unsigned kRecoveryRunBits = 11, kRecoveryRuns = 128;

uint32_t midOf(const CanFrame& f) { return f.extended ? ((f.id & 0x1FFFFFFF) | Can::MIDE) : ((f.id & 0x7FF) << 18); }

uint32_t packData(const uint8_t* d) {
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

// The bits of `value` where `select` is set, packed towards bit 0.
uint32_t extractBits(uint32_t value, uint32_t select) {
    uint32_t out = 0;
    unsigned k = 0;
    for (unsigned i = 0; i < 29; ++i)
        if (select & (1u << i)) out |= ((value >> i) & 1u) << k++;
    return out;
}
}  // namespace

Can::Can(Bus& bus, Clock& clock, uint32_t base, CanBus& canBus)
    : Peripheral(bus, base, "CAN"), clock_(clock), canBus_(canBus) {
    canBus_.attach(this);
    reset();
}

Can::~Can() {
    cancelSync();
    if (recoveryEvent_) clock_.cancel(recoveryEvent_);
    canBus_.detach(this);
}

void Can::reset() {
    cancelSync();
    if (recoveryEvent_) clock_.cancel(recoveryEvent_);
    recoveryEvent_ = 0;
    recoveryRuns_ = 0;
    runOpen_ = false;
    for (Mailbox& m : mb_) m = Mailbox{};
    mr_ = imr_ = br_ = latched_ = timestamp_ = 0;
    tec_ = rec_ = 0;
    synced_ = sleeping_ = busOff_ = wasOn_ = false;
    txMailbox_ = -1;
    updateIrq();
}

// ---- timing and synchronisation -------------------------------------------

uint32_t Can::bitRate() const {
    uint32_t mck = masterClock ? masterClock() : 0;
    uint32_t brp = (br_ >> 16) & 0x7F, propag = (br_ >> 8) & 7, phase1 = (br_ >> 4) & 7, phase2 = br_ & 7;
    uint32_t quanta = 4 + propag + phase1 + phase2;
    if (!mck || br_ == 0) return 0;
    return uint32_t(uint64_t(mck) / (uint64_t(brp + 1) * quanta));
}

Time Can::ownBitTime() const {
    uint32_t rate = bitRate();
    return rate ? seconds(1) / rate : 0;
}

bool Can::inStep() const {
    uint64_t own = bitRate(), bus = canBus_.bitRate();
    // Within 1 %: the resynchronisation jump absorbs the difference.
    return own && (own > bus ? own - bus : bus - own) * 100 <= bus;
}

uint16_t Can::timer() const {
    Time bit = ownBitTime();
    if (!bit || !engineOn()) return 0;
    return uint16_t((clock_.now() - timerBase_) / bit);
}

void Can::cancelSync() {
    if (syncEvent_) clock_.cancel(syncEvent_);
    syncEvent_ = 0;
}

// Joins the bus once it has seen 11 recessive bits in a row since it was
// enabled (or woke up).
void Can::trySync() {
    if (!engineOn() || synced_ || busOff_ || syncEvent_) return;
    if (canBus_.busy() || canBus_.heldDominant()) return;  // retried when the bus goes recessive
    Time bit = ownBitTime();
    if (!bit) return;
    Time at = std::max(enabledAt_, canBus_.recessiveSince()) + kSyncBits * bit;
    syncAt_ = std::max(at, clock_.now());
    syncEvent_ = clock_.at(syncAt_, [this] {
        syncEvent_ = 0;
        synced_ = true;
        updateIrq();
        canBus_.requestToSend();
    });
}

void Can::engineChanged(bool wasOn) {
    bool on = engineOn();
    if (on == wasOn) return;
    if (on) {
        enabledAt_ = timerBase_ = clock_.now();
        trySync();
    } else {
        cancelSync();
        synced_ = false;
    }
    updateIrq();
}

void Can::clockChanged() {
    bool was = wasOn_;
    wasOn_ = engineOn();
    engineChanged(was);
}

void Can::maybeSleep() {
    if (!(mr_ & MR_LPM) || sleeping_) return;
    for (const Mailbox& m : mb_)
        if (m.pending) return;  // pending transmissions go out first
    bool was = engineOn();
    sleeping_ = true;
    wasOn_ = engineOn();
    engineChanged(was);
}

void Can::enterBusOff() {
    busOff_ = true;
    synced_ = false;
    cancelSync();
    busOffAt_ = clock_.now();
    recoveryRuns_ = 0;
    runOpen_ = false;
    if (!canBus_.busy() && !canBus_.heldDominant()) recessiveRunFrom(busOffAt_);
}

// The recessive bits are counted in the bus's bit time: the controller's
// sampling follows the bus through resynchronisation.
void Can::recessiveRunFrom(Time since) {
    if (!busOff_) return;
    runStart_ = std::max(since, busOffAt_);
    runOpen_ = true;
    scheduleRecovery();
}

void Can::recessiveRunEnds() {
    if (!busOff_ || !runOpen_) return;
    runOpen_ = false;
    if (recoveryEvent_) clock_.cancel(recoveryEvent_);
    recoveryEvent_ = 0;
    Time now = clock_.now();
    if (now > runStart_) recoveryRuns_ += unsigned((now - runStart_) / (kRecoveryRunBits * canBus_.bitTime()));
    if (recoveryRuns_ >= kRecoveryRuns) leaveBusOff();
}

// Should the bus stay recessive, the 128th occurrence completes at this time.
void Can::scheduleRecovery() {
    if (recoveryEvent_) clock_.cancel(recoveryEvent_);
    Time at = runStart_ + Time(kRecoveryRuns - recoveryRuns_) * kRecoveryRunBits * canBus_.bitTime();
    recoveryEvent_ = clock_.at(std::max(at, clock_.now()), [this] {
        recoveryEvent_ = 0;
        runOpen_ = false;
        recoveryRuns_ = kRecoveryRuns;
        leaveBusOff();
    });
}

// Error active with both counters at 0; the recessive run it has just seen
// lets it take part in the bus at once.
void Can::leaveBusOff() {
    busOff_ = false;
    runOpen_ = false;
    tec_ = rec_ = 0;
    synced_ = engineOn();
    updateIrq();
    if (synced_) canBus_.requestToSend();
}

// ---- bus participant -------------------------------------------------------

const CanFrame* Can::pendingFrame() {
    if (!active() || (mr_ & MR_ABM)) return nullptr;
    int best = -1;
    for (unsigned n = 0; n < MAILBOXES; ++n) {
        const Mailbox& m = mb_[n];
        if (!m.pending) continue;
        // PRIOR 0 is the highest priority; equal priorities go by mailbox number.
        if (best < 0 || ((m.mmr >> 16) & 0xF) < ((mb_[best].mmr >> 16) & 0xF)) best = int(n);
    }
    if (best < 0) return nullptr;
    const Mailbox& m = mb_[best];
    txMailbox_ = best;
    txGeneration_ = m.generation;
    txFrame_ = CanFrame{};
    txFrame_.extended = (m.mid & MIDE) != 0;
    txFrame_.id = txFrame_.extended ? (m.mid & 0x1FFFFFFF) : ((m.mid >> 18) & 0x7FF);
    txFrame_.dlc = m.txDlc;
    txFrame_.remote = m.mot() == Consumer || (m.mot() == Transmit && m.txRemote);
    uint32_t words[2] = {m.mdl, m.mdh};
    for (unsigned i = 0; i < 8; ++i) txFrame_.data[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    return &txFrame_;
}

void Can::frameStarted(bool mine) {
    recessiveRunEnds();
    // A frame starting as the eleventh recessive bit ends finds the controller
    // synchronised (so it takes part in back-to-back traffic); an earlier one
    // cuts the recessive run short.
    if (syncEvent_ && syncAt_ <= clock_.now()) {
        cancelSync();
        synced_ = true;
        updateIrq();
    }
    cancelSync();
    timestamp_ = timer();
    onWire_ = mine;
    if (!mine) txMailbox_ = -1;  // lost arbitration, or no frame of its own
}

bool Can::acknowledges(const CanFrame&) { return active() && !(mr_ & MR_ABM) && inStep(); }

void Can::transmitted(bool acknowledged) {
    onWire_ = false;
    int n = txMailbox_;
    txMailbox_ = -1;
    if (n < 0) return;
    Mailbox& m = mb_[unsigned(n)];
    bool current = m.generation == txGeneration_ && m.pending;
    if (acknowledged) {
        if (tec_ > 0) --tec_;
        ++framesSent_;
        if (current) {
            m.pending = false;
            m.abortRequested = false;
            m.msr = (m.msr & ~0xFFFFu) | (mr_ & MR_TEOF ? timer() : timestamp_);
            // A consumer's remote frame is out; it now waits for the answer.
            if (m.mot() != Consumer) m.msr |= MSR_MRDY;
        }
    } else {
        latched_ |= AERR;
        // An error-passive transmitter that sees no acknowledgement does not
        // count it (so such a node retries for ever without going bus off).
        if (!errorPassive()) tec_ += 8;
        if (current && m.abortRequested) {
            m.pending = m.abortRequested = false;
            m.msr |= MSR_MABT | MSR_MRDY;
        }
        if (tec_ >= 256) enterBusOff();
    }
    maybeSleep();
    updateIrq();
}

bool Can::matches(const Mailbox& m, const CanFrame& f) const {
    return ((midOf(f) ^ m.mid) & m.mam & ID_MASK) == 0;
}

void Can::store(Mailbox& m, const CanFrame& f) {
    if (m.msr & MSR_MRDY) m.msr |= MSR_MMI;
    m.mid = midOf(f);
    if (!f.remote) {
        m.mdl = packData(f.data);
        m.mdh = packData(f.data + 4);
    }
    m.msr = (m.msr & MSR_MMI) | MSR_MRDY | uint32_t(f.dlc & 0xF) << 16 | (f.remote ? MSR_MRTR : 0) |
            (mr_ & MR_TEOF ? timer() : timestamp_);
}

void Can::received(const CanFrame& f) {
    if (!active() || !inStep()) return;
    if (rec_ > 127)
        rec_ = 120;
    else if (rec_ > 0)
        --rec_;
    ++framesReceived_;
    // The lowest-numbered matching mailbox that can take the frame gets it.
    int full = -1;
    for (unsigned n = 0; n < MAILBOXES; ++n) {
        Mailbox& m = mb_[n];
        uint32_t mot = m.mot();
        if (mot == Disabled || mot == Transmit || !matches(m, f)) continue;
        if (mot == Producer) {
            if (!f.remote) continue;
            if (m.armed) {
                m.armed = false;
                m.pending = true;
                canBus_.requestToSend();
            } else {
                m.msr |= MSR_MMI;
            }
            updateIrq();
            return;
        }
        bool ready = mot == ReceiveOverwrite || (m.armed && !(m.msr & MSR_MRDY));
        if (mot == Consumer && f.remote) continue;
        if (!ready) {
            if (full < 0) full = int(n);
            continue;
        }
        store(m, f);
        if (mot != ReceiveOverwrite) m.armed = false;
        updateIrq();
        return;
    }
    if (full >= 0) {
        mb_[unsigned(full)].msr |= MSR_MMI;
        ++framesIgnored_;
    }
    updateIrq();
}

void Can::busRecessiveSince(Time since) {
    recessiveRunFrom(since);
    trySync();
}

void Can::dominantBits() {
    if (!engineOn() || !synced_) return;
    rec_ = std::min(rec_ + 8, 255u);
    latched_ |= BERR;
    bool transmitter = false;
    for (const Mailbox& m : mb_) transmitter |= m.pending;
    if (transmitter && !busOff_) {
        tec_ += 8;
        if (tec_ >= 256) enterBusOff();
    }
    updateIrq();
}

// ---- mailboxes ---------------------------------------------------------------

void Can::configure(unsigned n, uint32_t mmr) {
    Mailbox& m = mb_[n];
    m.mmr = mmr & MMR_MASK;
    ++m.generation;
    m.pending = m.abortRequested = false;
    uint32_t mot = m.mot();
    m.armed = mot == Receive || mot == ReceiveOverwrite;
    // A transmit or producer mailbox shows ready until its first transfer command.
    m.msr &= 0xF0000u | MSR_MRTR | 0xFFFFu;
    if (mot == Transmit || mot == Producer) m.msr |= MSR_MRDY;
    maybeSleep();
}

// An abort acts on a transfer request only: a receive mailbox, or a mailbox
// with nothing to send, is left as it is (a received frame stays ready).
void Can::abort(unsigned n) {
    Mailbox& m = mb_[n];
    uint32_t mot = m.mot();
    bool producerWaiting = mot == Producer && m.armed;
    if (mot == Disabled || mot == Receive || mot == ReceiveOverwrite) return;
    if (!m.pending && !producerWaiting) return;
    m.msr &= ~(MSR_MRDY | MSR_MABT);
    if (m.pending && onWire_ && txMailbox_ == int(n)) {
        m.abortRequested = true;  // the frame on the wire ends first
        return;
    }
    m.pending = false;
    m.armed = false;  // a producer serves no further remote frame
    m.msr |= MSR_MABT | MSR_MRDY;
    maybeSleep();
}

void Can::transferCommand(unsigned n, uint32_t mcr) {
    Mailbox& m = mb_[n];
    m.txDlc = uint8_t((mcr >> 16) & 0xF);
    m.txRemote = (mcr & MCR_MRTR) != 0;
    switch (m.mot()) {
    case Receive:
    case ReceiveOverwrite:
        m.msr &= ~(MSR_MRDY | MSR_MABT);
        m.armed = true;
        break;
    case Transmit:
    case Consumer:
        m.msr &= ~(MSR_MRDY | MSR_MABT);
        m.pending = true;
        m.armed = m.mot() == Consumer;
        canBus_.requestToSend();
        break;
    case Producer:
        m.msr &= ~(MSR_MRDY | MSR_MABT);
        m.armed = true;
        break;
    default:
        break;
    }
}

// ---- registers ---------------------------------------------------------------

uint32_t Can::status() const {
    uint32_t sr = latched_;
    for (unsigned n = 0; n < MAILBOXES; ++n)
        if (mb_[n].msr & MSR_MRDY) sr |= 1u << n;
    if (busOff_)
        sr |= BOFF;
    else if (errorPassive())
        sr |= ERRP;
    else
        sr |= ERRA;
    if (tec_ >= 96 || rec_ >= 96) sr |= WARN;
    if (sleeping_) sr |= SLEEP;
    if (engineOn() && synced_) sr |= WAKEUP;
    if (onWire_) sr |= TBSY;
    else if (canBus_.busy() && active()) sr |= RBSY;
    return sr;
}

void Can::updateIrq() { irq.set((status() & imr_ & IRQ_SOURCES) != 0); }

uint32_t Can::readRegister(uint32_t offset) {
    if (offset >= MB0 && offset < MB0 + MAILBOXES * MB_STRIDE) {
        Mailbox& m = mb_[(offset - MB0) / MB_STRIDE];
        switch ((offset - MB0) % MB_STRIDE) {
        case MMR: return m.mmr;
        case MAM: return m.mam;
        case MID: return m.mid;
        case MFID: return extractBits(m.mid, ~m.mam & 0x1FFFFFFF);
        case MSR: {
            uint32_t v = m.msr;
            m.msr &= ~MSR_MMI;
            return v;
        }
        case MDL: return m.mdl;
        case MDH: return m.mdh;
        default: return 0;  // CAN_MCR is write-only
        }
    }
    switch (offset) {
    case MR: return mr_;
    case IMR: return imr_;
    case SR: {
        uint32_t v = status();
        latched_ &= ~READ_CLEARED;
        updateIrq();
        return v;
    }
    case BR: return br_;
    case TIM: return timer();
    case TIMESTP: return timestamp_;
    case ECR: return uint32_t(std::min(tec_, 255u)) << 16 | rec_;
    case IER: case IDR: case TCR: case ACR: return 0;  // write-only
    default: return unknownRead(offset);
    }
}

void Can::writeRegister(uint32_t offset, uint32_t value) {
    if (offset >= MB0 && offset < MB0 + MAILBOXES * MB_STRIDE) {
        unsigned n = (offset - MB0) / MB_STRIDE;
        Mailbox& m = mb_[n];
        switch ((offset - MB0) % MB_STRIDE) {
        case MMR: configure(n, value); break;
        case MAM: m.mam = value & ID_MASK; break;
        case MID: m.mid = value & ID_MASK; break;
        case MDL: m.mdl = value; break;
        case MDH: m.mdh = value; break;
        case MCR:
            if (value & MCR_MACR) abort(n);
            if (value & MCR_MTCR) transferCommand(n, value);
            break;
        case MFID: return readOnlyWrite(offset, value, "CAN_MFID");
        case MSR: return readOnlyWrite(offset, value, "CAN_MSR");
        default: return unknownWrite(offset, value);
        }
        updateIrq();
        return;
    }
    switch (offset) {
    case MR: {
        bool was = engineOn();
        uint32_t old = mr_;
        mr_ = value & 0xFF;
        if ((old & MR_LPM) && !(mr_ & MR_LPM) && sleeping_) sleeping_ = false;
        wasOn_ = engineOn();
        engineChanged(was);
        maybeSleep();
        wasOn_ = engineOn();
        break;
    }
    case IER: imr_ |= value & IRQ_SOURCES; break;
    case IDR: imr_ &= ~value; break;
    case BR:
        // A prescaler or a phase 2 segment of 0 gives no valid bit timing.
        if (((value >> 16) & 0x7F) == 0) guestError(offset, value, true, "CAN_BR: BRP 0 is not allowed");
        if ((value & 7) == 0) guestError(offset, value, true, "CAN_BR: PHASE2 0 is not allowed");
        br_ = value & BR_MASK;
        break;
    case TCR:
        for (unsigned n = 0; n < MAILBOXES; ++n)
            if (value & (1u << n)) transferCommand(n, uint32_t(mb_[n].txDlc) << 16 | (mb_[n].txRemote ? MCR_MRTR : 0));
        if (value & (1u << 31)) timerBase_ = clock_.now();
        break;
    case ACR:
        for (unsigned n = 0; n < MAILBOXES; ++n)
            if (value & (1u << n)) abort(n);
        break;
    case IMR: return readOnlyWrite(offset, value, "CAN_IMR");
    case SR: return readOnlyWrite(offset, value, "CAN_SR");
    case ECR: return readOnlyWrite(offset, value, "CAN_ECR");
    case TIM: return readOnlyWrite(offset, value, "CAN_TIM");
    case TIMESTP: return readOnlyWrite(offset, value, "CAN_TIMESTP");
    default: return unknownWrite(offset, value);
    }
    updateIrq();
}

}  // namespace sim
