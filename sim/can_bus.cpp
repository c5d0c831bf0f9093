#include "sim/can_bus.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr unsigned kIntermissionBits = 3;
// Acknowledge delimiter and end of frame: the recessive run that ends a frame.
constexpr unsigned kTrailingRecessiveBits = 8;
// Error flag and error delimiter after a frame that nobody acknowledged.
constexpr unsigned kErrorFrameBits = 6 + 8;

struct BitWriter {
    std::vector<uint8_t> bits;
    void put(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) bits.push_back((value >> i) & 1u);
    }
};

uint16_t crc15(const std::vector<uint8_t>& bits) {
    uint16_t crc = 0;
    for (uint8_t b : bits) {
        bool next = ((crc >> 14) & 1u) ^ b;
        crc = static_cast<uint16_t>((crc << 1) & 0x7FFF);
        if (next) crc ^= 0x4599;
    }
    return crc;
}

// Start of frame through the data field.
std::vector<uint8_t> headerBits(const CanFrame& f) {
    BitWriter w;
    w.put(0, 1);  // start of frame
    if (f.extended) {
        w.put(f.id >> 18, 11);
        w.put(1, 1);  // SRR
        w.put(1, 1);  // IDE
        w.put(f.id & 0x3FFFF, 18);
        w.put(f.remote ? 1 : 0, 1);
        w.put(0, 2);  // r1 r0
    } else {
        w.put(f.id & 0x7FF, 11);
        w.put(f.remote ? 1 : 0, 1);
        w.put(0, 2);  // IDE r0
    }
    w.put(f.dlc & 0xF, 4);
    for (unsigned i = 0; i < f.dataBytes(); ++i) w.put(f.data[i], 8);
    return w.bits;
}

}  // namespace

bool CanFrame::operator==(const CanFrame& o) const {
    return id == o.id && extended == o.extended && remote == o.remote && dlc == o.dlc &&
           std::memcmp(data, o.data, dataBytes()) == 0;
}

unsigned canFrameBits(const CanFrame& f) {
    std::vector<uint8_t> bits = headerBits(f);
    BitWriter crc;
    crc.put(crc15(bits), 15);
    bits.insert(bits.end(), crc.bits.begin(), crc.bits.end());
    unsigned stuffed = 0, run = 0;
    uint8_t last = 2;
    for (uint8_t b : bits) {
        if (b == last) {
            ++run;
        } else {
            last = b;
            run = 1;
        }
        if (run == 5) {
            ++stuffed;  // the stuff bit is the complement and starts a new run
            last = static_cast<uint8_t>(!b);
            run = 1;
        }
    }
    // CRC delimiter, acknowledge slot, acknowledge delimiter, end of frame.
    return unsigned(bits.size()) + stuffed + 1 + 1 + 1 + 7;
}

uint64_t canArbitrationKey(const CanFrame& f) {
    // Base identifier, SRR/RTR, IDE, extension, RTR: 32 bits for both formats,
    // so that a standard frame beats an extended one with the same base.
    uint64_t key = uint64_t(f.extended ? (f.id >> 18) & 0x7FF : f.id & 0x7FF) << 21;
    if (f.extended) {
        key |= 1ull << 20 | 1ull << 19 | uint64_t(f.id & 0x3FFFF) << 1 | (f.remote ? 1u : 0u);
    } else {
        key |= uint64_t(f.remote ? 1u : 0u) << 20;
    }
    return key;
}

CanBus::CanBus(Clock& clock, uint32_t bitRate) : clock_(clock) { setBitRate(bitRate); }

CanBus::~CanBus() {
    for (Clock::EventId* e : {&arbitration_, &end_, &dominant_})
        if (*e) clock_.cancel(*e);
}

void CanBus::setBitRate(uint32_t bitRate) {
    bitRate_ = bitRate ? bitRate : 1;
    bitTime_ = seconds(1) / bitRate_;
}

void CanBus::attach(CanParticipant* p) {
    parts_.push_back(p);
    if (!busy_ && !held_) p->busRecessiveSince(recessiveSince_);
}

void CanBus::detach(CanParticipant* p) { parts_.erase(std::remove(parts_.begin(), parts_.end(), p), parts_.end()); }

void CanBus::schedule(Time when) {
    if (arbitration_ || busy_ || held_) return;
    arbitration_ = clock_.at(std::max(when, clock_.now()), [this] {
        arbitration_ = 0;
        arbitrate();
    });
}

void CanBus::requestToSend() { schedule(idleFrom_); }

