// Debug Unit (0xFFFFEE00): the console UART. Characters written to THR go to
// the board's console at once (the transmitter is always ready while
// enabled); tests feed the receiver with receive(). Chip identification in
// CIDR/EXID. The PDC and the line timing are not modelled.
#pragma once
#include <cstdint>
#include <string>

#include "sim/console.h"
#include "sim/models/peripheral.h"

namespace sim {

class Dbgu : public Peripheral {
public:
    static constexpr uint32_t CR = 0x00, MR = 0x04, IER = 0x08, IDR = 0x0C, IMR = 0x10, SR = 0x14, RHR = 0x18,
                              THR = 0x1C, BRGR = 0x20, CIDR = 0x40, EXID = 0x44, FNR = 0x48;
    static constexpr uint32_t SIZE = 0x200;
    // DBGU_CR
    static constexpr uint32_t RSTRX = 1u << 2, RSTTX = 1u << 3, RXEN = 1u << 4, RXDIS = 1u << 5, TXEN = 1u << 6,
                              TXDIS = 1u << 7, RSTSTA = 1u << 8;
    // DBGU_SR
    static constexpr uint32_t RXRDY = 1u << 0, TXRDY = 1u << 1, ENDRX = 1u << 3, ENDTX = 1u << 4, OVRE = 1u << 5,
                              FRAME = 1u << 6, PARE = 1u << 7, TXEMPTY = 1u << 9, TXBUFE = 1u << 11,
                              RXBUFF = 1u << 12;
    static constexpr uint32_t CHIP_ID = 0x019607A0, CHIP_ID_EXT = 0;

    Dbgu(Bus& bus, uint32_t base, Console& console);

    // A character arrives on DRXD.
    void receive(uint8_t c);
    // Everything the transmitter sent.
    const std::string& sent() const { return sent_; }
    bool transmitterEnabled() const { return txEnabled_; }
    bool receiverEnabled() const { return rxEnabled_; }
    uint64_t droppedCharacters() const { return dropped_; }  // arrived while the receiver was off

    IrqLine irq;  // (SR AND IMR) != 0, onto the system controller's line

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    uint32_t status() const;
    void transmit(uint8_t c);
    void updateIrq() { irq.set((status() & imr_) != 0); }

    Console& console_;
    uint32_t mr_ = 0, imr_ = 0, brgr_ = 0, fnr_ = 0;
    bool rxEnabled_ = false, txEnabled_ = false;
    bool rxrdy_ = false, ovre_ = false, frame_ = false, pare_ = false;
    uint8_t rhr_ = 0;
    bool thrFull_ = false;
    uint8_t thr_ = 0;
    std::string sent_;
    uint64_t dropped_ = 0;
};

}  // namespace sim
