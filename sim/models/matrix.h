// Bus matrix and chip configuration (0xFFFFEC00 to 0xFFFFEDFF): master and
// slave configuration, priorities, remap, TCM configuration and the EBI chip
// select assignments. Stored and read back.
#pragma once
#include <cstdint>
#include <map>

#include "sim/models/peripheral.h"

namespace sim {

class Matrix : public Peripheral {
public:
    static constexpr uint32_t MCFG0 = 0x000, SCFG0 = 0x040, PRAS0 = 0x080, MRCR = 0x100, TCMR = 0x114,
                              EBI0CSA = 0x120, EBI1CSA = 0x124;
    static constexpr uint32_t SIZE = 0x200;
    // EBI0CSA bits.
    static constexpr uint32_t EBI0_CS1A = 1u << 1, EBI0_CS3A = 1u << 3, EBI0_CS4A = 1u << 4, EBI0_CS5A = 1u << 5,
                              EBI_DBPUC = 1u << 8, EBI_VDDIOMSEL = 1u << 16;
    // Reset: memories at 3.3 V, every chip select on the static memory controller.
    static constexpr uint32_t EBI_CSA_RESET = EBI_VDDIOMSEL;

    Matrix(Bus& bus, uint32_t base);

    uint32_t ebi0csa() const { return regs_.at(EBI0CSA); }

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    std::map<uint32_t, uint32_t> regs_;  // offset -> value
    std::map<uint32_t, uint32_t> masks_;  // offset -> implemented bits
};

}  // namespace sim
