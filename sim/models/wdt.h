// Watchdog Timer (0xFFFFFD40): 12-bit down counter on slow clock / 128,
// keyed restart, write-once mode register, underflow and window errors,
// reset through the reset controller, interrupt. It runs from reset with
// WDV 0xFFF (16 s).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/models/peripheral.h"

namespace sim {

class Wdt : public Peripheral {
public:
    static constexpr uint32_t CR = 0x0, MR = 0x4, SR = 0x8;
    static constexpr uint32_t SIZE = 0x10;
    static constexpr uint32_t KEY = 0xA5, WDRSTT = 1u << 0;
    static constexpr uint32_t WDFIEN = 1u << 12, WDRSTEN = 1u << 13, WDRPROC = 1u << 14, WDDIS = 1u << 15;
    static constexpr uint32_t WDUNF = 1u << 0, WDERR = 1u << 1;
    static constexpr uint32_t MR_RESET = 0x3FFF2FFF;
    static constexpr uint32_t COUNTER_HZ = kSlowClockHz / 128;

    struct Write {
        Time time;
        uint32_t offset;
        uint32_t value;
    };

    Wdt(Bus& bus, Clock& clock, uint32_t base);
    ~Wdt() override;

    // The watchdog's fault with WDRSTEN set: the reset controller resets the
    // processor alone (WDRPROC) or processor and peripherals.
    std::function<void(bool processorOnly)> onReset;

    uint32_t counter() const;  // the counter's present value
    bool running() const { return !(mr_ & WDDIS); }
    uint64_t underflows() const { return underflows_; }
    const std::vector<Write>& ignoredWrites() const { return ignored_; }  // second MR writes, unkeyed CR

    IrqLine irq;  // (WDUNF or WDERR) with WDFIEN

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    uint32_t wdv() const { return mr_ & 0xFFF; }
    uint32_t wdd() const { return (mr_ >> 16) & 0xFFF; }
    void restart();
    void schedule();
    void fault(uint32_t bit);
    void updateIrq() { irq.set((mr_ & WDFIEN) && (sr_ & (WDUNF | WDERR))); }

    Clock& clock_;
    uint32_t mr_ = MR_RESET, sr_ = 0;
    bool mrWritten_ = false;
    Time loaded_ = 0;  // when the counter was last loaded with WDV
    Clock::EventId event_ = 0;
    uint64_t underflows_ = 0;
    std::vector<Write> ignored_;
};

}  // namespace sim
