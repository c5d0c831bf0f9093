// Serial Peripheral Interface in master mode (SPI0 0xFFFA4000, SPI1
// 0xFFFA8000): enable/disable/software reset, fixed or variable peripheral
// select, double-buffered transmit, transfer timing from the chip select's
// CSR (bits x SCBR master clocks, DLYBCT between transfers), a pluggable slave
// and its answer in RDR, overrun, interrupt. The PDC is not modelled.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/models/peripheral.h"

namespace sim {

class Spi : public Peripheral {
public:
    static constexpr uint32_t CR = 0x00, MR = 0x04, RDR = 0x08, TDR = 0x0C, SR = 0x10, IER = 0x14, IDR = 0x18,
                              IMR = 0x1C, CSR0 = 0x30;
    static constexpr uint32_t SIZE = 0x4000;
    // SPI_CR
    static constexpr uint32_t CR_SPIEN = 1u << 0, CR_SPIDIS = 1u << 1, CR_SWRST = 1u << 7, CR_LASTXFER = 1u << 24;
    // SPI_MR
    static constexpr uint32_t MR_MSTR = 1u << 0, MR_PS = 1u << 1, MR_PCSDEC = 1u << 2, MR_MODFDIS = 1u << 4,
                              MR_LLB = 1u << 7;
    // SPI_SR
    static constexpr uint32_t RDRF = 1u << 0, TDRE = 1u << 1, MODF = 1u << 2, OVRES = 1u << 3, ENDRX = 1u << 4,
                              ENDTX = 1u << 5, RXBUFF = 1u << 6, TXBUFE = 1u << 7, NSSR = 1u << 8,
                              TXEMPTY = 1u << 9, SPIENS = 1u << 16;

    // The slave's answer to a transfer: chip select (0..3, or -1 when no chip
    // select is asserted), the word the master sent and its width in bits.
    using Slave = std::function<uint16_t(int cs, uint16_t mosi, unsigned bits)>;

    struct Transfer {
        Time start, end;
        int cs;
        uint16_t mosi, miso;
        unsigned bits;
    };

    Spi(Bus& bus, Clock& clock, uint32_t base, std::string name);
    ~Spi() override;

    // Set by the board: the master clock and the SPI's peripheral clock gate.
    std::function<uint32_t()> masterClock;
    std::function<bool()> clockEnabled;

    // The device(s) on the bus; unset: every transfer reads 0.
    Slave slave;

    IrqLine irq;

    // What the model saw.
    const std::vector<Transfer>& transfers() const { return transfers_; }
    uint64_t ignoredWrites() const { return ignoredWrites_; }  // without the peripheral clock, or TDR while disabled
    bool enabled() const { return sr_ & SPIENS; }
    uint32_t status() const { return sr_; }  // SPI_SR without the read's clearing

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    bool clocked() const { return !clockEnabled || clockEnabled(); }
    int chipSelect(uint32_t pcs) const;
    void startNext();
    void finish();
    void updateIrq() { irq.set((sr_ & imr_ & 0x3FF) != 0); }

    Clock& clock_;
    uint32_t mr_ = 0, rdr_ = 0, sr_ = 0, imr_ = 0;
    std::array<uint32_t, 4> csr_{};
    uint32_t tdr_ = 0;
    bool tdrFull_ = false;
    bool shifting_ = false;
    uint32_t shift_ = 0;  // the word being sent (TDR layout)
    int shiftCs_ = -1;
    unsigned shiftBits_ = 8;
    Time shiftStart_ = 0;
    Time nextStart_ = 0;  // earliest start of the next transfer (DLYBCT)
    Clock::EventId event_ = 0;
    std::vector<Transfer> transfers_;
    uint64_t ignoredWrites_ = 0;
};

}  // namespace sim
