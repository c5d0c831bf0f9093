// The RDM responders of "DmxDev1" and "DmxDev2" driven by RDM traffic
// (requests with any command class, parameter, destination, source, message
// count, sub-device and data, wrong checksums, lengths and sub start codes,
// packets cut short, any break timing, the controller releasing the line after
// each as an RDM controller does) and by the application (UID, mute and RDM
// switches, commands 3, 5 and 7, its response in the page, its answer at a
// chosen time after a request, every register number, status kinds and
// lengths).
// Each input runs on a freshly booted board with RDM on and a UID on both
// ports; the whole board is checked after every operation.
//
// Each request the target sends is judged against what it was: what E1.20
// and this responder must send back for it (nothing, the encoded discovery
// response, the port's ACK_TIMER, or the application's command-7 bytes) is
// derived from the bytes sent, the port's UID, mute and RDM switches, and when
// the application answered; the controller's decode of the line must be that,
// byte for byte. A request whose answer hangs on what the target cannot know
// (bytes the port takes from its buffer's stale contents, a break the port
// may not take, the line or the port still busy, the application acting on
// the port meanwhile) is sent and watched by the other checks, not judged.
// Besides, a discovery answer on a line must carry a UID the port had.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/board.h"
#include "fuzz/support/dmx.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "sim/models/usart.h"

