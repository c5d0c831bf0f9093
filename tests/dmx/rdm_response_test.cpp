// RDM responses measured on the line: the application's answer in time, the
// port's own ACK_TIMER when it is too late, the discovery response, and how
// command 7 meets the end of the turnaround.
#include <cstring>

#include "dmx/rdm_fixture.h"

namespace dmxtest {
namespace {

using Kind = sim::RdmReply::Kind;
using RdmResponses = RdmFixture;

// One character of 11 bits at the port's rate (master clock 100.02 MHz,
// divisor 25: 3.9992 us a bit).
constexpr double BitUs = 3.9992;
constexpr double CharacterUs = 11 * BitUs;
// The port takes a request's end at its last byte's stop bit, 1.5 bits before
// that stop bit ends; its turnaround starts there.
constexpr double TurnaroundStartUs = -1.5 * BitUs;
// E1.20 (Table 3-4, responder packet spacing): no answer before 176 us after
// the end of the request's last stop bit, none after 2 ms.
constexpr double EarliestAnswerUs = 176;
constexpr double LatestAnswerUs = 2000;
// E1.20 Table 3-3 (responder packet timing): a response's break lasts 176 to
// 352 us, its mark after break 12 to 88 us.
constexpr double ResponderBreakMinUs = 176, ResponderBreakMaxUs = 352;
constexpr double ResponderMabMinUs = 12, ResponderMabMaxUs = 88;
// The port times each line state in USART characters and ends it in its
// interrupt, so a state lasts its characters (to a bit: where the first one
// starts) and at most that plus the time the processor takes to get there: a
// kernel tick ahead of the port's own handler run, each with the interrupt's
// entry and exit, and their register accesses. This is the model's bound,
// not a run's figure: the cost model's own figures give it.
constexpr double ResolutionUs = BitUs;
constexpr unsigned AccessesPerService = 64;
double serviceLateUs(const host::Options& o) {
    const host::CostModel& c = o.cost;
    const sim::Time late = 2 * (c.entry + c.exit) + c.handlerRun(6, 0, 0) + c.handlerRun(13, 0, 0) +
                           AccessesPerService * o.registerAccessCost;
    return double(late) / 1e6;
}

double micros(sim::Time t) { return double(t) / 1e6; }

// A line state of `characters` characters, ended by the port's interrupt
// after `services` interrupt services at most.
void expectLineState(const host::Options& o, double measuredUs, unsigned characters, const char* what,
                     unsigned services = 1) {
    EXPECT_GE(measuredUs, characters * CharacterUs - ResolutionUs) << what;
    EXPECT_LE(measuredUs, characters * CharacterUs + ResolutionUs + services * serviceLateUs(o)) << what;
}

// A response's break (5 characters) and mark after break (1), each inside
// what E1.20 allows a responder.
void expectResponderBreak(const host::Options& o, const sim::RdmReply& r) {
    const double breakUs = micros(r.breakLength), mabUs = micros(r.markAfterBreak);
    expectLineState(o, breakUs, 5, "break");
    expectLineState(o, mabUs, 1, "mark after break");
    EXPECT_GE(breakUs, ResponderBreakMinUs);
    EXPECT_LE(breakUs, ResponderBreakMaxUs);
    EXPECT_GE(mabUs, ResponderMabMinUs);
    EXPECT_LE(mabUs, ResponderMabMaxUs);
}

// Low stretches longer than a character (breaks) seen on the line after t.
int breaksAfter(const sim::DmxLine& line, sim::Time t) {
    int n = 0;
    const auto& c = line.capture();
    for (size_t i = 0; i + 1 < c.size(); ++i)
        if (c[i].time > t && !c[i].line && c[i + 1].time - c[i].time > sim::us(50)) ++n;
    return n;
}

// The application answers some time after its wake-up; 0 is the earliest
// answer there can be, command 7 right at event 4.
struct AnswerCase {
    double delayUs;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << "command 7 " << c.delayUs << " us after event 4"; }

class ApplicationAnswer : public RdmFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ApplicationAnswer, GoesOutInTimeButNoSoonerThan176us) {
    const sim::RdmRequest req = request(Own, sim::rdm::Get, 0x0060, {});
    const sim::Time end = port->controller.send(req);
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    ASSERT_EQ(port->status().event, DmxEventRequest);
    sys.runFor(sim::Time(GetParam().delayUs * 1e6));  // the application prepares its answer
    const std::vector<uint8_t> answer = responseTo(req, {0x01, 0x02, 0x03, 0x04});
    const sim::Time command7 = sys.now();
    port->respond(answer);
    EXPECT_EQ(port->status().event, DmxEventResponseSending);
    EXPECT_EQ(port->status().mode, DmxModeTransmit);
    sys.runUntil(end + sim::ms(4));

