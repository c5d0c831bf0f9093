#include "sim/models/matrix.h"

namespace sim {

Matrix::Matrix(Bus& bus, uint32_t base) : Peripheral(bus, base, "MATRIX") {
    for (unsigned i = 0; i < 9; ++i) masks_[MCFG0 + 4 * i] = 0x7;         // ULBT
    for (unsigned i = 0; i < 8; ++i) masks_[SCFG0 + 4 * i] = 0x033F00FF;  // SLOT_CYCLE, DEFMSTR_TYPE, FIXED_DEFMSTR, ARBT
    for (unsigned i = 0; i < 8; ++i) {
        masks_[PRAS0 + 8 * i] = 0x33333333;  // M0PR..M7PR
        masks_[PRAS0 + 8 * i + 4] = 0x3;     // M8PR
    }
    masks_[MRCR] = 0x1FF;
    masks_[TCMR] = 0xFF;
    masks_[EBI0CSA] = EBI0_CS1A | EBI0_CS3A | EBI0_CS4A | EBI0_CS5A | EBI_DBPUC | EBI_VDDIOMSEL;
    masks_[EBI1CSA] = (1u << 1) | (1u << 3) | EBI_DBPUC | EBI_VDDIOMSEL;
    reset();
}

void Matrix::reset() {
    for (auto& [offset, mask] : masks_) {
        (void)mask;
        regs_[offset] = 0;
    }
    for (unsigned i = 0; i < 8; ++i) regs_[SCFG0 + 4 * i] = 0x10;  // SLOT_CYCLE 16
    regs_[EBI0CSA] = EBI_CSA_RESET;
    regs_[EBI1CSA] = EBI_CSA_RESET;
}

uint32_t Matrix::readRegister(uint32_t offset) {
    auto it = regs_.find(offset);
    if (it == regs_.end()) return unknownRead(offset);
    return it->second;
}

void Matrix::writeRegister(uint32_t offset, uint32_t value) {
    auto it = masks_.find(offset);
    if (it == masks_.end()) return unknownWrite(offset, value);
    regs_[offset] = value & it->second;
}

}  // namespace sim