namespace {

using fuzz::check;
using sim::rdm::Discovery;
using sim::rdm::DiscUniqueBranch;
using sim::rdm::Get;

constexpr uint16_t Manufacturer = 0x4D4C;
constexpr uint32_t DeviceId[2] = {0x12345678, 0x12345679};
constexpr sim::Time Character = sim::us(44);  // 11 bits at 250000 bit/s
// A request whose end the port takes at its last byte is answered within the
// E1.20 window (2 ms); one whose end it takes at the silence after it (a
// length byte below 24), 88 us later. Whatever it sends has ended 3 ms after
// the request.
constexpr sim::Time AnswerOver = sim::ms(3);
// Room past that for what the port may still do with a request whose answer
// is not judged (one cut short ends 2.2 ms after its last byte).
constexpr sim::Time Settling = sim::ms(3);
// The turnaround lasts 15 characters from the request's end. A command 7
// this long after its start is surely in time, and one this long after it
// surely late; in between either answer may go out, but only one, whole.
constexpr sim::Time SurelyInTime = sim::us(560), SurelyLate = sim::us(760);
// Before this the port may not have decoded the request yet: command 7 would
// take the line as one outside a turnaround does.
constexpr sim::Time Decoded = sim::us(50);
// The application's timed answer: command 7 this many steps after the
// request's end.
constexpr sim::Time AnswerStep = sim::us(25);
// A response on the line: its bytes behind at most 12 characters of mark,
// break and mark after break, and a millisecond for the processor.
sim::Time responseTime(size_t bytes) { return sim::Time((bytes + 12) * Character + sim::ms(1)); }
constexpr size_t LongestResponse = 257;  // the page's length byte + 2

sim::RdmUid uidOf(unsigned port) {
    const DmxPort& p = dmxPorts[port + 2];
    return {p.uidManufacturer, p.uidDevice};
}

// The UIDs a port may answer the last request with: its UID when the request
// went out, and any it was given since (a response built before a UID write
// still goes out whole).
std::vector<sim::RdmUid> answerable[2];

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint64_t uid48(const uint8_t* p) { return uint64_t(be16(p)) << 32 | uint64_t(be16(p + 2)) << 16 | be16(p + 4); }

// E1.20 section 7.5: 7 x 0xFE, 0xAA, the six UID bytes and their 16-bit sum,
// each byte as the pair (b | 0xAA, b | 0x55).
std::vector<uint8_t> discoveryResponse(sim::RdmUid u) {
    std::vector<uint8_t> v(7, 0xFE);
    v.push_back(0xAA);
    const uint8_t b[6] = {uint8_t(u.manufacturer >> 8), uint8_t(u.manufacturer), uint8_t(u.device >> 24),
                          uint8_t(u.device >> 16),      uint8_t(u.device >> 8),  uint8_t(u.device)};
    uint16_t sum = 0;
    auto pair = [&v](uint8_t x) {
        v.push_back(uint8_t(x | 0xAA));
        v.push_back(uint8_t(x | 0x55));
    };
    for (uint8_t x : b) {
        pair(x);
        sum = uint16_t(sum + (x | 0xAA) + (x | 0x55));
    }
    pair(uint8_t(sum >> 8));
    pair(uint8_t(sum));
    return v;
}

// The port's ACK_TIMER for a request (E1.20 section 6.3): back to the
// controller from the port's UID, the transaction number, message count,
// sub-device and parameter echoed, response type ACK_TIMER, the response
// class of a GET (every other class answered as a SET), 1 s estimated.
std::vector<uint8_t> ackTimer(const sim::RdmRequest& q, sim::RdmUid own) {
    sim::RdmRequest a;  // the same wire layout
    a.subStartCode = q.subStartCode;
    a.destination = q.source;
    a.source = own;
    a.transaction = q.transaction;
    a.portId = sim::rdm::AckTimer;  // the response type's place
    a.messageCount = q.messageCount;
    a.subDevice = q.subDevice;
    a.commandClass = q.commandClass == Get ? sim::rdm::GetResponse : sim::rdm::SetResponse;
    a.parameterId = q.parameterId;
    a.data = {0x00, 0x0A};
    return a.encode();
}

// What must come back for a request, from the bytes on the line and the port's
// settings when it went out.
enum class Outcome { Unknown, Nothing, Discovery, Turnaround };
struct Judgement {
    Outcome outcome;
    const char* why;  // for Nothing: why no answer
};

Judgement judge(const std::vector<uint8_t>& w, sim::RdmUid uid, bool muted, bool rdm) {
    if (!rdm) return {Outcome::Nothing, "RDM: an answer with the port's RDM switch off"};
    // A port holding a broadcast UID is no E1.20 responder.
    if (uid.device == 0xFFFFFFFF || uid.manufacturer == 0xFFFF) return {Outcome::Unknown, nullptr};
    if (w.size() < 9) return {Outcome::Unknown, nullptr};
    const sim::RdmUid to{be16(&w[3]), uint32_t(be16(&w[5])) << 16 | be16(&w[7])};
    const bool own = to == uid;
    const bool broadcast =
        to.device == 0xFFFFFFFF && (to.manufacturer == 0xFFFF || to.manufacturer == uid.manufacturer);
    if (!own && !broadcast) return {Outcome::Nothing, "RDM: an answer to a request for another UID"};
    // The port reads its header, checksum and the branch's bounds from its
    // buffer: bytes the line did not carry there are stale.
    const size_t length = w[2];
    if (w.size() < 24 || length + 2 > w.size()) return {Outcome::Unknown, nullptr};
    uint16_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = uint16_t(sum + w[i]);
    if (sum != be16(&w[length])) return {Outcome::Nothing, "RDM: an answer to a request with a bad checksum"};
    // With a length byte of 24 or more the port takes the request's end at
    // its checksum; bytes behind it still come while the port would answer.
    const bool trailing = length >= 24 && w.size() > length + 2;
    if (w[20] == Discovery && be16(&w[21]) == DiscUniqueBranch) {
        if (muted) return {Outcome::Nothing, "RDM: a discovery answer while the port is muted"};
        if (w.size() < 36) return {Outcome::Unknown, nullptr};
        const uint64_t u = uint64_t(uid.manufacturer) << 32 | uid.device;
        if (u < uid48(&w[24]) || u > uid48(&w[30]))
            return {Outcome::Nothing, "RDM: a discovery answer for a UID outside the branch"};
        return {trailing ? Outcome::Unknown : Outcome::Discovery, nullptr};
    }
    if (!own) return {Outcome::Nothing, "RDM: an answer to a broadcast"};
    return {trailing ? Outcome::Unknown : Outcome::Turnaround, nullptr};
}

// The request a port has been sent and not yet judged.
struct Pending {
    bool active = false;
    sim::RdmRequest request;
    std::vector<uint8_t> wire;
    Judgement judgement{Outcome::Unknown, nullptr};
    sim::RdmUid uid;
    sim::Time end = 0, turnaroundStart = 0, settled = 0;
    // The application's command 7 while the request was pending.
    unsigned commands7 = 0;
    sim::Time answeredAt = 0;
    std::vector<uint8_t> answer;
};
Pending pending[2];
// Until then the port or its line may still be busy with something earlier.
sim::Time busyUntil[2];

void busy(unsigned port, sim::Time until) { busyUntil[port] = std::max(busyUntil[port], until); }

// The application or the controller acted on the port while a request was
// pending: its answer is no longer the request's alone.
void disturb(fuzz::Board& board, unsigned port) {
    Pending& q = pending[port];
    if (!q.active || board.sys().now() >= q.settled) return;
    q.judgement = {Outcome::Unknown, nullptr};
    busy(port, q.settled + Settling);
}

void compare(fuzz::DmxPortRig& p, const Pending& q) {
    const sim::RdmReply r = p.controller->decode(q.end);
    if (r.forgotten) return;
    const Judgement& j = q.judgement;
    switch (j.outcome) {
    case Outcome::Unknown:
        return;
    case Outcome::Nothing:
        check(r.kind == sim::RdmReply::Kind::None, j.why);
        return;
    case Outcome::Discovery:
        check(r.kind == sim::RdmReply::Kind::Discovery && r.bytes == discoveryResponse(q.uid),
              "RDM: a DISC_UNIQUE_BRANCH inside the port's range not answered with its encoded UID");
        return;
    case Outcome::Turnaround:
        break;
    }
    const bool discoveryClass = q.request.commandClass == Discovery;
    const bool ackTimerOk = r.kind == sim::RdmReply::Kind::Response && r.bytes == ackTimer(q.request, q.uid);
    const bool lateOk = discoveryClass ? r.kind == sim::RdmReply::Kind::None : ackTimerOk;
    const char* late = discoveryClass ? "RDM: an unanswered discovery command not met with silence"
                                      : "RDM: an unanswered GET or SET not met with the port's exact ACK_TIMER";
    if (q.commands7 == 0) {
        check(lateOk, late);
        return;
    }
    const bool applicationOk = r.kind == sim::RdmReply::Kind::Response && r.bytes == q.answer;
    const sim::Time after = q.answeredAt - q.turnaroundStart;
    if (after < SurelyInTime)
        check(applicationOk, "RDM: the application's response in time not sent byte for byte");
    else if (after >= SurelyLate)
        check(lateOk, late);
    else
        check(applicationOk || lateOk,
              "RDM: a response at the turnaround's end neither the application's nor the port's");
}

// Judges each port's pending request once whatever it drew must be over.
void settle(fuzz::Board& board, fuzz::DmxRig& rig) {
    for (unsigned i = 0; i < 2; ++i) {
        if (!pending[i].active || board.sys().now() < pending[i].settled) continue;
        pending[i].active = false;
        compare(rig.ports[i], pending[i]);
    }
}

// The port listens for a break and the line is free: what the request draws
// is its own.
bool listening(fuzz::Board& board, fuzz::DmxPortRig& p, unsigned port) {
    const unsigned usart = port + 1;
    const DmxPort& record = dmxPorts[port + 2];
    const sim::Usart& u = *board.hw().usart[usart];
    const bool receiving = record.mode == DmxModeDmx || record.mode == DmxModeRdm || record.mode == DmxModeResync ||
                           (record.mode == DmxModeTransmit && record.phase == DmxPhaseIdle);
    return board.sys().now() >= busyUntil[port] && p.dmx().idleAt() <= board.sys().now() && receiving &&
           u.receiverEnabled() && (u.imr() & sim::Usart::RXBRK) &&
           !board.hw().pins.level(sim::dmxWiringOfUsart(usart).driverEnable);
}

void sendRequest(fuzz::Board& board, fuzz::DmxPortRig& p, unsigned port, fuzz::Input& in) {
    sim::RdmRequest r;
    const uint8_t flags = in.u8();
    r.commandClass = in.u8();
    r.parameterId = in.u16();
    const uint8_t to = in.u8();
    switch (to % 4) {
    case 0: r.destination = uidOf(port); break;
    case 1: r.destination = sim::RdmUid::all(); break;
    case 2: r.destination = sim::RdmUid::allOf(uidOf(port).manufacturer); break;
    default: r.destination = {in.u16(), in.u32()}; break;
    }
    if (to & 0x80) {  // another controller, port, message count and sub-device
        r.source = {in.u16(), in.u32()};
        r.portId = in.u8();
        r.messageCount = in.u8();
        r.subDevice = in.u16();
    }
    r.data.resize(in.u8() % 40);
    for (auto& b : r.data) b = in.u8();
    r.badChecksum = flags & 0x80;
    if (flags & 0x40) r.truncateTo = in.u8();
    if (flags & 0x20) r.messageLength = in.u8();
    if (flags & 0x10) r.subStartCode = in.u8();
    r.transaction = flags & 0x0F;
    answerable[port] = {uidOf(port)};

    disturb(board, port);
    const bool clear = listening(board, p, port);
    const DmxPort& record = dmxPorts[port + 2];
    Pending q;
    q.active = true;
    q.request = r;
    q.wire = r.encode();
    q.uid = uidOf(port);
    // A break shorter than DMX512's 88 us or a mark after break below 8 us
    // the port may or may not take.
    bool timed = true;
    if (flags & 0x08) {
        const sim::Time breakLength = sim::us(in.u8() * 2), mab = sim::us(in.u8() / 4);
        timed = breakLength >= sim::us(88) && mab >= sim::us(8);
        q.end = p.controller->send(r, breakLength, mab);
    } else {
        q.end = p.controller->send(r);
    }
    if (clear && timed) q.judgement = judge(q.wire, q.uid, record.discoveryMuted, record.rdmEnabled);
    q.turnaroundStart = q.end + (q.wire.size() > 2 && q.wire[2] < 24 ? sim::us(88) : 0);
    q.settled = q.end + AnswerOver;
    pending[port] = q;
    busy(port, q.settled + (q.judgement.outcome == Outcome::Unknown ? Settling : 0));
}

// Command 7: at once, or as an application that answers the pending request
// `steps` x 25 us after its end. Whatever it sends is the page's response as
// the application left it.
void command7(fuzz::Board& board, fuzz::DmxPortRig& p, unsigned port, unsigned steps) {
    Pending& q = pending[port];
    if (steps && q.active) {
        const sim::Time at = q.end + steps * AnswerStep;
        if (board.sys().now() < at) board.sys().runUntil(at);
    }
    const uint8_t* response = p.page.data + offsetof(DmxSharedPage, response);
    std::vector<uint8_t> bytes(response, response + response[2] + 2);
    const sim::Time now = board.sys().now();
    if (q.active && now < q.settled) {
        if (q.judgement.outcome != Outcome::Turnaround || ++q.commands7 > 1 || now < q.turnaroundStart + Decoded)
            disturb(board, port);
        q.answeredAt = now;
        q.answer = bytes;
        q.settled = std::max(q.settled, now + responseTime(bytes.size()));
        busy(port, q.settled + (q.judgement.outcome == Outcome::Unknown ? Settling : 0));
    } else {
        busy(port, now + responseTime(bytes.size()) + Settling);
    }
    p.dev.writeRegister(3, 7);
}

void checkReply(fuzz::DmxPortRig& p, unsigned port) {
    const sim::RdmReply reply = p.controller->reply();
    if (reply.kind != sim::RdmReply::Kind::Discovery) return;
    for (const sim::RdmUid& u : answerable[port])
        if (reply.discovered == u) return;
    fuzz::fail("RDM: a discovery answer carries a UID the port never had since the request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    fuzz::DmxRig rig(board);
    for (unsigned i = 0; i < 2; ++i) {
        host::Device& dev = rig.ports[i].dev;
        for (auto [reg, v] : {std::pair<Value, Value>{15, 1}, {3, 3}, {12, Manufacturer}, {13, DeviceId[i]}})
            dev.writeRegister(reg, v);
        answerable[i] = {uidOf(i)};
        pending[i] = {};
        busyUntil[i] = 0;
    }
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        const uint8_t code = in.u8();
        const unsigned port = code >> 7;
        fuzz::DmxPortRig& p = rig.ports[port];
        settle(board, rig);
        switch (code % 10) {
        case 0:
            sendRequest(board, p, port, in);
            break;
        case 1: {
            sim::DmxPacket packet = fuzz::packetFrom(in);
            if (!packet.bytes.empty() && (code & 0x40)) packet.bytes[0] = 0xCC;
            disturb(board, port);
            p.dmx().send(packet);
            busy(port, p.dmx().idleAt() + AnswerOver + Settling);
            break;
        }
        case 2: {  // a command; 7 with the upper bits: the application's timed answer
            const uint8_t c = in.u8();
            if (c % 8 == 7) {
                command7(board, p, port, c >> 3);
                break;
            }
            disturb(board, port);
            p.dev.writeRegister(3, c % 8);
            break;
        }
        case 3: {  // the application's response: any length byte, any bytes
            uint8_t* response = p.page.data + offsetof(DmxSharedPage, response);
            const size_t n = in.u8();
            for (size_t i = 0; i < n; ++i) response[i] = in.u8();
            break;
        }
        case 4: {
            uint8_t record[32];
            const Value kind = fuzz::statusKind(in, 3), length = fuzz::statusLength(in);
            fuzz::readStatusGuarded(p.dev, kind, length, record);
            break;
        }
        case 5: {
            Value v = 0xA5A5A5A5;
            const Value reg = fuzz::registerNumber(in, 20);
            if (p.dev.readRegister(reg, &v) != Success) check(v == 0xA5A5A5A5, "DMX: a failed read stored a value");
            break;
        }
        case 6:
            rig.drain(board, sim::ms(3));
            settle(board, rig);
            checkReply(p, port);
            break;
        case 7: {
            const Value reg = fuzz::registerNumber(in, 20);
            disturb(board, port);
            // Command 7 among them sends the page's response at once.
            if (reg == 3) busy(port, board.sys().now() + responseTime(LongestResponse) + Settling);
            p.dev.writeRegister(reg, fuzz::word(in));
            break;
        }
        case 8:
            board.sys().runFor(sim::us(in.u16()));
            break;
        default: {  // a UID, a mute or an RDM switch
            static constexpr Value regs[] = {12, 13, 14, 15};
            const Value reg = regs[in.u8() % 4];
            disturb(board, port);
            p.dev.writeRegister(reg, in.flag() ? in.u32() : in.u8() % 2);
            break;
        }
        }
        if (p.dev.notificationPending()) p.dev.wait(0);
        answerable[port].push_back(uidOf(port));
        settle(board, rig);
        board.checkAll();
    }
    rig.drain(board, sim::ms(3));
    for (const Pending& q : pending)
        if (q.active && board.sys().now() < q.settled) board.sys().runUntil(q.settled);
    settle(board, rig);
    checkReply(rig.ports[0], 0);
    checkReply(rig.ports[1], 1);
    board.checkAll();
    return 0;
}
