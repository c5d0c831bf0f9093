#include "sim/models/pio.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace sim {

namespace {
std::string portName(unsigned port) { return std::string("PIO") + static_cast<char>('A' + port); }
}  // namespace

Pio::Pio(Bus& bus, uint32_t base, unsigned port, Pins& pins)
    : Peripheral(bus, base, portName(port)), port_(port), pins_(pins) {
    pins_.attach(port_, this);
    reset();
}

Pio::~Pio() {
    cancelFilters();
    pins_.detach(port_);
}

void Pio::cancelFilters() {
    for (Clock::EventId& e : filterEvent_) {
        if (e && clock) clock->cancel(e);
        e = 0;
    }
}

void Pio::reset() {
    cancelFilters();
    psr_ = 0xFFFFFFFFu;  // every pin under PIO control, as an input
    osr_ = ifsr_ = odsr_ = imr_ = isr_ = mdsr_ = 0;
    pusr_ = 0;  // pull-ups enabled
    absr_ = 0;
    owsr_ = 0;
    pins_.update();
    // The power-on sample: PDSR holds the pins' levels, no change pending.
    uint32_t levels = 0;
    for (unsigned b = 0; b < 32; ++b)
        if (level(b)) levels |= 1u << b;
    pdsr_ = levels;
    isr_ = 0;
    updateIrq();
}

std::optional<bool> Pio::driven(unsigned bit) const {
    uint32_t m = 1u << bit;
    std::optional<bool> out;
    if (psr_ & m) {
        if (osr_ & m) out = (odsr_ & m) != 0;
    } else {
        unsigned f = (absr_ & m) ? 1 : 0;
        if (periphEnable_[f] & m) out = (periphLevel_[f] & m) != 0;
    }
    if (out && *out && (mdsr_ & m)) return std::nullopt;  // open drain: only pulls low
    return out;
}

void Pio::drives(uint32_t* low, uint32_t* high) const {
    const uint32_t pio = psr_ & osr_;
    const uint32_t periphA = ~psr_ & ~absr_ & periphEnable_[0];
    const uint32_t periphB = ~psr_ & absr_ & periphEnable_[1];
    const uint32_t level = (pio & odsr_) | (periphA & periphLevel_[0]) | (periphB & periphLevel_[1]);
    const uint32_t enabled = pio | periphA | periphB;
    *low = enabled & ~level;
    *high = enabled & level & ~mdsr_;  // open drain: only pulls low
}

bool Pio::selected(unsigned bit, Function f) const {
    uint32_t m = 1u << bit;
    return !(psr_ & m) && (((absr_ & m) != 0) == (f == Function::B));
}

void Pio::peripheralDrive(unsigned bit, Function f, bool level) {
    unsigned i = static_cast<unsigned>(f);
    uint32_t m = 1u << bit;
    periphEnable_[i] |= m;
    if (level)
        periphLevel_[i] |= m;
    else
        periphLevel_[i] &= ~m;
    pins_.update();
}

void Pio::peripheralRelease(unsigned bit, Function f) {
    periphEnable_[static_cast<unsigned>(f)] &= ~(1u << bit);
    pins_.update();
}

void Pio::inputChanged(unsigned bit, bool level) {
    if (!clocked()) return;  // the input sampler is stopped
    uint32_t m = 1u << bit;
    const uint32_t mck = masterClock ? masterClock() : 0;
    if (!(ifsr_ & m) || !clock || !mck) return take(bit, level);
    // Filtered: the change is taken once the new level has held for half a
    // master-clock period (and one picosecond, so a pulse of exactly half a
    // period is still a glitch); a change back before then cancels it.
    if (filterEvent_[bit]) clock->cancel(filterEvent_[bit]);
    filterEvent_[bit] = 0;
    if (((pdsr_ & m) != 0) == level) return;
    const Time halfPeriod = seconds(1) / (2ull * mck);
    filterEvent_[bit] = clock->after(halfPeriod + 1, [this, bit, level] {
        filterEvent_[bit] = 0;
        if (clocked()) take(bit, level);
    });
}