    sim::RdmReply r = port->controller.decode(end);
    ASSERT_EQ(r.kind, Kind::Response);
    EXPECT_TRUE(r.checksumOk);
    EXPECT_EQ(r.bytes, answer) << "sent unchanged";
    EXPECT_EQ(r.responseType, sim::rdm::Ack);
    EXPECT_GE(micros(r.turnaround), EarliestAnswerUs);
    EXPECT_LE(micros(r.turnaround), LatestAnswerUs);
    // One character of mark, or as many as keep the break 5 characters into
    // the turnaround.
    const double quiet = TurnaroundStartUs + 5 * CharacterUs;
    const double mark = micros(end + r.turnaround) - micros(command7);
    if (micros(command7) - micros(end) + CharacterUs >= quiet) {
        expectLineState(sys.options(), mark, 1, "one character of mark");
    } else {
        // Whole characters of mark: the break lands within one of the quiet time's end.
        EXPECT_GE(micros(r.turnaround), quiet - ResolutionUs) << "held to the quiet time";
        EXPECT_LE(micros(r.turnaround), quiet + CharacterUs + ResolutionUs + serviceLateUs(sys.options()));
    }
    expectResponderBreak(sys.options(), r);
    EXPECT_NEAR(micros(r.longestSlot()), CharacterUs, ResolutionUs) << "2 stop bits, no gap";
    EXPECT_EQ(port->record().ackTimerSent, 0u);
    EXPECT_EQ(breaksAfter(port->line, end), 1);
    port->expectListening();
    EXPECT_EQ(port->line.contentions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplicationAnswer,
                         ::testing::Values(AnswerCase{0}, AnswerCase{60}, AnswerCase{130}, AnswerCase{200},
                                           AnswerCase{500}),
                         [](const auto& info) { return "after_" + std::to_string(int(info.param.delayUs)) + "us"; });

// The port turns its line driver on at the request's last byte, while the
// controller still sends that byte's stop bits: both ends drive mark for that
// moment, and nothing on the line changes. E1.20 times the responder from the
// end of the request's last stop bit to the start of its response, the break
// (Table 3-4, responder packet spacing: at least 176 us, at most 2 ms); a line
// held at mark before the break is no part of that response. So the early
// driver is allowed, as long as the line stays at mark with no second level
// until the break, and the break keeps the 176 us.
TEST_F(RdmResponses, DriverGoesOnDuringTheLastStopBitAndHoldsMark) {
    const sim::RdmRequest req = request(Own, sim::rdm::Get, 0x0060, {});
    const sim::Time end = port->controller.send(req);
    const sim::Time lastStopBitsStart = end - sim::Time(2 * BitUs * 1e6);
    sys.runUntil(lastStopBitsStart);
    ASSERT_FALSE(port->driverOn());
    sim::Time driverOn = 0;
    for (sim::Time t = lastStopBitsStart; t < end + sim::us(20) && !driverOn; t += sim::ns(250)) {
        sys.runUntil(t);
        if (port->driverOn()) driverOn = t;
    }
    ASSERT_NE(driverOn, 0u) << "the driver goes on as the request ends";
    EXPECT_LT(driverOn, end) << "the case here: before the controller's last stop bit has ended";
    EXPECT_GT(driverOn, lastStopBitsStart) << "but not before its stop bits";
    sys.runUntil(end + sim::ms(4));
    const sim::RdmReply r = port->controller.decode(end);
    ASSERT_EQ(r.kind, Kind::Response);
    EXPECT_GE(micros(r.turnaround), EarliestAnswerUs);
    EXPECT_LE(r.turnaround, sim::ms(2));
    // Mark throughout, from the last stop bits to the break.
    for (const sim::DmxLine::Sample& c : port->line.capture()) {
        if (c.time >= lastStopBitsStart && c.time < end + r.turnaround) {
            EXPECT_TRUE(c.line) << micros(c.time - end);
        }
    }
    EXPECT_EQ(port->line.contentions(), 0u);
}

struct LateCase {
    const char* name;
    uint8_t commandClass;
    uint16_t pid;
    bool ackTimer;  // false: silence
    uint8_t responseClass;
};

TEST_F(RdmResponses, TooLateTheAckTimerOrForDiscoverySilence) {
    const LateCase cases[] = {
        {"GET", sim::rdm::Get, 0x0060, true, sim::rdm::GetResponse},
        {"SET", sim::rdm::Set, 0x1000, true, sim::rdm::SetResponse},
        {"DISC_MUTE", sim::rdm::Discovery, sim::rdm::DiscMute, false, 0},
        {"DISC_UN_MUTE", sim::rdm::Discovery, sim::rdm::DiscUnMute, false, 0},
        {"other discovery PID", sim::rdm::Discovery, 0x0004, false, 0},
    };
    uint8_t transaction = 0x40;
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::RdmRequest req = request(Own, c.commandClass, c.pid, {0xAB});
        req.transaction = ++transaction;
        req.messageCount = 3;
        const sim::Time end = port->controller.send(req);
        ASSERT_TRUE(port->dev->wait(sim::ms(3)));
        ASSERT_EQ(port->status().event, DmxEventRequest);
        // The application sleeps through the turnaround: woken again by event 5.
        ASSERT_TRUE(port->dev->wait(sim::ms(3)));
        EXPECT_EQ(port->status().event, DmxEventAckTimerSent);
        EXPECT_EQ(port->record().ackTimerSent, 1u);
        const sim::Time late = sys.now();
        port->respond(responseTo(req, {}));  // too late: dropped
        EXPECT_EQ(port->status().event, DmxEventAckTimerSent);
        sys.runUntil(end + sim::ms(4));

        sim::RdmReply r = port->controller.decode(end);
        EXPECT_EQ(breaksAfter(port->line, late), c.ackTimer ? 1 : 0) << "nothing after the late command 7";
        port->expectListening();
        if (!c.ackTimer) {
            EXPECT_EQ(r.kind, Kind::None);
            continue;
        }
        ASSERT_EQ(r.kind, Kind::Response);
        EXPECT_TRUE(r.checksumOk);
        EXPECT_EQ(r.bytes.size(), 28u);
        EXPECT_EQ(r.messageLength, 26);
        EXPECT_EQ(r.destination, Controller);
        EXPECT_EQ(r.source, Own);
        EXPECT_EQ(r.transaction, transaction);
        EXPECT_EQ(r.responseType, sim::rdm::AckTimer);
        EXPECT_EQ(r.messageCount, 3);
        EXPECT_EQ(r.subDevice, 0x0003);
        EXPECT_EQ(r.commandClass, c.responseClass);
        EXPECT_EQ(r.parameterId, c.pid);
        EXPECT_EQ(r.data, (std::vector<uint8_t>{0x00, 0x0A})) << "1 s";
        // 15 characters of turnaround and 1 of mark. Interrupts lie on the way
        // (the request's end, the turnaround's end, the mark's end), each
        // taken at the processor's cost.
        expectLineState(sys.options(), micros(r.turnaround) - TurnaroundStartUs, 16, "turnaround and mark", 3);
        expectResponderBreak(sys.options(), r);
        EXPECT_LE(micros(r.turnaround), LatestAnswerUs) << "inside the E1.20 window";
    }
    EXPECT_EQ(port->line.contentions(), 0u);
}

TEST_F(RdmResponses, DiscoveryResponseStartsNoSoonerThan176us) {
    sim::RdmReply r = exchange(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}));
    ASSERT_EQ(r.kind, Kind::Discovery);
    EXPECT_EQ(r.breakLength, 0u) << "no break";
    EXPECT_GE(micros(r.firstByte), EarliestAnswerUs);
    EXPECT_LE(micros(r.firstByte), LatestAnswerUs);
    EXPECT_NEAR(micros(r.longestSlot()), CharacterUs, ResolutionUs);
    // The E1.20 encoding, byte for byte.
    EXPECT_EQ(r.bytes, encodedDiscovery(Own));
    port->expectListening();

    // The next break starts reception again.
    port->controller.dmx().send(sim::DmxPacket::frame(std::vector<uint8_t>(40)));
    sys.runFor(sim::ms(3));
    EXPECT_EQ(port->status().mode, DmxModeDmx);
}

