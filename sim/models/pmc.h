// Power Management Controller with the clock generator (0xFFFFFC00): system
// and peripheral clock gates, main oscillator, PLLA and PLLB with their lock
// time, master clock selection, status and interrupt.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/models/peripheral.h"

namespace sim {

class Pmc : public Peripheral {
public:
    static constexpr uint32_t SCER = 0x00, SCDR = 0x04, SCSR = 0x08, PCER = 0x10, PCDR = 0x14, PCSR = 0x18,
                              MOR = 0x20, MCFR = 0x24, PLLAR = 0x28, PLLBR = 0x2C, MCKR = 0x30, PCK0 = 0x40,
                              IER = 0x60, IDR = 0x64, SR = 0x68, IMR = 0x6C;
    static constexpr uint32_t SIZE = 0x100;
    // PMC_SR / IER / IDR / IMR bits.
    static constexpr uint32_t MOSCS = 1u << 0, LOCKA = 1u << 1, LOCKB = 1u << 2, MCKRDY = 1u << 3;
    static constexpr uint32_t PCKRDY_MASK = 0xF00;
    static constexpr uint32_t MOR_MOSCEN = 1u << 0;
    static constexpr uint32_t MCFR_MAINRDY = 1u << 16;

    Pmc(Bus& bus, Clock& clock, uint32_t base, uint32_t crystalHz);
    ~Pmc() override;

    // The clock generator as the boot loader leaves it: oscillator on and
    // stable, PLLA = crystal / diva * (mula + 1) locked, MCKR set, MCKRDY.
    void applyBootLoaderState(uint32_t mula, uint32_t diva, uint32_t css, uint32_t pres, uint32_t mdiv);
    // PLLB = crystal / divb * (mulb + 1), locked, as a boot loader that runs
    // the master clock from it leaves it.
    void applyBootLoaderPllb(uint32_t mulb, uint32_t divb);

    // Clocks for the other models.
    uint32_t crystalHz() const { return crystalHz_; }
    uint32_t mainClockHz() const;  // 0 while the oscillator is off
    uint32_t pllaHz() const;
    uint32_t pllbHz() const;
    uint32_t processorClockHz() const;
    uint32_t masterClockHz() const;
    // Peripheral clock of the peripheral id (2..31); the system controller (1)
    // is always clocked.
    bool peripheralClockOn(unsigned id) const { return id < 2 || ((pcsr_ >> id) & 1u); }
    uint32_t systemClocks() const { return scsr_; }

    // Called after any change of a clock (gates, oscillator, PLLs, MCKR).
    void addClockListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

    IrqLine irq;  // (SR AND IMR) != 0, onto the system controller's line

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    uint32_t sourceHz(uint32_t css) const;
    uint32_t processorHz(uint32_t mckr) const;
    uint32_t masterHz(uint32_t mckr) const;
    void setStatus(uint32_t bits, bool on);
    // PMC_SR: PCKRDYx follows the programmable clock's enable.
    uint32_t status() const { return (sr_ & ~PCKRDY_MASK) | (scsr_ & PCKRDY_MASK); }
    void clocksChanged();
    void cancel(Clock::EventId& id);
    void writePll(bool a, uint32_t value);

    Clock& clock_;
    uint32_t crystalHz_;
    uint32_t scsr_ = 0, pcsr_ = 0, mor_ = 0, pllar_ = 0, pllbr_ = 0, mckr_ = 0, pck_[8] = {}, imr_ = 0, sr_ = 0;
    Clock::EventId moscEvent_ = 0, lockAEvent_ = 0, lockBEvent_ = 0, mckEvent_ = 0;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace sim
