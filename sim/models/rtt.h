// Real-time Timer (RTT0 0xFFFFFD20, RTT1 0xFFFFFD50): 32-bit counter of
// slow-clock / RTPRES periods with alarm and increment flags. The counter is
// computed from virtual time when read; an event is scheduled only for an
// enabled interrupt.
#pragma once
#include <cstdint>
#include <string>

#include "sim/models/peripheral.h"

namespace sim {

class Rtt : public Peripheral {
public:
    static constexpr uint32_t MR = 0x0, AR = 0x4, VR = 0x8, SR = 0xC;
    static constexpr uint32_t SIZE = 0x10;
    static constexpr uint32_t ALMIEN = 1u << 16, RTTINCIEN = 1u << 17, RTTRST = 1u << 18;
    static constexpr uint32_t ALMS = 1u << 0, RTTINC = 1u << 1;
    static constexpr uint32_t MR_RESET = 0x00008000, AR_RESET = 0xFFFFFFFF;

    Rtt(Bus& bus, Clock& clock, uint32_t base, std::string name);
    ~Rtt() override;

    uint32_t value();  // RTT_VR without a bus access
    // The prescaler in use (slow-clock periods per count); a new RTPRES takes
    // effect with RTTRST, which reloads the divider.
    uint32_t prescaler() const { return prescaler_; }

    IrqLine irq;  // (ALMS and ALMIEN) or (RTTINC and RTTINCIEN)

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    uint64_t count() const;
    Time timeOfCount(uint64_t n) const;
    void refresh();  // brings the flags up to now
    void schedule();
    void updateIrq() { irq.set(((mr_ & ALMIEN) && alms_) || ((mr_ & RTTINCIEN) && rttinc_)); }
    void restart();

    Clock& clock_;
    uint32_t mr_ = MR_RESET, ar_ = AR_RESET;
    uint32_t prescaler_ = 0x8000;
    Time base_ = 0;
    uint64_t lastCount_ = 0;
    bool alms_ = false, rttinc_ = false;
    Clock::EventId event_ = 0;
};

}  // namespace sim
