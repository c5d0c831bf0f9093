// Static Memory Controller (SMC0 0xFFFFE400, SMC1 0xFFFFEA00): SETUP, PULSE,
// CYCLE and MODE of chip selects 0..7. The timings are stored and read back;
// the memories behind them are modelled elsewhere.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "sim/models/peripheral.h"

namespace sim {

class Smc : public Peripheral {
public:
    // Per chip select n at 0x10 n.
    static constexpr uint32_t SETUP = 0x0, PULSE = 0x4, CYCLE = 0x8, MODE = 0xC, STRIDE = 0x10;
    static constexpr uint32_t SIZE = 0x200;
    static constexpr uint32_t SETUP_RESET = 0x01010101, PULSE_RESET = 0x01010101, CYCLE_RESET = 0x00030003,
                              MODE_RESET = 0x10002003;

    Smc(Bus& bus, uint32_t base, std::string name);

    uint32_t setup(unsigned cs) const { return regs_[cs][0]; }
    uint32_t pulse(unsigned cs) const { return regs_[cs][1]; }
    uint32_t cycle(unsigned cs) const { return regs_[cs][2]; }
    uint32_t mode(unsigned cs) const { return regs_[cs][3]; }

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    std::array<std::array<uint32_t, 4>, 8> regs_{};
};

}  // namespace sim
