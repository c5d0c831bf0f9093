// Shutdown Controller (0xFFFFFD10): a keyed SHDW command powers the board
// down (reported to the board); mode and wake-up status.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/models/peripheral.h"
#include "sim/models/reset.h"

namespace sim {

class Shdwc : public Peripheral {
public:
    static constexpr uint32_t CR = 0x0, MR = 0x4, SR = 0x8;
    static constexpr uint32_t SIZE = 0x10;
    static constexpr uint32_t KEY = 0xA5, SHDW = 1u << 0;
    static constexpr uint32_t MR_RESET = 0x3;  // WKMODE0: any level change
    static constexpr uint32_t WAKEUP0 = 1u << 0, RTTWK = 1u << 16;

    struct Write {
        Time time;
        uint32_t value;
    };

    Shdwc(Bus& bus, Clock& clock, uint32_t base);

    std::function<void(const ShutdownRequest&)> onShutdown;

    // A wake-up event seen while running (for SHDW_SR).
    void wakeUp(bool fromRtt) { sr_ |= fromRtt ? RTTWK : WAKEUP0; }

    const std::vector<ShutdownRequest>& requests() const { return requests_; }
    const std::vector<Write>& rejectedWrites() const { return rejected_; }  // SHDW_CR without the key

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    Clock& clock_;
    uint32_t mr_ = MR_RESET, sr_ = 0;
    std::vector<ShutdownRequest> requests_;
    std::vector<Write> rejected_;
};

}  // namespace sim
