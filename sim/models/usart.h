// USART in asynchronous mode with its PDC channel (USART0 0xFFF8C000, USART1
// 0xFFF90000, USART2 0xFFF94000): control register actions, character format
// from US_MR, baud rate from US_BRGR and the master clock, receiver sampling
// the RXD pin at its own rate (start bit confirmed at half a bit, each bit
// sampled at its middle), break detection at both ends, framing, parity and
// overrun errors, the receiver time-out, the transmitter with its time guard
// and breaks on the TXD pin, and the PDC's receive and transmit channels
// with current and next counters, moving bytes through the bus.
//
// Pins: TXD is driven through the PIO's peripheral function, so it reaches
// the pin only while the PIO gives it to the USART. The RXD input, as on the
// chip, sees the pin whatever the PIO selects. Without its peripheral clock
// the USART ignores writes and neither receives nor sends.
//
// Two datasheet rules the DMX port depends on:
// - Receive break: "a framing error with data at 0x00" in which FRAME stays
//   low. The model receives a break as the character 0x00 (RHR 0, RXRDY, so
//   the PDC stores it when it has room; an overrun when RXRDY was still set)
//   and raises RXBRK; RXBRK rises again when the line is back high for 2/16 of
//   a bit.
// - Receiver time-out: the counter "is decremented at each bit period and
//   reloaded each time a new character is received". It is loaded at the
//   character's end (RXRDY, the middle of its first stop bit), never at a
//   start bit, so it runs on through the start and data bits of the next
//   character: TO bit periods after a character's end, TIMEOUT rises unless
//   another character has been received by then.
//
// Not modelled: synchronous mode, the modem and handshake lines (RTS, CTS,
// SCK), the RS485 mode's RTS output, ISO7816, IrDA, multidrop addressing,
// channel modes other than normal.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/models/peripheral.h"
#include "sim/models/pins.h"
#include "sim/models/pio.h"

namespace sim {

class Usart : public Peripheral {
public:
    static constexpr uint32_t CR = 0x00, MR = 0x04, IER = 0x08, IDR = 0x0C, IMR = 0x10, CSR = 0x14, RHR = 0x18,
                              THR = 0x1C, BRGR = 0x20, RTOR = 0x24, TTGR = 0x28;
    static constexpr uint32_t RPR = 0x100, RCR = 0x104, TPR = 0x108, TCR = 0x10C, RNPR = 0x110, RNCR = 0x114,
                              TNPR = 0x118, TNCR = 0x11C, PTCR = 0x120, PTSR = 0x124;
    static constexpr uint32_t SIZE = 0x4000;
    // US_CR
    static constexpr uint32_t RSTRX = 1u << 2, RSTTX = 1u << 3, RXEN = 1u << 4, RXDIS = 1u << 5, TXEN = 1u << 6,
                              TXDIS = 1u << 7, RSTSTA = 1u << 8, STTBRK = 1u << 9, STPBRK = 1u << 10,
                              STTTO = 1u << 11, RETTO = 1u << 15;
    // US_CSR / IER / IDR / IMR
    static constexpr uint32_t RXRDY = 1u << 0, TXRDY = 1u << 1, RXBRK = 1u << 2, ENDRX = 1u << 3, ENDTX = 1u << 4,
                              OVRE = 1u << 5, FRAME = 1u << 6, PARE = 1u << 7, TIMEOUT = 1u << 8,
                              TXEMPTY = 1u << 9, TXBUFE = 1u << 11, RXBUFF = 1u << 12;
    static constexpr uint32_t IRQ_MASK = 0x010F3FFF;
    // PERIPH_PTCR / PTSR
    static constexpr uint32_t RXTEN = 1u << 0, RXTDIS = 1u << 1, TXTEN = 1u << 8, TXTDIS = 1u << 9;

    Usart(Bus& bus, Clock& clock, uint32_t base, std::string name, Pins& pins, Pio& pio, unsigned txdBit,
          unsigned rxdBit, Pio::Function function);
    ~Usart() override;

