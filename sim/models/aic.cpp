#include "sim/models/aic.h"

namespace sim {

namespace {
constexpr int kMemorizedSpurious = -2;  // protect mode: the last IVR read answered AIC_SPU
}  // namespace

Aic::Aic(Bus& bus, uint32_t base) : Peripheral(bus, base, "AIC") { reset(); }

void Aic::reset() {
    smr_.fill(0);
    svr_.fill(0);
    edgeLatch_ = 0;
    imr_ = spu_ = dcr_ = ffsr_ = 0;
    depth_ = 0;
    memorized_ = -1;
    // The source inputs are wires from the peripherals and pins: a reset of the
    // AIC leaves them as they are.
    update();
}

uint32_t Aic::edgeSources() const {
    uint32_t m = 0;
    for (unsigned s = 0; s < 32; ++s)
        if (edgeTriggered(s)) m |= 1u << s;
    return m;
}

uint32_t Aic::pending() const {
    uint32_t p = 0;
    for (unsigned s = 0; s < 32; ++s) {
        uint32_t bit = 1u << s;
        if (edgeTriggered(s)) {
            p |= edgeLatch_ & bit;
        } else {
            bool level = inputs_ & bit;
            bool active = (EXTERNAL_SOURCES & bit) ? ((smr_[s] & SMR_SRCTYPE_HIGH) ? level : !level) : level;
            if (active) p |= bit;
        }
    }
    return p;
}

void Aic::setSourceLevel(unsigned source, bool level) {
    if (source >= 32) return;
    uint32_t bit = 1u << source;
    bool old = inputs_ & bit;
    if (old == level) return;
    if (level)
        inputs_ |= bit;
    else
        inputs_ &= ~bit;
    if (edgeTriggered(source)) {
        bool risingActive = !(EXTERNAL_SOURCES & bit) || (smr_[source] & SMR_SRCTYPE_HIGH);
        if (level == risingActive) edgeLatch_ |= bit;  // the active edge
    }
    update();
}

int Aic::candidate() const {
    uint32_t ready = pending() & imr_ & ~ffsr_ & ~1u;
    int current = currentLevel();
    int best = -1, bestPriority = -1;
    for (unsigned s = 1; s < 32; ++s) {
        if (!(ready & (1u << s))) continue;
        int p = priority(s);
        if (p > current && p > bestPriority) {  // ties: the lowest number, found first
            best = static_cast<int>(s);
            bestPriority = p;
        }
    }
    return best;
}

void Aic::push(unsigned source) {
    if (depth_ < stack_.size()) stack_[depth_++] = Entry{source, priority(source), false};
    if (edgeTriggered(source)) edgeLatch_ &= ~(1u << source);
    ++acks_;
}

// The current level is pushed again: the interrupt in service (if any) stays
// current, and AIC_ISR keeps its number.
void Aic::pushSpurious() {
    const Entry top = depth_ ? stack_[depth_ - 1] : Entry{0, -1, false};
    if (depth_ < stack_.size()) stack_[depth_++] = Entry{top.source, top.priority, true};
}

std::vector<unsigned> Aic::inService() const {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < depth_; ++i)
        if (!stack_[i].spurious) out.push_back(stack_[i].source);
    return out;
}

void Aic::update() {
    bool masked = dcr_ & DCR_GMSK;
    bool irq = !masked && candidate() >= 0;
    bool fiq = !masked && (pending() & imr_ & (ffsr_ | 1u)) != 0;
    if (irq != nirq_) {
        nirq_ = irq;
        if (onIrqChange) onIrqChange(irq);
    }
    if (fiq != nfiq_) {
        nfiq_ = fiq;
        if (onFiqChange) onFiqChange(fiq);
    }
}

uint32_t Aic::readRegister(uint32_t offset) {
    if (offset < SVR) return smr_[offset / 4];
    if (offset < IVR) return svr_[(offset - SVR) / 4];
    switch (offset) {
    case IVR: {
        int c = candidate();
        if (c < 0) {
            ++spurious_;
            if (dcr_ & DCR_PROT)
                memorized_ = kMemorizedSpurious;  // stacked when IVR is written
            else
                pushSpurious();
            return spu_;
        }
        if (dcr_ & DCR_PROT) {
            memorized_ = c;  // stacked only when IVR is written
        } else {
            push(static_cast<unsigned>(c));
            update();
        }
        return svr_[c];
    }
    case FVR:
        if (pending() & imr_ & (ffsr_ | 1u)) {
            if (edgeTriggered(0)) {
                edgeLatch_ &= ~1u;
                update();
            }
            return svr_[0];
        }
        return spu_;
    case ISR:
        return depth_ ? stack_[depth_ - 1].source : 0;
    case IPR:
        return pending();
    case IMR:
        return imr_;
    case CISR:
        return (nfiq_ ? CISR_NFIQ : 0) | (nirq_ ? CISR_NIRQ : 0);
    case IECR:
    case IDCR:
    case ICCR:
    case ISCR:
    case EOICR:
    case FFER:
    case FFDR:
        return 0;  // write-only
    case SPU:
        return spu_;
    case DCR:
        return dcr_;
    case FFSR:
        return ffsr_;
    default:
        return unknownRead(offset);
    }
}

void Aic::writeRegister(uint32_t offset, uint32_t value) {
    if (offset < SVR) {
        unsigned s = offset / 4;
        smr_[s] = value & (SMR_PRIOR | SMR_SRCTYPE_EDGE | SMR_SRCTYPE_HIGH);
        if (!edgeTriggered(s)) edgeLatch_ &= ~(1u << s);
        update();
        return;
    }
    if (offset < IVR) {
        svr_[(offset - SVR) / 4] = value;
        return;
    }
    switch (offset) {
    case IVR:
        // Protect mode: the write stacks the interrupt the last IVR read found.
        // Normal mode: no effect.
        if ((dcr_ & DCR_PROT) && memorized_ == kMemorizedSpurious) {
            pushSpurious();
            memorized_ = -1;
        } else if ((dcr_ & DCR_PROT) && memorized_ >= 0) {
            push(static_cast<unsigned>(memorized_));
            memorized_ = -1;
            update();
        }
        return;
    case FVR:
        return readOnlyWrite(offset, value, "AIC_FVR");
    case ISR:
        return readOnlyWrite(offset, value, "AIC_ISR");
    case IPR:
        return readOnlyWrite(offset, value, "AIC_IPR");
    case IMR:
        return readOnlyWrite(offset, value, "AIC_IMR");
    case CISR:
        return readOnlyWrite(offset, value, "AIC_CISR");
    case FFSR:
        return readOnlyWrite(offset, value, "AIC_FFSR");
    case IECR:
        imr_ |= value;
        break;
    case IDCR:
        imr_ &= ~value;
        break;
    case ICCR:  // edge-triggered sources only
        edgeLatch_ &= ~(value & edgeSources());
        break;
    case ISCR:
        edgeLatch_ |= value & edgeSources();
        break;
    case EOICR:
        if (depth_) --depth_;
        break;
    case SPU:
        spu_ = value;
        return;
    case DCR:
        dcr_ = value & (DCR_PROT | DCR_GMSK);
        break;
    case FFER:
        ffsr_ |= value & ~1u;
        break;
    case FFDR:
        ffsr_ &= ~value;
        break;
    default:
        return unknownWrite(offset, value);
    }
    update();
}

}  // namespace sim