TEST_F(RdmResponses, CommandSevenOutsideATurnaroundTakesTheLineAtOnce) {
    const sim::RdmRequest req = request(Controller);
    const std::vector<uint8_t> answer = responseTo(req, {7});
    const sim::Time command7 = sys.now();
    port->respond(answer);
    EXPECT_FALSE(port->model().receiverEnabled());
    EXPECT_TRUE(port->driverOn());
    sys.runFor(sim::ms(3));
    sim::RdmReply r = port->controller.decode(command7);
    ASSERT_EQ(r.kind, Kind::Response);
    EXPECT_EQ(r.bytes, answer);
    expectLineState(sys.options(), micros(r.turnaround), 1, "one character of mark");
    port->expectListening();
}

TEST_F(RdmResponses, CommandFiveTurnsTheTransmitterOnAndSendsNothing) {
    port->dev->writeRegister(3, 5);
    EXPECT_TRUE(port->driverOn());
    EXPECT_TRUE(port->model().transmitterEnabled());
    EXPECT_FALSE(port->model().receiverEnabled());
    EXPECT_EQ(port->model().mr(), 0x28C1u);
    EXPECT_EQ(port->model().imr(), 0u);
    EXPECT_EQ(port->status().mode, DmxModeDmx) << "mode unchanged";
    sys.runFor(sim::ms(1));
    EXPECT_EQ(breaksAfter(port->line, 0), 0);
}