    // Set by the board: the master clock and the USART's peripheral clock gate.
    std::function<uint32_t()> masterClock;
    std::function<bool()> clockEnabled;

    IrqLine irq;  // (CSR AND IMR) != 0

    // Bit period of the present settings; 0 while the baud rate clock is off.
    Time bitPeriod() const;

    // What the model saw.
    struct Counts {
        uint64_t received = 0;  // characters delivered to RHR
        uint64_t breaks = 0;    // break starts detected
        uint64_t framingErrors = 0, parityErrors = 0, overruns = 0;
        uint64_t pdcReceived = 0;  // bytes the PDC wrote to memory
        uint64_t sent = 0;         // characters shifted out
        uint64_t ignoredWrites = 0;  // without the peripheral clock, or THR while disabled
    };
    const Counts& counts() const { return counts_; }
    uint32_t status() const;  // US_CSR
    uint32_t imr() const { return imr_; }
    uint32_t mr() const { return mr_; }
    uint32_t brgr() const { return brgr_; }
    bool receiverEnabled() const { return rxEnabled_; }
    bool transmitterEnabled() const { return txEnabled_; }
    uint32_t rcr() const { return rcr_; }
    uint32_t rncr() const { return rncr_; }
    uint32_t ptsr() const { return ptsr_; }

    void reset() override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    enum class Rx : uint8_t { Idle, Start, Bits, BreakLow, BreakEnd };
    enum class Timeout : uint8_t { Off, WaitingCharacter, Counting };

    bool clocked() const { return !clockEnabled || clockEnabled(); }
    unsigned dataBits() const;
    bool hasParity() const;
    unsigned stopHalfBits() const;  // 2, 3 or 4
    bool rxLevelAt(Time t) const;
    void onRxd(bool level);
    void beginStart(Time t0);
    void confirmStart();
    void sampleCharacter();
    void checkBreakEnd();
    void deliver(uint16_t data);
    void cancelRx();
    void resetReceiver();
    void resetTransmitter();
    void restartTimeout(Time from);
    void pdcReceive();
    void pdcTransmit();
    void startShift();
    void txStep();
    void setTxd(bool level);
    void command(uint32_t value);
    void updateIrq() { irq.set((status() & imr_) != 0); }

    Clock& clock_;
    Pins& pins_;
    Pio& pio_;
    unsigned txdBit_, rxdBit_;
    Pio::Function function_;
    Pins::WatchId watch_ = 0;

    uint32_t mr_ = 0, imr_ = 0, brgr_ = 0, rtor_ = 0, ttgr_ = 0;
    uint32_t flags_ = 0;  // RXRDY RXBRK OVRE FRAME PARE TIMEOUT
    uint16_t rhr_ = 0;
    bool rxEnabled_ = false, txEnabled_ = false;

    // Receiver.
    Rx rx_ = Rx::Idle;
    Time charStart_ = 0, rxBit_ = 0;
    Clock::EventId rxEvent_ = 0;
    std::deque<std::pair<Time, bool>> history_;  // RXD changes since the oldest needed time
    bool baseLevel_ = true;                       // RXD before the first change kept
    Timeout timeout_ = Timeout::Off;
    Clock::EventId timeoutEvent_ = 0;

    // Transmitter.
    bool thrFull_ = false, shifting_ = false, breaking_ = false, breakPending_ = false;
    uint16_t thr_ = 0;
    std::vector<std::pair<Time, bool>> txPlan_;  // level changes of the character in the shift register
    size_t txIndex_ = 0;
    Clock::EventId txEvent_ = 0;
    bool txdLevel_ = true;

    // PDC.
    uint32_t rpr_ = 0, rcr_ = 0, rnpr_ = 0, rncr_ = 0, tpr_ = 0, tcr_ = 0, tnpr_ = 0, tncr_ = 0, ptsr_ = 0;
    bool endrx_ = true, endtx_ = true;

    Counts counts_;
};

}  // namespace sim
