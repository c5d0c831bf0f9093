#include "sim/models/pmc.h"

namespace sim {

namespace {
constexpr uint32_t SC_MASK = 0x0FC1;  // PCK, UHP, UDP, PCK0..PCK3
constexpr uint32_t PC_MASK = 0xFFFFFFFCu;
constexpr uint32_t MOR_MASK = 0xFF01;  // MOSCEN, OSCOUNT
constexpr uint32_t PLLAR_MASK = 0x27FFFFFF;
constexpr uint32_t PLLBR_MASK = 0x37FFFFFF;
constexpr uint32_t MCKR_MASK = 0x31F;  // CSS, PRES, MDIV
constexpr uint32_t INT_MASK = 0xF0F;
}  // namespace

Pmc::Pmc(Bus& bus, Clock& clock, uint32_t base, uint32_t crystalHz)
    : Peripheral(bus, base, "PMC"), clock_(clock), crystalHz_(crystalHz) {
    reset();
}

Pmc::~Pmc() {
    cancel(moscEvent_);
    cancel(lockAEvent_);
    cancel(lockBEvent_);
    cancel(mckEvent_);
}

void Pmc::cancel(Clock::EventId& id) {
    if (id) clock_.cancel(id);
    id = 0;
}

void Pmc::reset() {
    cancel(moscEvent_);
    cancel(lockAEvent_);
    cancel(lockBEvent_);
    cancel(mckEvent_);
    scsr_ = 1;  // the processor clock
    pcsr_ = 0;
    mor_ = 0;
    pllar_ = pllbr_ = 0x3F00;
    mckr_ = 0;  // slow clock
    for (uint32_t& p : pck_) p = 0;
    imr_ = 0;
    sr_ = MCKRDY;
    irq.set(false);
    clocksChanged();
}

void Pmc::applyBootLoaderState(uint32_t mula, uint32_t diva, uint32_t css, uint32_t pres, uint32_t mdiv) {
    cancel(moscEvent_);
    cancel(lockAEvent_);
    cancel(mckEvent_);
    mor_ = (0x40u << 8) | MOR_MOSCEN;
    pllar_ = (1u << 29) | ((mula & 0x7FF) << 16) | (2u << 14) | (0x3Fu << 8) | (diva & 0xFF);
    mckr_ = (css & 3) | ((pres & 7) << 2) | ((mdiv & 3) << 8);
    sr_ |= MOSCS | MCKRDY;
    if (pllaHz()) sr_ |= LOCKA;
    setStatus(0, false);
    clocksChanged();
}

void Pmc::applyBootLoaderPllb(uint32_t mulb, uint32_t divb) {
    cancel(lockBEvent_);
    pllbr_ = ((mulb & 0x7FF) << 16) | (0x3Fu << 8) | (divb & 0xFF);
    setStatus(LOCKB, pllbHz() != 0);
    clocksChanged();
}

uint32_t Pmc::mainClockHz() const { return (mor_ & MOR_MOSCEN) && (sr_ & MOSCS) ? crystalHz_ : 0; }

static uint32_t pllOutput(uint32_t main, uint32_t reg) {
    uint32_t div = reg & 0xFF, mul = (reg >> 16) & 0x7FF;
    if (div == 0 || mul == 0) return 0;  // PLL off
    return static_cast<uint32_t>(uint64_t(main) * (mul + 1) / div);
}

uint32_t Pmc::pllaHz() const { return pllOutput(mainClockHz(), pllar_); }
uint32_t Pmc::pllbHz() const { return pllOutput(mainClockHz(), pllbr_); }

uint32_t Pmc::sourceHz(uint32_t css) const {
    switch (css & 3) {
    case 0:
        return kSlowClockHz;
    case 1:
        return mainClockHz();
    case 2:
        return pllaHz();
    default:
        return pllbHz();
    }
}

uint32_t Pmc::processorHz(uint32_t mckr) const {
    uint32_t pres = (mckr >> 2) & 7;
    if (pres == 7) pres = 6;  // reserved
    return sourceHz(mckr) >> pres;
}

uint32_t Pmc::masterHz(uint32_t mckr) const {
    static const uint32_t divider[4] = {1, 2, 4, 1};  // 3: reserved
    return processorHz(mckr) / divider[(mckr >> 8) & 3];
}

uint32_t Pmc::processorClockHz() const { return processorHz(mckr_); }
uint32_t Pmc::masterClockHz() const { return masterHz(mckr_); }

void Pmc::setStatus(uint32_t bits, bool on) {
    if (on)
        sr_ |= bits;
    else
        sr_ &= ~bits;
    irq.set((status() & imr_ & INT_MASK) != 0);
}

void Pmc::clocksChanged() {
    for (auto& l : listeners_) l();
}

void Pmc::writePll(bool a, uint32_t value) {
    uint32_t& reg = a ? pllar_ : pllbr_;
    Clock::EventId& ev = a ? lockAEvent_ : lockBEvent_;
    uint32_t lock = a ? LOCKA : LOCKB;
    reg = value & (a ? PLLAR_MASK : PLLBR_MASK);
    cancel(ev);
    setStatus(lock, false);
    if ((reg & 0xFF) != 0 && ((reg >> 16) & 0x7FF) != 0) {
        uint32_t count = (reg >> 8) & 0x3F;  // slow-clock cycles until lock
        if (count == 0) {
            setStatus(lock, true);
        } else {
            ev = clock_.after(cyclesToTime(count, kSlowClockHz), [this, &ev, lock] {
                ev = 0;
                setStatus(lock, true);
            });
        }
    }
    clocksChanged();
}

uint32_t Pmc::readRegister(uint32_t offset) {
    switch (offset) {
    case SCSR:
        return scsr_;
    case PCSR:
        return pcsr_;
    case MOR:
        return mor_;
    case MCFR:
        // MAINF: main clock cycles in 16 slow-clock periods, once measured.
        if (!mainClockHz()) return 0;
        return MCFR_MAINRDY | static_cast<uint32_t>((uint64_t(crystalHz_) * 16 / kSlowClockHz) & 0xFFFF);
    case PLLAR:
        return pllar_;
    case PLLBR:
        return pllbr_;
    case MCKR:
        return mckr_;
    case IMR:
        return imr_;
    case SR:
        return status();
    case SCER:
    case SCDR:
    case PCER:
    case PCDR:
    case IER:
    case IDR:
        return 0;  // write-only
    default:
        if (offset >= PCK0 && offset < PCK0 + 0x20) return pck_[(offset - PCK0) / 4];
        return unknownRead(offset);
    }
}

void Pmc::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case SCER:
        scsr_ |= value & SC_MASK;
        setStatus(0, false);  // a programmable clock's PCKRDY
        return;
    case SCDR:
        scsr_ &= ~(value & SC_MASK);
        setStatus(0, false);
        return;
    case PCER:
    case PCDR: {
        uint32_t old = pcsr_;
        if (offset == PCER)
            pcsr_ |= value & PC_MASK;
        else
            pcsr_ &= ~(value & PC_MASK);
        if (pcsr_ != old) clocksChanged();
        return;
    }
    case MOR: {
        bool was = mor_ & MOR_MOSCEN;
        mor_ = value & MOR_MASK;
        bool on = mor_ & MOR_MOSCEN;
        if (on && !was) {
            cancel(moscEvent_);
            setStatus(MOSCS, false);
            uint32_t count = ((mor_ >> 8) & 0xFF) * 8;  // OSCOUNT x 8 slow-clock cycles
            if (count == 0) {
                setStatus(MOSCS, true);
            } else {
                moscEvent_ = clock_.after(cyclesToTime(count, kSlowClockHz), [this] {
                    moscEvent_ = 0;
                    setStatus(MOSCS, true);
                    clocksChanged();
                });
            }
        } else if (!on && was) {
            cancel(moscEvent_);
            setStatus(MOSCS, false);
        }
        clocksChanged();
        return;
    }
    case PLLAR:
        return writePll(true, value);
    case PLLBR:
        return writePll(false, value);
    case MCKR: {
        uint32_t oldHz = masterClockHz();
        if (((value >> 2) & 7) == 7) guestError(offset, value, true, "reserved PRES value");
        if (((value >> 8) & 3) == 3) guestError(offset, value, true, "reserved MDIV value");
        mckr_ = value & MCKR_MASK;
        uint32_t newHz = masterClockHz();
        // MCKRDY drops while the master clock switches: two cycles of the old
        // clock and two of the new one.
        cancel(mckEvent_);
        setStatus(MCKRDY, false);
        Time delay = cyclesToTime(2, oldHz ? oldHz : kSlowClockHz) + cyclesToTime(2, newHz ? newHz : kSlowClockHz);
        mckEvent_ = clock_.after(delay, [this] {
            mckEvent_ = 0;
            setStatus(MCKRDY, true);
        });
        clocksChanged();
        return;
    }
    case IER:
        imr_ |= value & INT_MASK;
        setStatus(0, false);
        return;
    case IDR:
        imr_ &= ~value;
        setStatus(0, false);
        return;
    case SCSR:
        return readOnlyWrite(offset, value, "PMC_SCSR");
    case PCSR:
        return readOnlyWrite(offset, value, "PMC_PCSR");
    case MCFR:
        return readOnlyWrite(offset, value, "CKGR_MCFR");
    case SR:
        return readOnlyWrite(offset, value, "PMC_SR");
    case IMR:
        return readOnlyWrite(offset, value, "PMC_IMR");
    default:
        if (offset >= PCK0 && offset < PCK0 + 0x20) {
            pck_[(offset - PCK0) / 4] = value & 0x1F;
            return;
        }
        return unknownWrite(offset, value);
    }
}

}  // namespace sim