void Pio::take(unsigned bit, bool level) {
    uint32_t m = 1u << bit;
    if (((pdsr_ & m) != 0) == level) return;
    if (level)
        pdsr_ |= m;
    else
        pdsr_ &= ~m;
    isr_ |= m;
    updateIrq();
}

void Pio::sample() {
    uint32_t levels = 0;
    for (unsigned b = 0; b < 32; ++b)
        if (level(b)) levels |= 1u << b;
    isr_ |= levels ^ pdsr_;
    pdsr_ = levels;
    updateIrq();
}

void Pio::clockChanged() {
    if (clocked()) sample();
}

uint32_t Pio::readRegister(uint32_t offset) {
    switch (offset) {
    case PSR:
        return psr_;
    case OSR:
        return osr_;
    case IFSR:
        return ifsr_;
    case ODSR:
        return odsr_;
    case PDSR:
        return pdsr_;
    case IMR:
        return imr_;
    case ISR: {
        uint32_t v = isr_;
        isr_ = 0;
        updateIrq();
        return v;
    }
    case MDSR:
        return mdsr_;
    case PUSR:
        return pusr_;
    case ABSR:
        return absr_;
    case OWSR:
        return owsr_;
    case PER:
    case PDR:
    case OER:
    case ODR:
    case IFER:
    case IFDR:
    case SODR:
    case CODR:
    case IER:
    case IDR:
    case MDER:
    case MDDR:
    case PUDR:
    case PUER:
    case ASR:
    case BSR:
    case OWER:
    case OWDR:
        return 0;  // write-only
    default:
        return unknownRead(offset);
    }
}

void Pio::writeRegister(uint32_t offset, uint32_t v) {
    const uint32_t before[] = {psr_, osr_, odsr_, mdsr_, pusr_, absr_};
    switch (offset) {
    case PER:
        psr_ |= v;
        break;
    case PDR:
        psr_ &= ~v;
        break;
    case OER:
        osr_ |= v;
        break;
    case ODR:
        osr_ &= ~v;
        break;
    case IFER:
        ifsr_ |= v;
        return;
    case IFDR:
        ifsr_ &= ~v;
        return;
    case SODR:
        odsr_ |= v;
        break;
    case CODR:
        odsr_ &= ~v;
        break;
    case ODSR:  // synchronous data output: only where OWSR allows it
        odsr_ = (odsr_ & ~owsr_) | (v & owsr_);
        break;
    case IER:
        imr_ |= v;
        updateIrq();
        return;
    case IDR:
        imr_ &= ~v;
        updateIrq();
        return;
    case MDER:
        mdsr_ |= v;
        break;
    case MDDR:
        mdsr_ &= ~v;
        break;
    case PUDR:
        pusr_ |= v;
        break;
    case PUER:
        pusr_ &= ~v;
        break;
    case ASR:
        absr_ &= ~v;
        break;
    case BSR:
        absr_ |= v;
        break;
    case OWER:
        owsr_ |= v;
        return;
    case OWDR:
        owsr_ &= ~v;
        return;
    case PSR:
        return readOnlyWrite(offset, v, "PIO_PSR");
    case OSR:
        return readOnlyWrite(offset, v, "PIO_OSR");
    case IFSR:
        return readOnlyWrite(offset, v, "PIO_IFSR");
    case PDSR:
        return readOnlyWrite(offset, v, "PIO_PDSR");
    case IMR:
        return readOnlyWrite(offset, v, "PIO_IMR");
    case ISR:
        return readOnlyWrite(offset, v, "PIO_ISR");
    case MDSR:
        return readOnlyWrite(offset, v, "PIO_MDSR");
    case PUSR:
        return readOnlyWrite(offset, v, "PIO_PUSR");
    case ABSR:
        return readOnlyWrite(offset, v, "PIO_ABSR");
    case OWSR:
        return readOnlyWrite(offset, v, "PIO_OWSR");
    default:
        return unknownWrite(offset, v);
    }
    // A driver, pull-up or owner may have changed; a write that changed none
    // (a bit already set, say) moves no pin.
    const uint32_t after[] = {psr_, osr_, odsr_, mdsr_, pusr_, absr_};
    if (std::equal(std::begin(before), std::end(before), std::begin(after))) return;
    pins_.update();
}

}  // namespace sim
