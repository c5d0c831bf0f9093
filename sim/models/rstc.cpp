#include "sim/models/rstc.h"

namespace sim {

const char* toString(ResetCause cause) {
    switch (cause) {
    case ResetCause::Software:
        return "software";
    case ResetCause::Watchdog:
        return "watchdog";
    case ResetCause::User:
        return "user";
    }
    return "?";
}

Rstc::Rstc(Bus& bus, Clock& clock, uint32_t base) : Peripheral(bus, base, "RSTC"), clock_(clock) { reset(); }

Rstc::~Rstc() {
    if (nrstEvent_) clock_.cancel(nrstEvent_);
}

void Rstc::reset() {
    if (nrstEvent_) clock_.cancel(nrstEvent_);
    nrstEvent_ = 0;
    mr_ = 0;
    ursts_ = false;
    nrstLow_ = false;
    updateIrq();
}

void Rstc::request(ResetCause cause, bool processor, bool peripheral, bool external) {
    ResetRequest r{clock_.now(), cause, processor, peripheral, external};
    requests_.push_back(r);
    if (external) assertNrst();
    if (onReset) onReset(r);  // last: the board may not come back
}

void Rstc::assertNrst() {
    // NRST low for 2^(ERSTL + 1) slow-clock cycles.
    uint32_t erstl = (mr_ >> 8) & 0xF;
    nrstLow_ = true;
    if (nrstEvent_) clock_.cancel(nrstEvent_);
    nrstEvent_ = clock_.after(cyclesToTime(uint64_t(1) << (erstl + 1), kSlowClockHz), [this] {
        nrstEvent_ = 0;
        nrstLow_ = false;
    });
}

void Rstc::watchdogFault(bool processorOnly) {
    request(ResetCause::Watchdog, true, !processorOnly, !processorOnly);
}

void Rstc::userReset() {
    ursts_ = true;
    if (mr_ & URSTEN)
        request(ResetCause::User, true, true, false);
    else
        updateIrq();
}

uint32_t Rstc::readRegister(uint32_t offset) {
    switch (offset) {
    case CR:
        return 0;  // write-only
    case SR: {
        uint32_t v = (ursts_ ? URSTS : 0) | (resetType_ << 8) | (nrstLow_ ? SRCMP : NRSTL);
        ursts_ = false;
        updateIrq();
        return v;
    }
    case MR:
        return mr_;
    default:
        return unknownRead(offset);
    }
}

void Rstc::writeRegister(uint32_t offset, uint32_t value) {
    if (offset != CR && offset != MR) {
        if (offset == SR) return readOnlyWrite(offset, value, "RSTC_SR");
        return unknownWrite(offset, value);
    }
    if ((value >> 24) != KEY) {
        rejected_.push_back(Write{clock_.now(), offset, value});  // no effect on the chip
        return;
    }
    keyed_.push_back(Write{clock_.now(), offset, value});
    if (offset == MR) {
        mr_ = value & (URSTEN | URSTIEN | 0xF00);
        updateIrq();
        return;
    }
    bool proc = value & PROCRST, per = value & PERRST, ext = value & EXTRST;
    if (proc || per || ext) request(ResetCause::Software, proc, per, ext);
}

}  // namespace sim
