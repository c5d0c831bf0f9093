#include "sim/dmx_controller.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {
// Bit periods of a character: start, 8 data, stop bits.
unsigned bitsPerByte(const DmxPacket& p) { return 1 + 8 + (p.stopBits == 1 ? 1 : 2); }
// The stream of an upload goes out in packets of this many bytes (no break,
// back to back), so no waveform of the whole image is ever built at once.
constexpr size_t STREAM_CHUNK = 1024;

// Level of a waveform (sorted change points, high before the first) at t.
bool levelAt(const std::vector<std::pair<Time, bool>>& w, Time t) {
    bool level = true;
    for (const auto& [when, l] : w) {
        if (when > t) break;
        level = l;
    }
    return level;
}
}  // namespace

DmxPacket DmxPacket::frame(std::vector<uint8_t> slots) {
    DmxPacket p;
    p.bytes.reserve(slots.size() + 1);
    p.bytes.push_back(0x00);
    p.bytes.insert(p.bytes.end(), slots.begin(), slots.end());
    return p;
}

DmxController::DmxController(Clock& clock, DmxLine& line, uint32_t bitRate)
    : clock_(clock), line_(line), bit_(cyclesToTime(1, bitRate)) {
    line_.drive(DmxLine::End::Controller, true);  // an idle controller holds mark
}

DmxController::~DmxController() {
    if (event_) clock_.cancel(event_);
    line_.release(DmxLine::End::Controller);
}

Time DmxController::idleAt() const { return std::max(end_, clock_.now()); }

Time DmxController::duration(const DmxPacket& p) const {
    const Time bit = p.bitRate ? cyclesToTime(1, p.bitRate) : bit_;
    const Time gaps = p.bytes.empty() ? 0 : Time(p.bytes.size() - 1) * p.interSlotGap;
    return p.breakLength + p.markAfterBreak + Time(p.bytes.size()) * bit * bitsPerByte(p) + gaps;
}

Time DmxController::send(const DmxPacket& p) {
    const Time start = idleAt();
    const Time bit = p.bitRate ? cyclesToTime(1, p.bitRate) : bit_;
    const unsigned perByte = bitsPerByte(p);
    std::vector<std::pair<Time, bool>> w;  // change points of this packet
    Time t = start;
    if (p.breakLength) {
        w.emplace_back(t, false);
        t += p.breakLength;
    }
    w.emplace_back(t, true);
    t += p.markAfterBreak;
    std::vector<Time> byteStart;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        byteStart.push_back(t);
        bool stop = int(i) != p.framingErrorAt;
        bool bits[1 + 8 + 2];
        bits[0] = false;
        for (unsigned k = 0; k < 8; ++k) bits[1 + k] = (p.bytes[i] >> k) & 1u;
        bits[9] = bits[10] = stop;
        for (unsigned k = 0; k < perByte; ++k) {
            w.emplace_back(t, bits[k]);
            t += bit;
        }
        w.emplace_back(t, true);
        if (i + 1 < p.bytes.size()) t += p.interSlotGap;
    }
    const Time end = t;
    for (const DmxPacket::Glitch& g : p.glitches) {
        if (g.byte >= byteStart.size() || g.length == 0) continue;
        Time a = byteStart[g.byte] + g.offset, b = a + g.length;
        bool after = levelAt(w, b);
        w.erase(std::remove_if(w.begin(), w.end(), [&](const auto& c) { return c.first >= a && c.first <= b; }),
                w.end());
        w.emplace_back(a, g.level);
        w.emplace_back(b, after);
        std::stable_sort(w.begin(), w.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    }
    // Keep only real changes, continuing from the state queued last; a
    // released line is taken again at mark when the packet starts.
    int8_t state = -1;
    if (!changes_.empty())
        state = changes_.back().second;
    else if (std::optional<bool> driven = line_.driving(DmxLine::End::Controller))
        state = *driven ? 1 : 0;
    if (state < 0) {
        changes_.emplace_back(start, int8_t(1));
        state = 1;
    }
    for (const auto& [when, high] : w) {
        const int8_t next = high ? 1 : 0;
        if (next == state) continue;
        changes_.emplace_back(when, next);
        state = next;
    }
    if (state != 1) changes_.emplace_back(end, int8_t(1));
    if (p.releaseAfter) changes_.emplace_back(end, int8_t(-1));
    end_ = std::max(end, end_);
    ++packets_;
    schedule();
    return start;
}

Time DmxController::sendBreak(Time breakLength, Time markAfterBreak) {
    DmxPacket p;
    p.breakLength = breakLength;
    p.markAfterBreak = markAfterBreak;
    return send(p);
}

std::vector<uint8_t> DmxUpload::header(const std::string& label, uint8_t terminator, uint8_t tail) {
    // Start code, label, terminator, then cut or filled with `tail` to the
    // header's 17 bytes.
    std::vector<uint8_t> h(label.size() + 2);
    h[0] = 0xBB;
    std::copy(label.begin(), label.end(), h.begin() + 1);
    h.back() = terminator;
    h.resize(17, tail);
    return h;
}

DmxPacket DmxUpload::stream(std::vector<uint8_t> bytes, uint32_t rate) {
    DmxPacket p;
    p.breakLength = 0;
    p.markAfterBreak = 0;
    p.bitRate = rate;
    p.stopBits = 1;
    p.bytes = std::move(bytes);
    return p;
}

Time DmxController::sendUpload(const DmxUpload& u) {
    using Fault = DmxUpload::Fault;
    DmxPacket header;
    header.bytes = u.headerBytes;
    if (u.fault == Fault::BreakInHeader) header.bytes.resize(std::min(u.faultAt, header.bytes.size()));
    if (u.fault == Fault::LineErrorInHeader) header.framingErrorAt = int(u.faultAt);
    send(header);
    if (u.fault == Fault::BreakInHeader) sendBreak();
    pause(u.gap);
    const Time start = idleAt();
    std::vector<uint8_t> image = u.image;
    if (u.fault == Fault::StreamStops && u.faultAt < image.size()) image.resize(u.faultAt);
    if (u.fault == Fault::ByteLost && u.faultAt < image.size()) image.erase(image.begin() + long(u.faultAt));
    for (size_t at = 0; at < image.size(); at += STREAM_CHUNK) {
        const auto from = image.begin() + long(at), to = image.begin() + long(std::min(at + STREAM_CHUNK, image.size()));
        send(DmxUpload::stream(std::vector<uint8_t>(from, to), u.streamRate));
    }
    return start;
}

void DmxController::pause(Time length) { end_ = idleAt() + length; }

void DmxController::schedule() {
    if (event_ || changes_.empty()) return;
    event_ = clock_.at(changes_.front().first, [this] {
        event_ = 0;
        step();
    });
}

void DmxController::step() {
    while (!changes_.empty() && changes_.front().first <= clock_.now()) {
        if (changes_.front().second < 0)
            line_.release(DmxLine::End::Controller);
        else
            line_.drive(DmxLine::End::Controller, changes_.front().second == 1);
        changes_.pop_front();
    }
    schedule();
}

}  // namespace sim
