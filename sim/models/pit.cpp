#include "sim/models/pit.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {
constexpr uint64_t kPsPerTick16 = 16ull * 1000000000000ull;  // 16 MCK periods, as ps x MCK
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
}  // namespace

Pit::Pit(Bus& bus, Clock& clock, uint32_t base) : Peripheral(bus, base, "PIT"), clock_(clock) { reset(); }

Pit::~Pit() {
    if (event_) clock_.cancel(event_);
}

void Pit::reset() {
    mr_ = MR_RESET;
    base_ = clock_.now();
    rateHz_ = mck();
    baseTicks_ = 0;
    stopAt_ = 0;  // disabled: stopped at 0
    wrapsCleared_ = 0;
    carriedPicnt_ = 0;
    carriedPits_ = false;
    updateIrq();
    schedule();
}

uint64_t Pit::ticks() const {
    if (baseTicks_ >= stopAt_) return stopAt_;
    uint64_t t = baseTicks_ + (rateHz_ ? mulDiv(clock_.now() - base_, rateHz_, kPsPerTick16) : 0);
    return std::min(t, stopAt_);
}

uint32_t Pit::image() const {
    uint64_t t = ticks(), w = t / period();
    return (picnt(w) << 20) | static_cast<uint32_t>(t % period());
}

void Pit::rebase() {
    uint64_t t = ticks(), p = period(), w = t / p, cpiv = t % p;
    carriedPicnt_ = picnt(w);
    carriedPits_ = pits(w);
    wrapsCleared_ = 0;
    bool stopped = t >= stopAt_;
    uint64_t remaining = stopAt_ == NEVER ? NEVER : stopAt_ - t;
    base_ = clock_.now();
    rateHz_ = mck();
    baseTicks_ = cpiv;
    stopAt_ = stopped ? cpiv : (remaining == NEVER ? NEVER : cpiv + remaining);
}

void Pit::clockChanged() {
    if (mck() == rateHz_) return;  // another clock: the count keeps its phase
    rebase();
    updateIrq();
    schedule();
}

void Pit::updateIrq() {
    uint64_t w = ticks() / period();
    irq.set((mr_ & PITIEN) && pits(w));
}

void Pit::schedule() {
    if (event_) clock_.cancel(event_);
    event_ = 0;
    uint32_t hz = rateHz_;
    if (!(mr_ & PITIEN) || hz == 0) return;
    uint64_t t = ticks(), p = period(), w = t / p;
    if (pits(w)) return;  // the line stays up until PIVR is read
    uint64_t target = (w + 1) * p;
    if (target > stopAt_) return;
    Time dt = mulDivCeil(target - baseTicks_, kPsPerTick16, hz);
    Time when = dt > std::numeric_limits<Time>::max() - base_ ? std::numeric_limits<Time>::max() : base_ + dt;
    event_ = clock_.at(when, [this] {
        event_ = 0;
        updateIrq();
        schedule();
    });
}

uint32_t Pit::readRegister(uint32_t offset) {
    switch (offset) {
    case MR:
        return mr_;
    case SR:
        return pits(ticks() / period()) ? PITS : 0;
    case PIVR: {
        uint32_t v = image();
        wrapsCleared_ = ticks() / period();  // PICNT and PITS cleared
        carriedPicnt_ = 0;
        carriedPits_ = false;
        updateIrq();
        schedule();
        return v;
    }
    case PIIR:
        return image();
    default:
        return unknownRead(offset);
    }
}

void Pit::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case MR: {
        rebase();
        bool wasRunning = stopAt_ == NEVER;
        bool stopped = baseTicks_ >= stopAt_;
        mr_ = value & (0xFFFFF | PITEN | PITIEN);
        uint64_t p = period();
        if (baseTicks_ >= p) baseTicks_ = p - 1;  // PIV lowered below CPIV
        if (mr_ & PITEN)
            stopAt_ = NEVER;
        else if (wasRunning || !stopped)
            stopAt_ = p;  // counts to the end of the period, then stops at 0
        else
            stopAt_ = baseTicks_;
        updateIrq();
        schedule();
        return;
    }
    case SR:
        return readOnlyWrite(offset, value, "PIT_SR");
    case PIVR:
        return readOnlyWrite(offset, value, "PIT_PIVR");
    case PIIR:
        return readOnlyWrite(offset, value, "PIT_PIIR");
    default:
        return unknownWrite(offset, value);
    }
}

}  // namespace sim
