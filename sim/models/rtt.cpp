#include "sim/models/rtt.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {
constexpr uint64_t kPsPerSecond = 1000000000000ull;
uint32_t prescalerOf(uint32_t mr) { return (mr & 0xFFFF) ? (mr & 0xFFFF) : 0x10000; }
}  // namespace

Rtt::Rtt(Bus& bus, Clock& clock, uint32_t base, std::string name)
    : Peripheral(bus, base, std::move(name)), clock_(clock) {
    reset();
}

Rtt::~Rtt() {
    if (event_) clock_.cancel(event_);
}

void Rtt::reset() {
    mr_ = MR_RESET;
    ar_ = AR_RESET;
    alms_ = rttinc_ = false;
    restart();
    updateIrq();
    schedule();
}

void Rtt::restart() {
    prescaler_ = prescalerOf(mr_);
    base_ = clock_.now();
    lastCount_ = 0;
}

uint64_t Rtt::count() const { return mulDiv(clock_.now() - base_, kSlowClockHz, prescaler_ * kPsPerSecond); }

Time Rtt::timeOfCount(uint64_t n) const {
    uint64_t dt = mulDivCeil(n, prescaler_ * kPsPerSecond, kSlowClockHz);
    return dt > std::numeric_limits<Time>::max() - base_ ? std::numeric_limits<Time>::max() : base_ + dt;
}

uint32_t Rtt::value() {
    refresh();
    return static_cast<uint32_t>(lastCount_);
}

void Rtt::refresh() {
    uint64_t c = count();
    uint64_t target = uint64_t(ar_) + 1;  // ALMS sets when the counter reaches ALMV + 1
    if (lastCount_ < target && c >= target) alms_ = true;
    if (c > lastCount_) rttinc_ = true;
    lastCount_ = c;
}

void Rtt::schedule() {
    if (event_) clock_.cancel(event_);
    event_ = 0;
    Time when = std::numeric_limits<Time>::max();
    if ((mr_ & RTTINCIEN) && !rttinc_) when = std::min(when, timeOfCount(lastCount_ + 1));
    uint64_t target = uint64_t(ar_) + 1;
    if ((mr_ & ALMIEN) && !alms_ && target > lastCount_) when = std::min(when, timeOfCount(target));
    if (when == std::numeric_limits<Time>::max()) return;
    event_ = clock_.at(when, [this] {
        event_ = 0;
        refresh();
        updateIrq();
        schedule();
    });
}

uint32_t Rtt::readRegister(uint32_t offset) {
    switch (offset) {
    case MR:
        return mr_;
    case AR:
        return ar_;
    case VR:
        return value();
    case SR: {
        refresh();
        uint32_t v = (alms_ ? ALMS : 0) | (rttinc_ ? RTTINC : 0);
        alms_ = rttinc_ = false;
        updateIrq();
        schedule();
        return v;
    }
    default:
        return unknownRead(offset);
    }
}

void Rtt::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case MR:
        refresh();
        mr_ = value & (0xFFFF | ALMIEN | RTTINCIEN);
        if (value & RTTRST) restart();
        break;
    case AR:
        refresh();
        ar_ = value;
        break;
    case VR:
        return readOnlyWrite(offset, value, "RTT_VR");
    case SR:
        return readOnlyWrite(offset, value, "RTT_SR");
    default:
        return unknownWrite(offset, value);
    }
    updateIrq();
    schedule();
}

}  // namespace sim
