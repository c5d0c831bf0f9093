// Advanced Interrupt Controller (AT91SAM9263, 0xFFFFF000): 32 sources, eight
// priority levels with an in-service stack, FIQ on source 0, fast forcing,
// protect mode and the general mask of AIC_DCR.
//
// An IVR read pushes the current level onto the stack whatever it finds, the
// spurious vector included: the EOICR that the spurious handler writes then
// pops that entry and ends no interrupt that is still in service.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/models/peripheral.h"

namespace sim {

class Aic : public Peripheral {
public:
    // Register offsets.
    static constexpr uint32_t SMR = 0x000, SVR = 0x080, IVR = 0x100, FVR = 0x104, ISR = 0x108, IPR = 0x10C,
                              IMR = 0x110, CISR = 0x114, IECR = 0x120, IDCR = 0x124, ICCR = 0x128, ISCR = 0x12C,
                              EOICR = 0x130, SPU = 0x134, DCR = 0x138, FFER = 0x140, FFDR = 0x144, FFSR = 0x148;
    static constexpr uint32_t SIZE = 0x200;
    // AIC_SMR fields.
    static constexpr uint32_t SMR_PRIOR = 0x7, SMR_SRCTYPE_EDGE = 1u << 5, SMR_SRCTYPE_HIGH = 1u << 6;
    // AIC_DCR bits.
    static constexpr uint32_t DCR_PROT = 1u << 0, DCR_GMSK = 1u << 1;
    // AIC_CISR bits.
    static constexpr uint32_t CISR_NFIQ = 1u << 0, CISR_NIRQ = 1u << 1;
    // Sources driven from pins (FIQ, IRQ0, IRQ1): their SRCTYPE also picks the
    // active level or edge; the others are internal and active high.
    static constexpr uint32_t EXTERNAL_SOURCES = (1u << 0) | (1u << 30) | (1u << 31);

    Aic(Bus& bus, uint32_t base);

    // Source inputs from the peripherals (internal sources: true = interrupt
    // line asserted) or from the pins (external sources: the pin's level; they
    // start high, as pulled up).
    void setSourceLevel(unsigned source, bool level);
    bool sourceLevel(unsigned source) const { return (inputs_ >> source) & 1u; }

    // The processor's interrupt lines.
    bool nirq() const { return nirq_; }
    bool nfiq() const { return nfiq_; }
    std::function<void(bool)> onIrqChange;
    std::function<void(bool)> onFiqChange;

    // What the AIC holds, for tests.
    uint32_t pending() const;  // AIC_IPR
    uint32_t enabled() const { return imr_; }
    // Sources in service, oldest first (spurious entries left out).
    std::vector<unsigned> inService() const;
    // Entries on the stack, spurious ones included.
    unsigned stackDepth() const { return depth_; }
    // Priority of the interrupt in service, -1 when none.
    int currentLevel() const { return depth_ ? stack_[depth_ - 1].priority : -1; }
    uint64_t acknowledged() const { return acks_; }  // IVR reads that took an interrupt
    uint64_t spurious() const { return spurious_; }  // IVR reads that answered AIC_SPU

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    struct Entry {
        unsigned source;
        int priority;
        bool spurious;  // a spurious read's entry: the level that was current, kept
    };
    bool edgeTriggered(unsigned s) const { return smr_[s] & SMR_SRCTYPE_EDGE; }
    uint32_t edgeSources() const;
    int priority(unsigned s) const { return static_cast<int>(smr_[s] & SMR_PRIOR); }
    // The IRQ source the priority controller would serve now, -1 for none.
    int candidate() const;
    void push(unsigned source);
    void pushSpurious();
    void update();  // recomputes nIRQ and nFIQ

    std::array<uint32_t, 32> smr_{}, svr_{};
    uint32_t inputs_ = EXTERNAL_SOURCES;
    uint32_t edgeLatch_ = 0;
    uint32_t imr_ = 0, spu_ = 0, dcr_ = 0, ffsr_ = 0;
    std::array<Entry, 8> stack_{};
    unsigned depth_ = 0;
    int memorized_ = -1;  // protect mode: the interrupt an IVR read found (-2: spurious)
    bool nirq_ = false, nfiq_ = false;
    uint64_t acks_ = 0, spurious_ = 0;
};

}  // namespace sim
