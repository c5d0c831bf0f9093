// An RDM controller (ANSI E1.20) at the far end of a DMX line: it builds
// requests with any header field and parameter data (or a wrong checksum, a
// wrong length byte, a packet cut short), sends them with DMX timing through
// a DmxController, releases its driver after each request as a real
// controller does, and decodes what comes back from the levels it heard on
// the line: an RDM response with its checksum, a discovery response by the
// AND-pair rule, or a collision. It measures each answer's turnaround, break,
// mark after break and slot times.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "sim/clock.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace sim {

struct RdmUid {
    uint16_t manufacturer = 0;
    uint32_t device = 0;
    uint64_t value() const { return uint64_t(manufacturer) << 32 | device; }
    bool operator==(const RdmUid& o) const { return manufacturer == o.manufacturer && device == o.device; }
    static RdmUid all() { return {0xFFFF, 0xFFFFFFFF}; }
    static RdmUid allOf(uint16_t manufacturer) { return {manufacturer, 0xFFFFFFFF}; }
};

namespace rdm {
constexpr uint8_t StartCode = 0xCC, SubStartCode = 0x01;
constexpr uint8_t Discovery = 0x10, DiscoveryResponse = 0x11, Get = 0x20, GetResponse = 0x21, Set = 0x30,
                  SetResponse = 0x31;
constexpr uint16_t DiscUniqueBranch = 0x0001, DiscMute = 0x0002, DiscUnMute = 0x0003;
constexpr uint8_t Ack = 0, AckTimer = 1, NackReason = 2;
}  // namespace rdm

struct RdmRequest {
    RdmUid destination;
    RdmUid source{0x7FF0, 0x00000001};
    uint8_t transaction = 0;
    uint8_t portId = 1;
    uint8_t messageCount = 0;
    uint16_t subDevice = 0;
    uint8_t commandClass = rdm::Get;
    uint16_t parameterId = 0;
    std::vector<uint8_t> data;
    // Faults.
    uint8_t subStartCode = rdm::SubStartCode;
    std::optional<uint8_t> messageLength;  // sent instead of 24 + data length
    bool badChecksum = false;              // the checksum's low byte off by one
    std::optional<size_t> truncateTo;      // only this many bytes go out
    // Timing: the line idle this long between two slots (E1.20 allows 2.1 ms).
    Time interSlotGap = 0;

    // The bytes on the line, start code first, checksum last.
    std::vector<uint8_t> encode() const;

    static RdmRequest discUniqueBranch(RdmUid lower, RdmUid upper, RdmUid to = RdmUid::all());
    static RdmRequest discMute(RdmUid to);
};

// What came back after a request.
struct RdmReply {
    enum class Kind { None, Response, Discovery, Collision };
    Kind kind = Kind::None;
    // The request ended before what the controller still holds (its hearing
    // window): nothing is decoded, kind stays None.
    bool forgotten = false;
    std::vector<uint8_t> bytes;  // every character decoded, in order
    unsigned framingErrors = 0;

    // Kind::Response (bytes after a break).
    bool checksumOk = false;
    uint8_t messageLength = 0;
    RdmUid destination, source;
    uint8_t transaction = 0, responseType = 0, messageCount = 0, commandClass = 0;
    uint16_t subDevice = 0, parameterId = 0;
    std::vector<uint8_t> data;
    // Kind::Discovery: the UID the AND pairs carry, its checksum good.
    RdmUid discovered;

    // Timing, from the end of the request's last stop bit.
    Time requestEnd = 0;
    Time turnaround = 0;      // to the first low level (a break, or a first start bit)
    Time breakLength = 0;     // 0 without a break
    Time markAfterBreak = 0;  // 0 without a break
    Time firstByte = 0;       // to the first start bit
    std::vector<Time> slotStarts;  // absolute start-bit times
    Time longestSlot() const;      // the largest distance between two start bits
};

class RdmController {
public:
    // What the controller hears is kept for this long of board time, so a
    // long run stays in flat memory: a response starts within 2 ms of its
    // request, and a decode may come well after that.
    static constexpr Time DefaultHearing = ms(1000);

    RdmController(Clock& clock, DmxLine& line, Time hearing = DefaultHearing);
    ~RdmController();
    RdmController(const RdmController&) = delete;
    RdmController& operator=(const RdmController&) = delete;

    DmxController& dmx() { return dmx_; }
    // Queues the request (176 us of break, 12 us of mark after break, as a
    // controller sends them) and releases the line after it; returns the end
    // of its last stop bit.
    Time send(const RdmRequest& request, Time breakLength = us(176), Time markAfterBreak = us(12));
    Time send(const std::vector<uint8_t>& bytes, Time breakLength = us(176), Time markAfterBreak = us(12),
              Time interSlotGap = 0);
    Time lastRequestEnd() const { return lastEnd_; }
    // What the line carried from `requestEnd` on, up to the next level that
    // the controller itself drives. A `requestEnd` from before what the
    // controller still holds gives a reply marked `forgotten`.
    RdmReply decode(Time requestEnd) const;
    // The edges it holds, and the time before which it has forgotten them.
    size_t edgesHeld() const { return heard_.size(); }
    Time forgottenBefore() const { return forgotten_; }
    RdmReply reply() const { return decode(lastEnd_); }

private:
    bool levelAt(Time t) const;
    std::optional<Time> nextEdge(Time after, bool toLevel) const;

    Clock& clock_;
    DmxLine& line_;
    DmxController dmx_;
    DmxLine::ListenId listen_ = 0;
    void hear(bool level);

    Time hearing_;
    bool startLevel_ = true;                   // the level before the first edge held
    Time forgotten_ = 0;                       // edges before this time are dropped (none yet: 0)
    std::deque<std::pair<Time, bool>> heard_;  // the changes of the line, in time order
    Time lastEnd_ = 0;
};

}  // namespace sim
