#include "sim/models/smc.h"

namespace sim {

namespace {
// Implemented bits of SETUP, PULSE, CYCLE and MODE (reserved bits read 0).
constexpr uint32_t MASKS[4] = {0x3F3F3F3F, 0x7F7F7F7F, 0x01FF01FF, 0x311F3133};
}  // namespace

Smc::Smc(Bus& bus, uint32_t base, std::string name) : Peripheral(bus, base, std::move(name)) { reset(); }

void Smc::reset() {
    for (auto& cs : regs_) cs = {SETUP_RESET, PULSE_RESET, CYCLE_RESET, MODE_RESET};
}

uint32_t Smc::readRegister(uint32_t offset) {
    if (offset < 8 * STRIDE) return regs_[offset / STRIDE][(offset % STRIDE) / 4];
    return unknownRead(offset);
}

void Smc::writeRegister(uint32_t offset, uint32_t value) {
    if (offset >= 8 * STRIDE) return unknownWrite(offset, value);
    unsigned reg = (offset % STRIDE) / 4;
    regs_[offset / STRIDE][reg] = value & MASKS[reg];
}

}  // namespace sim
