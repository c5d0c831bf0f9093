// Parallel I/O controller (one of PIOA..PIOE, 0xFFFFF200 + 0x200 n): pin
// ownership (PIO or peripheral A/B), output driver with multi-drive (open
// drain), pull-ups, synchronous output writes, input sampling gated by the
// port's peripheral clock, the input glitch filter (PIO_IFSR), and change
// detection (PIO_ISR) with its interrupt.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/clock.h"
#include "sim/models/peripheral.h"
#include "sim/models/pins.h"

namespace sim {

class Pio : public Peripheral {
public:
    static constexpr uint32_t PER = 0x00, PDR = 0x04, PSR = 0x08, OER = 0x10, ODR = 0x14, OSR = 0x18, IFER = 0x20,
                              IFDR = 0x24, IFSR = 0x28, SODR = 0x30, CODR = 0x34, ODSR = 0x38, PDSR = 0x3C,
                              IER = 0x40, IDR = 0x44, IMR = 0x48, ISR = 0x4C, MDER = 0x50, MDDR = 0x54, MDSR = 0x58,
                              PUDR = 0x60, PUER = 0x64, PUSR = 0x68, ASR = 0x70, BSR = 0x74, ABSR = 0x78,
                              OWER = 0xA0, OWDR = 0xA4, OWSR = 0xA8;
    static constexpr uint32_t SIZE = 0x200;

    enum class Function : uint8_t { A = 0, B = 1 };

    // port: 0 for PIOA .. 4 for PIOE. The port attaches itself to the pins.
    Pio(Bus& bus, uint32_t base, unsigned port, Pins& pins);
    ~Pio() override;

    unsigned port() const { return port_; }
    Pin pinOf(unsigned bit) const { return Pin{static_cast<uint8_t>(port_), static_cast<uint8_t>(bit)}; }

    // --- the pin as everyone sees it ---
    bool level(unsigned bit) const { return pins_.level(pinOf(bit)); }
    // What this port drives on the pin (its output driver, or the peripheral
    // that owns the pin), nullopt when it does not drive it. Multi-drive pins
    // are only ever driven low.
    std::optional<bool> driven(unsigned bit) const;
    bool pullUpEnabled(unsigned bit) const { return !((pusr_ >> bit) & 1u); }
    // driven() for all 32 pins: the pins driven low and those driven high.
    void drives(uint32_t* low, uint32_t* high) const;
    uint32_t pullUps() const { return ~pusr_; }

    // --- for peripheral models ---
    // Whether the pin is given to the peripheral function (PSR clear and ABSR
    // selecting it).
    bool selected(unsigned bit, Function f) const;
    // The peripheral's output on the pin; it reaches the pin only while the
    // pin is given to that function.
    void peripheralDrive(unsigned bit, Function f, bool level);
    void peripheralRelease(unsigned bit, Function f);

    // --- parties outside the chip (shorthand for Pins::drive / release) ---
    void drive(unsigned bit, bool level) { pins_.drive(pinOf(bit), level); }
    void release(unsigned bit) { pins_.release(pinOf(bit)); }

    // --- clock gating ---
    // Whether the port's peripheral clock runs (set by the board from the PMC;
    // unset: always). While it is off PDSR keeps its last sample and no change
    // is detected.
    std::function<bool()> clockEnabled;
    // The PMC's clocks changed: samples the pins again when the clock runs, so
    // changes made while it was off are detected now.
    void clockChanged();

    // The input glitch filter's time base, set by the board: with IFSR set for
    // a pin, a level must hold for half a master-clock period to be taken, so
    // a pulse shorter than that is never seen and one of a period or more is.
    // Unset (or a master clock of 0): the filter passes every change.
    Clock* clock = nullptr;
    std::function<uint32_t()> masterClock;

    // The port's interrupt output: (ISR AND IMR) != 0.
    IrqLine irq;

    // Register state, for tests and reports.
    uint32_t psr() const { return psr_; }
    uint32_t osr() const { return osr_; }
    uint32_t odsr() const { return odsr_; }
    uint32_t pdsr() const { return pdsr_; }
    uint32_t imr() const { return imr_; }
    uint32_t isrPending() const { return isr_; }  // without the read's clearing
    uint32_t mdsr() const { return mdsr_; }
    uint32_t pusr() const { return pusr_; }
    uint32_t absr() const { return absr_; }

    void reset() override;

    // Called by Pins when the pin's level changed.
    void inputChanged(unsigned bit, bool level);

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    bool clocked() const { return !clockEnabled || clockEnabled(); }
    void sample();  // takes PDSR from the pins, detecting changes
    void take(unsigned bit, bool level);  // a change past the filter
    void cancelFilters();
    void updateIrq() { irq.set((isr_ & imr_) != 0); }

    unsigned port_;
    Pins& pins_;
    uint32_t psr_ = 0, osr_ = 0, ifsr_ = 0, odsr_ = 0, pdsr_ = 0, imr_ = 0, isr_ = 0, mdsr_ = 0, pusr_ = 0,
             absr_ = 0, owsr_ = 0;
    uint32_t periphEnable_[2] = {0, 0}, periphLevel_[2] = {0, 0};
    std::array<Clock::EventId, 32> filterEvent_{};  // a filtered change waiting to be taken
};

}  // namespace sim
