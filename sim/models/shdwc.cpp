#include "sim/models/shdwc.h"

namespace sim {

Shdwc::Shdwc(Bus& bus, Clock& clock, uint32_t base) : Peripheral(bus, base, "SHDWC"), clock_(clock) { reset(); }

void Shdwc::reset() {
    mr_ = MR_RESET;
    sr_ = 0;
}

uint32_t Shdwc::readRegister(uint32_t offset) {
    switch (offset) {
    case CR:
        return 0;  // write-only
    case MR:
        return mr_;
    case SR: {
        uint32_t v = sr_;
        sr_ = 0;
        return v;
    }
    default:
        return unknownRead(offset);
    }
}

void Shdwc::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case CR:
        if ((value >> 24) != KEY) {
            rejected_.push_back(Write{clock_.now(), value});
            return;
        }
        if (value & SHDW) {
            ShutdownRequest r{clock_.now()};
            requests_.push_back(r);
            if (onShutdown) onShutdown(r);
        }
        return;
    case MR:
        mr_ = value & 0x000100F3;  // WKMODE0, CPTWK0, RTTWKEN
        return;
    case SR:
        return readOnlyWrite(offset, value, "SHDW_SR");
    default:
        return unknownWrite(offset, value);
    }
}

}  // namespace sim