TEST_F(RdmResponses, TransmitterSwitchWritesTheUsartInItsOrder) {
    sim::Bus& bus = sys.board().bus;
    bus.startTrace(0xFFF90000, 0xFFF93FFF);
    port->dev->writeRegister(3, 5);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const sim::Access& a : bus.stopTrace())
        if (a.write) writes.emplace_back(a.address - 0xFFF90000, a.value);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x0C, 0x43FFF}, {0x120, 0x202}, {0x10C, 0},   {0x00, 0x20},  {0x00, 0x08},  {0x00, 0x40},
        {0x00, 0x04},    {0x00, 0x10},   {0x0C, ~0u},  {0x00, 0xAC},  {0x20, 25},    {0x28, 0},
        {0x120, 0x2},    {0x120, 0x200}, {0x118, 0},   {0x11C, 0},    {0x110, 0},    {0x114, 0},
        {0x108, 0},      {0x10C, 0},     {0x100, 0},   {0x104, 0},    {0x120, 0x1},  {0x120, 0x100},
        {0x04, 0x28C1},  {0x00, 0x100},  {0x00, 0x40}};
    EXPECT_EQ(writes, expected);
}

// A response started while the turnaround's end is half taken (ENDTX seen,
// TXEMPTY not yet) still gets its whole character of mark before the break.
TEST_F(RdmResponses, ResponseCuttingAHalfTakenStepKeepsItsMark) {
    const sim::RdmRequest req = request(Own);
    const sim::Time end = port->controller.send(req);
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    while (port->record().endTxSeen == 0 && sys.now() < end + sim::ms(2)) sys.runFor(sim::us(2));
    ASSERT_EQ(port->record().endTxSeen, 1u);
    ASSERT_EQ(port->record().phase, DmxPhaseTurnaround);
    const sim::Time command7 = sys.now();
    port->respond(responseTo(req, {}));
    sys.runUntil(end + sim::ms(4));
    sim::RdmReply r = port->controller.decode(end);
    ASSERT_EQ(r.kind, Kind::Response);
    EXPECT_EQ(r.responseType, sim::rdm::Ack);
    expectLineState(sys.options(), micros(end + r.turnaround - command7), 1, "one character of mark");
    expectResponderBreak(sys.options(), r);
}

