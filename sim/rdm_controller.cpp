#include "sim/rdm_controller.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace sim {

namespace {
constexpr Time Bit = us(4);  // 250000 bit/s
constexpr unsigned CharacterBits = 11;
// A low level longer than a character of zeros is a break.
constexpr Time BreakMinimum = Bit * CharacterBits;
// A discovery response: at most seven 0xFE, then 0xAA, then 16 encoded bytes.
constexpr size_t EncodedUidBytes = 16;

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void putUid(std::vector<uint8_t>& v, RdmUid u) {
    put16(v, u.manufacturer);
    put16(v, uint16_t(u.device >> 16));
    put16(v, uint16_t(u.device));
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
RdmUid uidAt(const uint8_t* p) {
    return RdmUid{be16(p), uint32_t(be16(p + 2)) << 16 | be16(p + 4)};
}
}  // namespace

std::vector<uint8_t> RdmRequest::encode() const {
    std::vector<uint8_t> v;
    v.push_back(rdm::StartCode);
    v.push_back(subStartCode);
    v.push_back(messageLength.value_or(uint8_t(24 + data.size())));
    putUid(v, destination);
    putUid(v, source);
    v.push_back(transaction);
    v.push_back(portId);
    v.push_back(messageCount);
    put16(v, subDevice);
    v.push_back(commandClass);
    put16(v, parameterId);
    v.push_back(uint8_t(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    uint16_t sum = 0;
    for (uint8_t b : v) sum = uint16_t(sum + b);
    if (badChecksum) sum = uint16_t(sum + 1);
    put16(v, sum);
    if (truncateTo && *truncateTo < v.size()) v.resize(*truncateTo);
    return v;
}

RdmRequest RdmRequest::discUniqueBranch(RdmUid lower, RdmUid upper, RdmUid to) {
    RdmRequest r;
    r.destination = to;
    r.commandClass = rdm::Discovery;
    r.parameterId = rdm::DiscUniqueBranch;
    putUid(r.data, lower);
    putUid(r.data, upper);
    return r;
}

RdmRequest RdmRequest::discMute(RdmUid to) {
    RdmRequest r;
    r.destination = to;
    r.commandClass = rdm::Discovery;
    r.parameterId = rdm::DiscMute;
    return r;
}

Time RdmReply::longestSlot() const {
    Time longest = 0;
    for (size_t i = 1; i < slotStarts.size(); ++i) longest = std::max(longest, slotStarts[i] - slotStarts[i - 1]);
    return longest;
}

RdmController::RdmController(Clock& clock, DmxLine& line, Time hearing)
    : clock_(clock), line_(line), dmx_(clock, line), hearing_(hearing) {
    startLevel_ = line_.level();
    listen_ = line_.listen([this](bool level) { hear(level); });
}

// Edges older than the hearing window go; the level they left stays the
// level before the first edge held, so levelAt() stays right from
// forgotten_ on.
void RdmController::hear(bool level) {
    const Time now = clock_.now();
    heard_.emplace_back(now, level);
    while (heard_.size() > 1 && heard_.front().first + hearing_ < now) {
        startLevel_ = heard_.front().second;
        forgotten_ = heard_.front().first;
        heard_.pop_front();
    }
}

RdmController::~RdmController() { line_.unlisten(listen_); }

Time RdmController::send(const RdmRequest& request, Time breakLength, Time markAfterBreak) {
    return send(request.encode(), breakLength, markAfterBreak, request.interSlotGap);
}

Time RdmController::send(const std::vector<uint8_t>& bytes, Time breakLength, Time markAfterBreak,
                         Time interSlotGap) {
    DmxPacket p;
    p.breakLength = breakLength;
    p.markAfterBreak = markAfterBreak;
    p.bytes = bytes;
    p.interSlotGap = interSlotGap;
    p.releaseAfter = true;
    Time start = dmx_.send(p);
    lastEnd_ = start + dmx_.duration(p);
    return lastEnd_;
}

// heard_ is in time order: the searches are binary, so decoding stays cheap.
bool RdmController::levelAt(Time t) const {
    auto it = std::upper_bound(heard_.begin(), heard_.end(), t,
                               [](Time v, const std::pair<Time, bool>& e) { return v < e.first; });
    return it == heard_.begin() ? startLevel_ : std::prev(it)->second;
}

std::optional<Time> RdmController::nextEdge(Time after, bool toLevel) const {
    auto it = std::upper_bound(heard_.begin(), heard_.end(), after,
                               [](Time v, const std::pair<Time, bool>& e) { return v < e.first; });
    for (; it != heard_.end(); ++it)
        if (it->second == toLevel) return it->first;
    return std::nullopt;
}

RdmReply RdmController::decode(Time requestEnd) const {
    RdmReply r;
    r.requestEnd = requestEnd;
    if (requestEnd < forgotten_) {
        r.forgotten = true;
        return r;
    }
    std::optional<Time> fall = nextEdge(requestEnd, false);
    if (!fall || *fall > clock_.now()) return r;
    r.turnaround = *fall - requestEnd;
    Time start = *fall;
    std::optional<Time> rise = nextEdge(start, true);
    const bool hasBreak = !rise || *rise - start > BreakMinimum;
    if (hasBreak) {
        if (!rise) return r;  // still low
        r.breakLength = *rise - start;
        std::optional<Time> first = nextEdge(*rise, false);
        if (!first) return r;
        r.markAfterBreak = *first - *rise;
        start = *first;
    }
    r.firstByte = start - requestEnd;
    // Characters, each resynchronised on its own start bit, until the line
    // rests or a new break begins.
    for (;;) {
        if (start + Bit * CharacterBits > clock_.now()) break;
        uint8_t byte = 0;
        for (unsigned k = 0; k < 8; ++k)
            if (levelAt(start + Bit * (k + 1) + Bit / 2)) byte = uint8_t(byte | 1u << k);
        const bool stopOk = levelAt(start + Bit * 9 + Bit / 2) && levelAt(start + Bit * 10 + Bit / 2);
        if (!stopOk) ++r.framingErrors;
        r.bytes.push_back(byte);
        r.slotStarts.push_back(start);
        std::optional<Time> next = nextEdge(start + Bit * 10 + Bit / 2, false);
        if (!next) break;
        std::optional<Time> nextRise = nextEdge(*next, true);
        if (nextRise && *nextRise - *next > BreakMinimum) break;  // the next packet's break
        if (*next - start > Bit * CharacterBits * 50) break;       // a later, unrelated transmission
        start = *next;
    }

    const std::vector<uint8_t>& b = r.bytes;
    if (hasBreak) {
        r.kind = RdmReply::Kind::Response;
        if (b.size() < 3) return r;
        r.messageLength = b[2];
        if (b.size() >= 24) {
            r.destination = uidAt(&b[3]);
            r.source = uidAt(&b[9]);
            r.transaction = b[15];
            r.responseType = b[16];
            r.messageCount = b[17];
            r.subDevice = be16(&b[18]);
            r.commandClass = b[20];
            r.parameterId = be16(&b[21]);
            const size_t length = std::min<size_t>(b[23], b.size() - 24);
            r.data.assign(b.begin() + 24, b.begin() + 24 + long(length));
        }
        if (r.framingErrors == 0 && r.messageLength >= 24 && b.size() >= size_t(r.messageLength) + 2) {
            uint16_t sum = 0;
            for (size_t i = 0; i < r.messageLength; ++i) sum = uint16_t(sum + b[i]);
            r.checksumOk = sum == be16(&b[r.messageLength]);
        }
        return r;
    }
    // A discovery response: the preamble, the separator, then AND pairs.
    r.kind = RdmReply::Kind::Collision;
    size_t i = 0;
    while (i < b.size() && i < 7 && b[i] == 0xFE) ++i;
    if (r.framingErrors || i >= b.size() || b[i] != 0xAA || b.size() - i - 1 < EncodedUidBytes) return r;
    const uint8_t* e = &b[i + 1];
    uint8_t uid[6];
    uint16_t sum = 0;
    for (unsigned k = 0; k < 12; ++k) sum = uint16_t(sum + e[k]);
    for (unsigned k = 0; k < 6; ++k) uid[k] = uint8_t(e[2 * k] & e[2 * k + 1]);
    const uint16_t sent = uint16_t((e[12] & e[13]) << 8 | (e[14] & e[15]));
    if (sum != sent) return r;
    r.kind = RdmReply::Kind::Discovery;
    r.discovered = uidAt(uid);
    return r;
}

}  // namespace sim
