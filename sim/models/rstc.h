// Reset Controller (0xFFFFFD00): keyed reset commands, reset status and mode.
// Commands are reported to the board; the model does not restart anything.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/models/peripheral.h"
#include "sim/models/reset.h"

namespace sim {

class Rstc : public Peripheral {
public:
    static constexpr uint32_t CR = 0x0, SR = 0x4, MR = 0x8;
    static constexpr uint32_t SIZE = 0x10;
    static constexpr uint32_t KEY = 0xA5;
    // RSTC_CR
    static constexpr uint32_t PROCRST = 1u << 0, ICERST = 1u << 1, PERRST = 1u << 2, EXTRST = 1u << 3;
    // RSTC_SR
    static constexpr uint32_t URSTS = 1u << 0, NRSTL = 1u << 16, SRCMP = 1u << 17;
    // RSTC_MR
    static constexpr uint32_t URSTEN = 1u << 0, URSTIEN = 1u << 4;
    // RSTTYP (SR bits 10..8)
    static constexpr uint32_t GENERAL_RESET = 0, WAKEUP_RESET = 1, WATCHDOG_RESET = 2, SOFTWARE_RESET = 3,
                              USER_RESET = 4;

    struct Write {
        Time time;
        uint32_t offset;
        uint32_t value;
    };

    Rstc(Bus& bus, Clock& clock, uint32_t base);
    ~Rstc() override;

    // Reset requests go here (the board records them and tells its callback).
    std::function<void(const ResetRequest&)> onReset;

    // The last reset's type, as RSTTYP reports it (the board sets it at start).
    void setResetType(uint32_t type) { resetType_ = type & 7; }
    // The watchdog's fault (through the board): a watchdog reset.
    void watchdogFault(bool processorOnly);
    // The NRST pin pulled low from outside (a reset button), then released.
    void userReset();

    // What the model saw.
    const std::vector<Write>& keyedWrites() const { return keyed_; }
    const std::vector<Write>& rejectedWrites() const { return rejected_; }  // without the 0xA5 key
    const std::vector<ResetRequest>& requests() const { return requests_; }
    bool nrstLow() const { return nrstLow_; }

    IrqLine irq;  // URSTS AND URSTIEN

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    void request(ResetCause cause, bool processor, bool peripheral, bool external);
    void assertNrst();
    void updateIrq() { irq.set((ursts_) && (mr_ & URSTIEN)); }

    Clock& clock_;
    uint32_t mr_ = 0;
    uint32_t resetType_ = GENERAL_RESET;
    bool ursts_ = false, nrstLow_ = false;
    Clock::EventId nrstEvent_ = 0;
    std::vector<Write> keyed_, rejected_;
    std::vector<ResetRequest> requests_;
};

}  // namespace sim
