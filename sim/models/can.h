// CAN controller (0xFFFAC000, peripheral id 12): 16 mailboxes (disabled,
// receive, receive with overwrite, transmit, consumer, producer), transfer and
// abort commands, acceptance filtering to the lowest-numbered mailbox ready to
// take a frame, transmit order by priority then mailbox number, bit timing
// from CAN_BR and the master clock, bus synchronisation (WAKEUP after 11
// recessive bits), low-power mode (SLEEP), and fault confinement with the
// error counters and ERRA/WARN/ERRP/BOFF; a controller that went bus off
// becomes error active again after it has seen 128 occurrences of 11
// consecutive recessive bits on the bus.
//
// The user interface takes register writes whatever the PMC says; the
// protocol engine runs only while the peripheral clock is on.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/can_bus.h"
#include "sim/models/peripheral.h"

namespace sim {

class Can : public Peripheral, public CanParticipant {
public:
    static constexpr uint32_t MR = 0x00, IER = 0x04, IDR = 0x08, IMR = 0x0C, SR = 0x10, BR = 0x14, TIM = 0x18,
                              TIMESTP = 0x1C, ECR = 0x20, TCR = 0x24, ACR = 0x28;
    static constexpr uint32_t MB0 = 0x200, MB_STRIDE = 0x20;
    static constexpr uint32_t MMR = 0x00, MAM = 0x04, MID = 0x08, MFID = 0x0C, MSR = 0x10, MDL = 0x14, MDH = 0x18,
                              MCR = 0x1C;
    static constexpr uint32_t SIZE = 0x4000;
    static constexpr unsigned MAILBOXES = 16;

    static constexpr uint32_t MR_CANEN = 1u << 0, MR_LPM = 1u << 1, MR_ABM = 1u << 2, MR_TEOF = 1u << 4;
    static constexpr uint32_t ERRA = 1u << 16, WARN = 1u << 17, ERRP = 1u << 18, BOFF = 1u << 19, SLEEP = 1u << 20,
                              WAKEUP = 1u << 21, TOVF = 1u << 22, TSTP = 1u << 23, CERR = 1u << 24, SERR = 1u << 25,
                              AERR = 1u << 26, FERR = 1u << 27, BERR = 1u << 28, RBSY = 1u << 29, TBSY = 1u << 30;
    static constexpr uint32_t MIDE = 1u << 29;
    static constexpr uint32_t MSR_MRTR = 1u << 20, MSR_MABT = 1u << 22, MSR_MRDY = 1u << 23, MSR_MMI = 1u << 24;
    static constexpr uint32_t MCR_MRTR = 1u << 20, MCR_MACR = 1u << 22, MCR_MTCR = 1u << 23;

    enum Mot : uint32_t { Disabled = 0, Receive = 1, ReceiveOverwrite = 2, Transmit = 3, Consumer = 4, Producer = 5 };

    Can(Bus& bus, Clock& clock, uint32_t base, CanBus& canBus);
    ~Can() override;

    // Set by the board.
    std::function<uint32_t()> masterClock;
    std::function<bool()> clockEnabled;
    void clockChanged();

    IrqLine irq;  // (CAN_SR AND CAN_IMR) != 0

    // What the model holds and saw, without the side effects of a read.
    struct Mailbox {
        uint32_t mmr = 0, mam = 0, mid = 0, mdl = 0, mdh = 0, msr = 0;
        uint8_t txDlc = 0;     // from the last transfer command
        bool txRemote = false;
        bool pending = false;  // a frame waits to go out
        bool armed = false;    // takes the next matching frame
        bool abortRequested = false;
        uint32_t generation = 0;  // bumped by every reconfiguration
        uint32_t mot() const { return (mmr >> 24) & 7u; }
    };
    const Mailbox& mailbox(unsigned n) const { return mb_[n]; }
    uint32_t status() const;  // CAN_SR without the read's clearing
    uint32_t imr() const { return imr_; }
    uint32_t br() const { return br_; }
    uint32_t mr() const { return mr_; }
    unsigned tec() const { return tec_; }
    unsigned rec() const { return rec_; }
    bool synchronised() const { return synced_; }
    // The bit rate CAN_BR gives at the present master clock; 0 when none.
    uint32_t bitRate() const;
    uint64_t framesSent() const { return framesSent_; }
    uint64_t framesReceived() const { return framesReceived_; }
    uint64_t framesIgnored() const { return framesIgnored_; }  // MMI events

    void reset() override;

    // CanParticipant
    const std::string& participantName() const override { return name(); }
    const CanFrame* pendingFrame() override;
    bool acknowledges(const CanFrame& frame) override;
    void transmitted(bool acknowledged) override;
    void received(const CanFrame& frame) override;
    void frameStarted(bool mine) override;
    void busRecessiveSince(Time since) override;
    void dominantBits() override;
    bool inStep() const override;

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;

private:
    bool clocked() const { return !clockEnabled || clockEnabled(); }
    bool engineOn() const { return (mr_ & MR_CANEN) && clocked() && !sleeping_; }
    bool active() const { return engineOn() && synced_ && !busOff_; }
    bool errorPassive() const { return tec_ >= 128 || rec_ >= 128; }
    Time ownBitTime() const;
    void engineChanged(bool wasOn);
    void trySync();
    void cancelSync();
    void maybeSleep();
    void enterBusOff();
    void leaveBusOff();
    // Bus-off recovery: the bus turned recessive at `since`, or a recessive
    // run ended now (a frame started, or a node holds the bus dominant).
    void recessiveRunFrom(Time since);
    void recessiveRunEnds();
    void scheduleRecovery();
    void configure(unsigned n, uint32_t mmr);
    void transferCommand(unsigned n, uint32_t mcr);
    void abort(unsigned n);
    bool matches(const Mailbox& m, const CanFrame& f) const;
    void store(Mailbox& m, const CanFrame& f);
    uint16_t timer() const;
    void updateIrq();

    Clock& clock_;
    CanBus& canBus_;
    std::array<Mailbox, MAILBOXES> mb_{};
    uint32_t mr_ = 0, imr_ = 0, br_ = 0, latched_ = 0, timestamp_ = 0;
    unsigned tec_ = 0, rec_ = 0;
    bool synced_ = false, sleeping_ = false, busOff_ = false, wasOn_ = false;
    Time enabledAt_ = 0, timerBase_ = 0, syncAt_ = 0, busOffAt_ = 0;
    // While bus off: completed occurrences of 11 recessive bits, and the start
    // of the recessive run under way (when runOpen_).
    unsigned recoveryRuns_ = 0;
    Time runStart_ = 0;
    bool runOpen_ = false;
    Clock::EventId syncEvent_ = 0, recoveryEvent_ = 0;
    CanFrame txFrame_;
    int txMailbox_ = -1;
    uint32_t txGeneration_ = 0;
    bool onWire_ = false;
    uint64_t framesSent_ = 0, framesReceived_ = 0, framesIgnored_ = 0;
};

}  // namespace sim
