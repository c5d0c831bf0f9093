// Periodic Interval Timer (0xFFFFFD30): 20-bit CPIV counting MCK/16 up to PIV,
// 12-bit PICNT of elapsed periods, PITS. Counts are computed from virtual time
// when read; an event is scheduled only for the next interrupt.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/models/peripheral.h"

namespace sim {

class Pit : public Peripheral {
public:
    static constexpr uint32_t MR = 0x0, SR = 0x4, PIVR = 0x8, PIIR = 0xC;
    static constexpr uint32_t SIZE = 0x10;
    static constexpr uint32_t PITEN = 1u << 24, PITIEN = 1u << 25, PITS = 1u << 0;
    static constexpr uint32_t MR_RESET = 0x000FFFFF;

    Pit(Bus& bus, Clock& clock, uint32_t base);
    ~Pit() override;

    // Set by the board: the master clock.
    std::function<uint32_t()> masterClock;
    // The PMC's clocks changed: if the master clock did, counting goes on at
    // the new rate from now.
    void clockChanged();

    uint32_t image() const;  // PIT_PIIR without a bus access

    IrqLine irq;  // PITS and PITIEN

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    uint64_t period() const { return uint64_t(mr_ & 0xFFFFF) + 1; }
    uint32_t mck() const { return masterClock ? masterClock() : 0; }
    uint64_t ticks() const;  // MCK/16 periods counted since base_ at rateHz_, plus baseTicks_
    uint32_t picnt(uint64_t wraps) const { return (carriedPicnt_ + uint32_t(wraps - wrapsCleared_)) & 0xFFF; }
    bool pits(uint64_t wraps) const { return carriedPits_ || wraps > wrapsCleared_; }
    void rebase();
    void schedule();
    void updateIrq();

    Clock& clock_;
    uint32_t mr_ = MR_RESET;
    Time base_ = 0;
    uint32_t rateHz_ = 0;  // the master clock the count runs at since base_
    uint64_t baseTicks_ = 0;
    uint64_t stopAt_ = 0;  // the count stops here (PITEN clear: at the end of the period)
    uint64_t wrapsCleared_ = 0;
    uint32_t carriedPicnt_ = 0;
    bool carriedPits_ = false;
    Clock::EventId event_ = 0;
};

}  // namespace sim