// The turnaround's last character leaves the USART at every step of
// command 7: whatever the order, one whole response goes out per request.
TEST_F(RdmResponses, TurnaroundEndInsideCommandSevenGivesExactlyOneResponse) {
    bool sawAck = false, sawApplication = false;
    for (unsigned n = 0; n <= 48; ++n) {
        SCOPED_TRACE("end of turnaround after access " + std::to_string(n));
        sim::RdmRequest req = request(Own);
        req.transaction = uint8_t(n);
        const sim::Time end = port->controller.send(req);
        ASSERT_TRUE(port->dev->wait(sim::ms(3)));
        while (port->record().endTxSeen == 0) sys.runFor(sim::us(1));
        // The last character is in THR behind the one shifting: TXEMPTY is
        // less than two characters away.
        const sim::Time past = sys.now() + sim::us(100);
        const std::vector<uint8_t> answer = responseTo(req, {uint8_t(n)});
        std::memcpy(port->page->data + 0x400, answer.data(), answer.size());
        if (n == 0)
            sys.runUntil(past);
        else
            sys.injectAfterAccesses(n, [&] { sys.board().clock.advanceTo(past); });
        ASSERT_EQ(port->dev->writeRegister(3, 7), Success);
        sys.runUntil(end + sim::ms(4));
        while (port->dev->wait(0)) {
        }

        sim::RdmReply r = port->controller.decode(end);
        ASSERT_EQ(r.kind, Kind::Response);
        EXPECT_TRUE(r.checksumOk);
        EXPECT_EQ(breaksAfter(port->line, end), 1);
        EXPECT_EQ(r.transaction, uint8_t(n));
        if (r.responseType == sim::rdm::AckTimer) {
            sawAck = true;
            EXPECT_EQ(port->record().ackTimerSent, 1u);
            EXPECT_EQ(port->status().event, DmxEventAckTimerSent);
        } else {
            sawApplication = true;
            EXPECT_EQ(r.bytes, answer);
            EXPECT_EQ(port->record().ackTimerSent, 0u);
            EXPECT_EQ(port->status().event, DmxEventResponseSending);
        }
        port->expectListening();
    }
    EXPECT_TRUE(sawAck) << "the turnaround ended before command 7";
    EXPECT_TRUE(sawApplication);
    EXPECT_EQ(port->line.contentions(), 0u);
}

TEST_F(RdmResponses, UidWriteDoesNotRewriteADiscoveryResponseGoingOut) {
    const sim::RdmUid next{0x0102, 0x0A0B0C0D};
    const sim::Time end = port->controller.send(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}));
    sys.runUntil(end + sim::us(500));  // about half of the 24 bytes are out
    ASSERT_EQ(port->record().phase, DmxPhaseSendingData);
    port->setUid(next);
    sys.runUntil(end + sim::ms(3));
    sim::RdmReply r = port->controller.decode(end);
    ASSERT_EQ(r.kind, Kind::Discovery) << "one whole response, not half of each";
    EXPECT_EQ(r.discovered, Own);

    r = exchange(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}));
    ASSERT_EQ(r.kind, Kind::Discovery);
    EXPECT_EQ(r.discovered, next);
}

// Both ports, each with its own UID, answering requests that overlap in time.
TEST_F(RdmResponses, TwoPortsAnswerEachWithItsOwnUid) {
    const sim::RdmUid second{0x4D4C, 0x00000042};
    RdmPortRig other(sys, 2);
    other.start(second);
    RdmPortRig* rigs[2] = {port.get(), &other};
    const sim::RdmUid uids[2] = {Own, second};

    // Discovery on both lines at once.
    sim::Time ends[2];
    for (int i = 0; i < 2; ++i)
        ends[i] = rigs[i]->controller.send(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}));
    sys.runUntil(std::max(ends[0], ends[1]) + sim::ms(3));
    for (int i = 0; i < 2; ++i) {
        sim::RdmReply r = rigs[i]->controller.decode(ends[i]);
        ASSERT_EQ(r.kind, Kind::Discovery) << i;
        EXPECT_EQ(r.discovered, uids[i]) << i;
    }

    // Unanswered GETs, the second port's arriving inside the first's
    // turnaround: each ACK_TIMER is built from its own port's request.
    sim::RdmRequest reqs[2] = {request(Own, sim::rdm::Get, 0x0060), request(second, sim::rdm::Set, 0x0082)};
    reqs[0].transaction = 0x11;
    reqs[1].transaction = 0x22;
    reqs[1].source = {0x1234, 0x55667788};
    ends[0] = rigs[0]->controller.send(reqs[0]);
    sys.runUntil(ends[0] + sim::us(100));
    ends[1] = rigs[1]->controller.send(reqs[1]);
    sys.runUntil(ends[1] + sim::ms(4));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        sim::RdmReply r = rigs[i]->controller.decode(ends[i]);
        ASSERT_EQ(r.kind, Kind::Response);
        EXPECT_TRUE(r.checksumOk);
        EXPECT_EQ(r.responseType, sim::rdm::AckTimer);
        EXPECT_EQ(r.source, uids[i]);
        EXPECT_EQ(r.destination, reqs[i].source);
        EXPECT_EQ(r.transaction, reqs[i].transaction);
        EXPECT_EQ(r.parameterId, reqs[i].parameterId);
        EXPECT_EQ(rigs[i]->pageRequest().transactionNumber, reqs[i].transaction);
        rigs[i]->expectListening();
    }
}

}  // namespace
}  // namespace dmxtest
