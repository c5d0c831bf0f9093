#include "sim/models/spi.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {
constexpr uint32_t PDC_FLAGS = Spi::ENDRX | Spi::ENDTX | Spi::RXBUFF | Spi::TXBUFE;  // PDC idle: counters 0
constexpr uint32_t MR_MASK = 0xFF0F00B7;
constexpr uint32_t CSR_MASK = 0xFFFFFFFB;
constexpr uint32_t PDC_FIRST = 0x100, PDC_LAST = 0x124;
}  // namespace

Spi::Spi(Bus& bus, Clock& clock, uint32_t base, std::string name)
    : Peripheral(bus, base, std::move(name)), clock_(clock) {
    reset();
}

Spi::~Spi() {
    if (event_) clock_.cancel(event_);
}

void Spi::reset() {
    if (event_) clock_.cancel(event_);
    event_ = 0;
    mr_ = rdr_ = imr_ = 0;
    sr_ = PDC_FLAGS;
    csr_.fill(0);
    tdr_ = 0;
    tdrFull_ = shifting_ = false;
    nextStart_ = 0;
    updateIrq();
}

int Spi::chipSelect(uint32_t pcs) const {
    pcs &= 0xF;
    if (mr_ & MR_PCSDEC) return pcs == 0xF ? -1 : static_cast<int>(pcs);
    for (int n = 0; n < 4; ++n)
        if (!(pcs & (1u << n))) return n;
    return -1;
}

void Spi::startNext() {
    if (!(mr_ & MR_MSTR)) {
        guestError(TDR, tdr_, true, "transfer in slave mode (not modelled)");
        return;
    }
    shift_ = tdr_;
    tdrFull_ = false;
    sr_ |= TDRE;
    uint32_t pcs = (mr_ & MR_PS) ? (shift_ >> 16) & 0xF : (mr_ >> 16) & 0xF;
    shiftCs_ = chipSelect(pcs);
    unsigned index = (mr_ & MR_PCSDEC) ? std::min(static_cast<unsigned>(pcs) / 4, 3u)
                                       : static_cast<unsigned>(shiftCs_ < 0 ? 0 : shiftCs_);
    uint32_t csr = csr_[index];
    uint32_t bitsField = (csr >> 4) & 0xF;
    if (bitsField > 8) {
        guestError(CSR0 + 4 * index, csr, true, "reserved BITS value");
        bitsField = 0;
    }
    shiftBits_ = 8 + bitsField;
    uint32_t scbr = (csr >> 8) & 0xFF;
    if (scbr == 0) {
        guestError(CSR0 + 4 * index, csr, true, "transfer with SCBR 0 (forbidden)");
        scbr = 1;
    }
    uint32_t mck = masterClock ? masterClock() : 0;
    shiftStart_ = std::max(clock_.now(), nextStart_);
    Time duration = cyclesToTime(uint64_t(shiftBits_) * scbr, mck);
    Time end = duration > std::numeric_limits<Time>::max() - shiftStart_ ? std::numeric_limits<Time>::max()
                                                                        : shiftStart_ + duration;
    shifting_ = true;
    event_ = clock_.at(end, [this] {
        event_ = 0;
        finish();
    });
}

void Spi::finish() {
    uint32_t mask = (1u << shiftBits_) - 1;
    uint16_t mosi = static_cast<uint16_t>(shift_ & mask);
    uint16_t miso = 0;
    if (mr_ & MR_LLB)
        miso = mosi;
    else if (slave && shiftCs_ >= 0)
        miso = slave(shiftCs_, mosi, shiftBits_);
    miso = static_cast<uint16_t>(miso & mask);
    if (sr_ & RDRF) sr_ |= OVRES;
    uint32_t pcs = (mr_ & MR_PS) ? (shift_ >> 16) & 0xF : (mr_ >> 16) & 0xF;
    rdr_ = miso | (pcs << 16);
    sr_ |= RDRF;
    transfers_.push_back(Transfer{shiftStart_, clock_.now(), shiftCs_, mosi, miso, shiftBits_});
    shifting_ = false;
    unsigned index = shiftCs_ < 0 ? 0 : static_cast<unsigned>(shiftCs_) & 3u;
    uint32_t dlybct = csr_[index] >> 24;
    uint32_t mck = masterClock ? masterClock() : 0;
    nextStart_ = dlybct ? clock_.now() + cyclesToTime(32ull * dlybct, mck) : clock_.now();
    if (tdrFull_ && (sr_ & SPIENS))
        startNext();
    else if (!tdrFull_)
        sr_ |= TXEMPTY;
    updateIrq();
}

uint32_t Spi::readRegister(uint32_t offset) {
    switch (offset) {
    case MR:
        return mr_;
    case RDR: {
        uint32_t v = rdr_;
        if (clocked()) {
            sr_ &= ~RDRF;
            updateIrq();
        }
        return v;
    }
    case SR: {
        uint32_t v = sr_;
        if (clocked()) {
            sr_ &= ~(MODF | OVRES | NSSR);
            updateIrq();
        }
        return v;
    }
    case IMR:
        return imr_;
    case CR:
    case TDR:
    case IER:
    case IDR:
        return 0;  // write-only
    default:
        if (offset >= CSR0 && offset < CSR0 + 16) return csr_[(offset - CSR0) / 4];
        if (offset >= PDC_FIRST && offset <= PDC_LAST) {
            guestError(offset, 0, false, "the PDC is not modelled");
            return 0;
        }
        return unknownRead(offset);
    }
}

void Spi::writeRegister(uint32_t offset, uint32_t value) {
    bool known = offset == CR || offset == MR || offset == TDR || offset == IER || offset == IDR ||
                 (offset >= CSR0 && offset < CSR0 + 16);
    if (known && !clocked()) {
        ++ignoredWrites_;  // no peripheral clock, no function
        return;
    }
    switch (offset) {
    case CR:
        if (value & CR_SWRST) {
            reset();
            return;
        }
        if (value & CR_SPIDIS) {
            sr_ &= ~(SPIENS | TDRE);  // a transfer in progress still completes
        } else if (value & CR_SPIEN) {
            sr_ |= SPIENS;
            if (!tdrFull_) sr_ |= TDRE;
            if (!tdrFull_ && !shifting_) sr_ |= TXEMPTY;
            if (tdrFull_ && !shifting_) startNext();
        }
        updateIrq();
        return;
    case MR:
        mr_ = value & MR_MASK;
        return;
    case TDR:
        if (!(sr_ & SPIENS)) {
            ++ignoredWrites_;
            return;
        }
        tdr_ = value & 0x010FFFFF;
        tdrFull_ = true;
        sr_ &= ~(TDRE | TXEMPTY);
        if (!shifting_) startNext();
        updateIrq();
        return;
    case IER:
        imr_ |= value & 0x3FF;
        updateIrq();
        return;
    case IDR:
        imr_ &= ~value;
        updateIrq();
        return;
    case RDR:
        return readOnlyWrite(offset, value, "SPI_RDR");
    case SR:
        return readOnlyWrite(offset, value, "SPI_SR");
    case IMR:
        return readOnlyWrite(offset, value, "SPI_IMR");
    default:
        if (offset >= CSR0 && offset < CSR0 + 16) {
            csr_[(offset - CSR0) / 4] = value & CSR_MASK;
            return;
        }
        if (offset >= PDC_FIRST && offset <= PDC_LAST) return guestError(offset, value, true, "the PDC is not modelled");
        return unknownWrite(offset, value);
    }
}

}  // namespace sim
