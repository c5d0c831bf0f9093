// A CAN bus: frames at their real durations (stuff bits included) at the
// bus's bit rate, arbitration by identifier, acknowledgement, error frames and
// retransmission, and a node that can hold the bus dominant. Participants are
// the chip's CAN controller model and simulated nodes (CanNode).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/clock.h"

namespace sim {

struct CanFrame {
    uint32_t id = 0;        // 11 or 29 bits
    bool extended = true;   // 29-bit identifier
    bool remote = false;    // remote transmission request
    uint8_t dlc = 0;        // 0..15 as on the wire; 9..15 carry 8 bytes
    uint8_t data[8] = {};
    unsigned dataBytes() const { return remote ? 0u : (dlc > 8 ? 8u : dlc); }
    bool operator==(const CanFrame& o) const;
};

// Bits of the frame from start of frame to the end of end of frame, stuff
// bits included (the CRC is computed, so the stuffing is the real one).
unsigned canFrameBits(const CanFrame& frame);
// Bits of the arbitration field, for comparing two frames (dominant 0 wins).
uint64_t canArbitrationKey(const CanFrame& frame);

class CanBus;

// Something attached to the bus.
class CanParticipant {
public:
    virtual ~CanParticipant() = default;
    virtual const std::string& participantName() const = 0;
    // The frame it would start now, or null.
    virtual const CanFrame* pendingFrame() = 0;
    // Whether it acknowledges a valid frame sent by another participant.
    virtual bool acknowledges(const CanFrame& frame) = 0;
    // The frame it sent has ended: acknowledged or not (an error frame).
    virtual void transmitted(bool acknowledged) = 0;
    // A valid frame of another participant has ended.
    virtual void received(const CanFrame& frame) = 0;
    // Bus activity, for synchronisation: a frame starts (its own, or not); the bus has been
    // recessive since `since` (the end of an acknowledge slot, or the release of
    // a dominant hold).
    virtual void frameStarted(bool mine) { (void)mine; }
    virtual void busRecessiveSince(Time since) { (void)since; }
    // Another 8 bit times of a bus held dominant went by.
    virtual void dominantBits() {}
    // Whether its bit timing matches the bus's: frames of a participant out of
    // step are not understood, and it understands none.
    virtual bool inStep() const { return true; }
};

class CanBus {
public:
    struct Record {
        Time start, end;
        CanFrame frame;
        std::string sender;
        bool acknowledged;
    };

    CanBus(Clock& clock, uint32_t bitRate = 1000000);
    ~CanBus();
    CanBus(const CanBus&) = delete;
    CanBus& operator=(const CanBus&) = delete;

    uint32_t bitRate() const { return bitRate_; }
    Time bitTime() const { return bitTime_; }
    void setBitRate(uint32_t bitRate);

    void attach(CanParticipant* p);
    void detach(CanParticipant* p);

    // A participant has something to send: arbitration at the next idle moment.
    void requestToSend();

    // A node holds the bus dominant (a short to ground, a stuck transceiver).
    void holdDominant(bool hold);
    bool heldDominant() const { return held_; }
    bool busy() const { return busy_; }
    // Since when the bus has been recessive (valid while it is neither busy nor held).
    Time recessiveSince() const { return recessiveSince_; }

    // The frames that ended on the bus, acknowledged or not: the last
    // logCapacity() of them (a long run stays in flat memory; onFrame sees
    // every one), and how many ended since the start or the last clearLog().
    static constexpr size_t DefaultLogCapacity = 4096;
    const std::deque<Record>& log() const { return log_; }
    uint64_t logged() const { return logged_; }
    size_t logCapacity() const { return logCapacity_; }
    void setLogCapacity(size_t records);
    void clearLog() {
        log_.clear();
        logged_ = 0;
    }
    // Called after each frame ends (tests, benchmarks).
    std::function<void(const Record&)> onFrame;

private:
    void schedule(Time when);
    void arbitrate();
    void endFrame();
    void dominantTick();
    void record(const Record& r);

    Clock& clock_;
    uint32_t bitRate_;
    Time bitTime_;
    std::vector<CanParticipant*> parts_;
    bool busy_ = false, held_ = false;
    Time idleFrom_ = 0;  // earliest start of the next frame (intermission)
    Time recessiveSince_ = 0;
    Clock::EventId arbitration_ = 0, end_ = 0, dominant_ = 0;
    CanParticipant* sender_ = nullptr;
    CanFrame current_;
    Time start_ = 0;
    std::deque<Record> log_;
    uint64_t logged_ = 0;
    size_t logCapacity_ = DefaultLogCapacity;
};

// A simulated node of the luminaire's internal bus.
class CanNode : public CanParticipant {
public:
    enum class Mode { Acknowledge, Silent };
    CanNode(CanBus& bus, std::string name, Mode mode = Mode::Acknowledge);
    ~CanNode() override;

    void setMode(Mode m) { mode_ = m; }
    // Queues a frame; frames leave in order, each after the previous one.
    void send(const CanFrame& frame);
    // Answers a remote frame with this identifier by a data frame with the
    // request's length code and these bytes.
    void answerRemote(uint32_t id, bool extended, const uint8_t* data);
    // Frames received (valid frames of others): the last receivedCapacity()
    // of them, and how many in all.
    static constexpr size_t DefaultReceivedCapacity = 4096;
    const std::deque<CanFrame>& receivedFrames() const { return received_; }
    uint64_t receivedCount() const { return receivedCount_; }
    void setReceivedCapacity(size_t frames);
    size_t queued() const { return queue_.size(); }
    uint64_t sent() const { return sent_; }

    const std::string& participantName() const override { return name_; }
    const CanFrame* pendingFrame() override { return queue_.empty() ? nullptr : &queue_.front(); }
    bool acknowledges(const CanFrame&) override { return mode_ == Mode::Acknowledge; }
    void transmitted(bool acknowledged) override;
    void received(const CanFrame& frame) override;

private:
    CanBus& bus_;
    std::string name_;
    Mode mode_;
    std::deque<CanFrame> queue_;
    std::deque<CanFrame> received_;
    uint64_t receivedCount_ = 0;
    size_t receivedCapacity_ = DefaultReceivedCapacity;
    struct Answer {
        bool extended;
        uint8_t data[8];
    };
    std::map<uint32_t, Answer> answers_;
    uint64_t sent_ = 0;
};

}  // namespace sim
