#include "sim/models/wdt.h"

namespace sim {

Wdt::Wdt(Bus& bus, Clock& clock, uint32_t base) : Peripheral(bus, base, "WDT"), clock_(clock) { reset(); }

Wdt::~Wdt() {
    if (event_) clock_.cancel(event_);
}

void Wdt::reset() {
    mr_ = MR_RESET;
    sr_ = 0;
    mrWritten_ = false;
    restart();
    updateIrq();
}

uint32_t Wdt::counter() const {
    if (!running()) return wdv();
    uint64_t ticks = cyclesIn(clock_.now() - loaded_, COUNTER_HZ);
    return ticks >= wdv() ? 0 : static_cast<uint32_t>(wdv() - ticks);
}

void Wdt::restart() {
    loaded_ = clock_.now();
    schedule();
}

void Wdt::schedule() {
    if (event_) clock_.cancel(event_);
    event_ = 0;
    if (!running()) return;
    // The counter reaches 0 WDV counter periods after it was loaded.
    event_ = clock_.at(loaded_ + cyclesToTime(wdv(), COUNTER_HZ), [this] {
        event_ = 0;
        ++underflows_;
        restart();  // the counter reloads and goes on (nothing stops it but WDDIS)
        fault(WDUNF);
    });
}

void Wdt::fault(uint32_t bit) {
    sr_ |= bit;
    updateIrq();
    if ((mr_ & WDRSTEN) && onReset) onReset((mr_ & WDRPROC) != 0);
}

uint32_t Wdt::readRegister(uint32_t offset) {
    switch (offset) {
    case CR:
        return 0;  // write-only
    case MR:
        return mr_;
    case SR: {
        uint32_t v = sr_;
        sr_ = 0;
        updateIrq();
        return v;
    }
    default:
        return unknownRead(offset);
    }
}

void Wdt::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case CR:
        if ((value >> 24) != KEY) {
            ignored_.push_back(Write{clock_.now(), offset, value});
            return;
        }
        if ((value & WDRSTT) && running()) {
            bool early = counter() > wdd();  // restart outside the window
            restart();
            if (early) fault(WDERR);
        }
        return;
    case MR:
        if (mrWritten_) {
            ignored_.push_back(Write{clock_.now(), offset, value});  // write-once after reset
            return;
        }
        mrWritten_ = true;
        mr_ = value & 0x3FFFFFFF;
        restart();
        updateIrq();
        return;
    case SR:
        return readOnlyWrite(offset, value, "WDT_SR");
    default:
        return unknownWrite(offset, value);
    }
}

}  // namespace sim