void CanBus::arbitrate() {
    if (busy_ || held_) return;
    CanParticipant* winner = nullptr;
    const CanFrame* best = nullptr;
    for (CanParticipant* p : parts_) {
        const CanFrame* f = p->pendingFrame();
        if (f && (!best || canArbitrationKey(*f) < canArbitrationKey(*best))) {
            best = f;
            winner = p;
        }
    }
    if (!winner) return;
    busy_ = true;
    sender_ = winner;
    current_ = *best;
    start_ = clock_.now();
    for (CanParticipant* p : parts_) p->frameStarted(p == sender_);
    // The acknowledgement decides the length: a frame nobody acknowledges is
    // cut by the transmitter's error flag after the acknowledge slot.
    bool acked = false;
    if (sender_->inStep())
        for (CanParticipant* p : parts_)
            if (p != sender_ && p->inStep() && p->acknowledges(current_)) acked = true;
    unsigned bits = canFrameBits(current_);
    if (!acked) bits = bits - kTrailingRecessiveBits + kErrorFrameBits;
    end_ = clock_.at(start_ + bits * bitTime_, [this, acked] {
        end_ = 0;
        busy_ = false;
        CanParticipant* sender = sender_;
        CanFrame frame = current_;
        sender_ = nullptr;
        Time now = clock_.now();
        recessiveSince_ = acked ? now - kTrailingRecessiveBits * bitTime_ : now - 8 * bitTime_;
        idleFrom_ = now + kIntermissionBits * bitTime_;
        record(Record{start_, now, frame, sender->participantName(), acked});
        sender->transmitted(acked);
        if (acked)
            for (CanParticipant* p : std::vector<CanParticipant*>(parts_))
                if (p != sender) p->received(frame);
        for (CanParticipant* p : std::vector<CanParticipant*>(parts_)) p->busRecessiveSince(recessiveSince_);
        if (onFrame) onFrame(log_.back());
        schedule(idleFrom_);
    });
}

void CanBus::record(const Record& r) {
    log_.push_back(r);
    ++logged_;
    while (log_.size() > logCapacity_) log_.pop_front();
}

void CanBus::setLogCapacity(size_t records) {
    logCapacity_ = records ? records : 1;
    while (log_.size() > logCapacity_) log_.pop_front();
}

void CanBus::holdDominant(bool hold) {
    if (hold == held_) return;
    held_ = hold;
    if (hold) {
        if (arbitration_) clock_.cancel(arbitration_);
        arbitration_ = 0;
        if (busy_) {
            // The frame in progress is destroyed: its sender sees a bit error.
            clock_.cancel(end_);
            end_ = 0;
            busy_ = false;
            CanParticipant* sender = sender_;
            sender_ = nullptr;
            record(Record{start_, clock_.now(), current_, sender->participantName(), false});
            sender->transmitted(false);
        }
        for (CanParticipant* p : parts_) p->frameStarted(false);
        dominant_ = clock_.after(8 * bitTime_, [this] { dominantTick(); });
    } else {
        if (dominant_) clock_.cancel(dominant_);
        dominant_ = 0;
        recessiveSince_ = clock_.now();
        idleFrom_ = recessiveSince_ + 11 * bitTime_;
        for (CanParticipant* p : std::vector<CanParticipant*>(parts_)) p->busRecessiveSince(recessiveSince_);
        schedule(idleFrom_);
    }
}

void CanBus::dominantTick() {
    dominant_ = clock_.after(8 * bitTime_, [this] { dominantTick(); });
    for (CanParticipant* p : std::vector<CanParticipant*>(parts_)) p->dominantBits();
}

// ---- CanNode ---------------------------------------------------------------

CanNode::CanNode(CanBus& bus, std::string name, Mode mode) : bus_(bus), name_(std::move(name)), mode_(mode) {
    bus_.attach(this);
}

CanNode::~CanNode() { bus_.detach(this); }

void CanNode::send(const CanFrame& frame) {
    queue_.push_back(frame);
    bus_.requestToSend();
}

void CanNode::answerRemote(uint32_t id, bool extended, const uint8_t* data) {
    Answer a{extended, {}};
    std::memcpy(a.data, data, 8);
    answers_[id] = a;
}

void CanNode::transmitted(bool acknowledged) {
    // A node retransmits until acknowledged, as the protocol does.
    if (!acknowledged || queue_.empty()) return;
    queue_.pop_front();
    ++sent_;
}

void CanNode::setReceivedCapacity(size_t frames) {
    receivedCapacity_ = frames ? frames : 1;
    while (received_.size() > receivedCapacity_) received_.pop_front();
}

void CanNode::received(const CanFrame& frame) {
    received_.push_back(frame);
    ++receivedCount_;
    while (received_.size() > receivedCapacity_) received_.pop_front();
    if (!frame.remote) return;
    auto it = answers_.find(frame.id);
    if (it == answers_.end() || it->second.extended != frame.extended) return;
    CanFrame answer;
    answer.id = frame.id;
    answer.extended = frame.extended;
    answer.dlc = frame.dlc;
    std::memcpy(answer.data, it->second.data, 8);
    send(answer);
}

}  // namespace sim
