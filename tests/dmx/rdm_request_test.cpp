// RDM requests through the line: destination kinds, checksums, the
// DISC_UNIQUE_BRANCH answer and its bounds, and what the application finds in
// the page for the requests it is given.
#include <cstring>
#include <optional>

#include "dmx/rdm_fixture.h"

namespace dmxtest {
namespace {

using RdmRequests = RdmFixture;
using Kind = sim::RdmReply::Kind;

struct DestinationCase {
    const char* name;
    sim::RdmUid to;
    Value event;        // what the application is told; 0: nothing
    Kind answer;        // what the line carries back
    bool counted;       // rdmPackets + 1
};

TEST_F(RdmRequests, DestinationKindsDecideWhoIsToldAndWhatGoesBack) {
    const DestinationCase cases[] = {
        {"own UID", Own, DmxEventRequest, Kind::Response, true},
        {"own manufacturer's broadcast", sim::RdmUid::allOf(Own.manufacturer), DmxEventBroadcast, Kind::None, true},
        {"broadcast to all", sim::RdmUid::all(), DmxEventBroadcast, Kind::None, true},
        {"other device", {Own.manufacturer, Own.device + 1}, 0, Kind::None, false},
        {"same device, other manufacturer", {uint16_t(Own.manufacturer + 1), Own.device}, 0, Kind::None, false},
        {"other manufacturer's broadcast", sim::RdmUid::allOf(uint16_t(Own.manufacturer + 1)), 0, Kind::None, false},
    };
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.name);
        port->record().event = DmxEventNone;
        while (port->dev->wait(0)) {
        }
        const Value before = port->status().rdmPackets;
        sim::RdmReply reply = exchange(request(c.to, sim::rdm::Get, 0x0060, {1, 2, 3}));
        EXPECT_EQ(port->status().rdmPackets - before, c.counted ? 1u : 0u);
        EXPECT_EQ(reply.kind, c.answer);
        EXPECT_EQ(port->status().rdmChecksumErrors, 0u);
        if (c.event == 0) {
            EXPECT_EQ(port->status().event, DmxEventNone);
            EXPECT_FALSE(port->dev->notificationPending());
            EXPECT_EQ(port->status().mode, DmxModeRdm) << "dropped: waits for the next break";
            EXPECT_EQ(port->status().phase, DmxPhaseIdle);
            continue;
        }
        EXPECT_TRUE(port->dev->notificationPending());
        const RdmRequestHeader h = port->pageRequest();
        EXPECT_EQ(h.destManufacturer, c.to.manufacturer);
        EXPECT_EQ(h.destDevice, c.to.device);
        if (c.event == DmxEventBroadcast) {
            EXPECT_EQ(port->status().event, DmxEventBroadcast);
            EXPECT_EQ(port->status().mode, DmxModeRdm);
            EXPECT_EQ(port->line.contentions(), 0u);
        } else {
            EXPECT_EQ(port->status().event, DmxEventAckTimerSent) << "unanswered: the port's own ACK_TIMER";
        }
    }
    EXPECT_EQ(port->line.contentions(), 0u);
}

TEST_F(RdmRequests, PageHoldsTheDecodedHeaderAndTheParameterData) {
    std::memset(port->page->data + 0x200, 0xEE, 0x140);
    sim::RdmRequest r = request(Own, sim::rdm::Set, 0x1234, {9, 8, 7, 6, 5});
    r.transaction = 0x5A;
    r.portId = 3;
    r.messageCount = 2;
    r.subDevice = 0xBEEF;
    port->controller.send(r);
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    EXPECT_EQ(port->status().event, DmxEventRequest);
    EXPECT_EQ(port->status().mode, DmxModeTransmit);
    EXPECT_EQ(port->status().phase, DmxPhaseTurnaround) << "the application is woken inside the turnaround";

    const uint8_t* p = port->page->data + 0x200;
    // Byte by byte, little-endian, reserved bytes 0.
    const uint8_t expected[40] = {0xCC, 0x01, 29,   0,    0x4C, 0x4D, 0,    0,    0x78, 0x56,
                                  0x34, 0x12, 0xF0, 0x7F, 0,    0,    0x01, 0,    0,    0,
                                  0x5A, 3,    2,    0,    0xEF, 0xBE, 0x30, 0,    0x34, 0x12,
                                  5,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    std::vector<uint8_t> wire = r.encode();
    for (int i = 0; i < 40; ++i) {
        uint8_t want = expected[i];
        if (i == 0x24) want = wire[30];  // checksum, low byte first
        if (i == 0x25) want = wire[29];
        EXPECT_EQ(p[i], want) << "page byte 0x" << std::hex << 0x200 + i;
    }
    EXPECT_EQ(std::vector<uint8_t>(p + 0x28, p + 0x2D), (std::vector<uint8_t>{9, 8, 7, 6, 5}));
    EXPECT_EQ(p[0x2D], 0xEE) << "nothing past the parameter data";
}

TEST_F(RdmRequests, ShortParameterDataLeavesTheLongerOneBehindIt) {
    port->controller.send(request(sim::RdmUid::all(), sim::rdm::Set, 0x00F0, {1, 2, 3, 4}));
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    sys.runFor(sim::ms(1));
    port->controller.send(request(sim::RdmUid::all(), sim::rdm::Set, 0x00F0, {}));
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    EXPECT_EQ(port->pageRequest().parameterDataLength, 0);
    EXPECT_EQ(port->pageRequest().parameterData, 0u);
    EXPECT_EQ(port->page->data[0x228], 1);
}

struct ChecksumCase {
    const char* name;
    sim::RdmUid to;
    Value checksumErrors;
};

TEST_F(RdmRequests, ChecksumErrorsCountOnlyForThePortsOwnRequests) {
    const ChecksumCase cases[] = {
        {"own UID", Own, 1},
        {"broadcast", sim::RdmUid::all(), 1},
        {"other device", {Own.manufacturer, 1}, 0},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DmxPortStatus before = port->status();
        sim::RdmRequest r = request(c.to);
        r.badChecksum = true;
        sim::RdmReply reply = exchange(r);
        EXPECT_EQ(reply.kind, Kind::None);
        EXPECT_EQ(port->status().rdmChecksumErrors - before.rdmChecksumErrors, c.checksumErrors);
        EXPECT_EQ(port->status().rdmPackets, before.rdmPackets);
        EXPECT_FALSE(port->dev->notificationPending());
        EXPECT_EQ(port->status().event, DmxEventNone);
    }
}

TEST_F(RdmRequests, ShortPacketFailsOnTheStaleBytesBehindIt) {
    sim::RdmRequest r = request(Own, sim::rdm::Get, 0x0060, {1, 2, 3, 4, 5, 6});
    r.truncateTo = 20;
    EXPECT_EQ(exchange(r).kind, Kind::None);
    EXPECT_EQ(port->status().rdmChecksumErrors, 1u);
    EXPECT_FALSE(port->dev->notificationPending());
}

TEST_F(RdmRequests, MessageLengthBelow24IsUsedAsItStands) {
    // Length byte 20: the checksum stands at bytes 20 and 21, over bytes 0-19.
    sim::RdmRequest r = request(Own);
    r.messageLength = 20;
    std::vector<uint8_t> bytes = r.encode();
    uint16_t sum = 0;
    for (int i = 0; i < 20; ++i) sum = uint16_t(sum + bytes[i]);
    std::vector<uint8_t> asSent = bytes;
    asSent[20] = uint8_t(sum >> 8);
    asSent[21] = uint8_t(sum);
    port->controller.send(asSent);
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    EXPECT_EQ(port->status().rdmPackets, 1u);
    EXPECT_EQ(port->pageRequest().messageLength, 20);
    EXPECT_EQ(port->pageRequest().checksum, sum);
    sys.runFor(sim::ms(3));

    // The same length byte with the checksum where 24 + data would put it.
    port->controller.send(bytes);
    sys.runFor(sim::ms(3));
    EXPECT_EQ(port->status().rdmChecksumErrors, 1u);
}

// Requests whose slots are spaced out, as E1.20 lets a controller send them,
// and ones that stop short: what ends each and what goes back.
struct SpacingCase {
    const char* name;
    sim::RdmRequest request;
    Kind answer;             // what the line carries back
    Value checksumErrors;    // the request was ended short and failed
};
void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

sim::RdmRequest spaced(sim::RdmRequest r, sim::Time gap, std::optional<size_t> truncateTo = std::nullopt) {
    r.interSlotGap = gap;
    r.truncateTo = truncateTo;
    return r;
}

class RequestSpacing : public RdmFixture, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(RequestSpacing, EndsAtItsLengthOrWhenTheLineFallsSilent) {
    const SpacingCase& c = GetParam();
    const sim::Time end = port->controller.send(c.request);
    sys.runUntil(end + sim::ms(5));
    const sim::RdmReply r = port->controller.decode(end);
    EXPECT_EQ(r.kind, c.answer);
    EXPECT_EQ(port->status().rdmChecksumErrors, c.checksumErrors);
    EXPECT_EQ(port->status().rdmPackets, c.checksumErrors ? 0u : 1u);
    if (c.answer == Kind::None) return;
    // E1.20's window, from the request's last stop bit.
    EXPECT_GE(r.turnaround, sim::us(176));
    EXPECT_LE(r.turnaround, sim::ms(2));
    if (c.answer == Kind::Response) {
        EXPECT_EQ(r.responseType, sim::rdm::AckTimer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestSpacing,
    ::testing::Values(
        SpacingCase{"get_back_to_back", request(Own), Kind::Response, 0},
        SpacingCase{"get_48us_between_slots", spaced(request(Own), sim::us(48)), Kind::Response, 0},
        SpacingCase{"get_1ms_between_slots", spaced(request(Own, sim::rdm::Get, 0x0060, {1, 2}), sim::ms(1)),
                    Kind::Response, 0},
        SpacingCase{"get_2100us_between_slots", spaced(request(Own), sim::us(2100)), Kind::Response, 0},
        SpacingCase{"branch_1ms_between_slots",
                    spaced(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}), sim::ms(1)),
                    Kind::Discovery, 0},
        SpacingCase{"spaced_get_stopping_short", spaced(request(Own, sim::rdm::Get, 0x0060, {1, 2, 3}), sim::ms(1), 22),
                    Kind::None, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct BranchCase {
    const char* name;
    sim::RdmUid uid;  // the port's
    sim::RdmUid lower, upper;
    sim::RdmUid to;
    bool answered;
};

void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryBranch : public RdmFixture, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(DiscoveryBranch, AnswersInsideTheBoundsOnly) {
    const BranchCase& c = GetParam();
    port->setUid(c.uid);
    sim::RdmReply reply = exchange(sim::RdmRequest::discUniqueBranch(c.lower, c.upper, c.to));
    EXPECT_EQ(port->status().rdmPackets, 1u);
    EXPECT_FALSE(port->dev->notificationPending()) << "never told to the application";
    EXPECT_EQ(port->status().event, DmxEventNone);
    if (!c.answered) {
        EXPECT_EQ(reply.kind, Kind::None);
        EXPECT_EQ(port->status().mode, DmxModeRdm);
        EXPECT_EQ(port->status().phase, DmxPhaseRdmPacket);
        return;
    }
    ASSERT_EQ(reply.kind, Kind::Discovery);
    EXPECT_EQ(reply.discovered, c.uid);
    EXPECT_EQ(reply.bytes.size(), 24u);
    port->expectListening();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryBranch,
    ::testing::Values(
        BranchCase{"whole_range", Own, {0, 0}, {0xFFFF, 0xFFFFFFFE}, sim::RdmUid::all(), true},
        BranchCase{"both_bounds_the_uid", Own, Own, Own, sim::RdmUid::all(), true},
        BranchCase{"lower_bound_the_uid", Own, Own, {0x7FFF, 0}, sim::RdmUid::all(), true},
        BranchCase{"just_above", Own, {Own.manufacturer, Own.device + 1}, {0x7FFF, 0}, sim::RdmUid::all(), false},
        BranchCase{"just_below", Own, {0, 0}, {Own.manufacturer, Own.device - 1}, sim::RdmUid::all(), false},
        BranchCase{"bounds_reversed", Own, {0xFFFF, 0}, {0, 0}, sim::RdmUid::all(), false},
        BranchCase{"across_manufacturers", {2, 5}, {1, 0x80000000}, {3, 1}, sim::RdmUid::all(), true},
        BranchCase{"across_manufacturers_below", {2, 5}, {1, 0x80000000}, {2, 4}, sim::RdmUid::all(), false},
        BranchCase{"unicast_like_broadcast", Own, {0, 0}, {0xFFFF, 0xFFFFFFFE}, Own, true},
        BranchCase{"manufacturer_broadcast", Own, {0, 0}, {0xFFFF, 0xFFFFFFFE}, sim::RdmUid::allOf(Own.manufacturer),
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RdmRequests, MutedPortCountsButDoesNotAnswerDiscovery) {
    port->dev->writeRegister(14, 1);
    EXPECT_EQ(exchange(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE})).kind, Kind::None);
    EXPECT_EQ(port->status().rdmPackets, 1u);
    port->dev->writeRegister(14, 0);
    EXPECT_EQ(exchange(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE})).kind, Kind::Discovery);
}

TEST_F(RdmRequests, DiscMuteReachesTheApplicationWithTheTurnaroundRunning) {
    port->controller.send(sim::RdmRequest::discMute(Own));
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    EXPECT_EQ(port->status().event, DmxEventRequest);
    EXPECT_EQ(port->status().phase, DmxPhaseTurnaround);
    EXPECT_EQ(port->pageRequest().commandClass, sim::rdm::Discovery);
    EXPECT_EQ(port->pageRequest().parameterId, sim::rdm::DiscMute);
    EXPECT_EQ(port->reg(14), 0u) << "muted only when the application says so";
}

TEST_F(RdmRequests, UidRegisterWriteRebuildsTheDiscoveryResponse) {
    port->dev->writeRegister(12, 0x12345);  // the low 16 bits
    EXPECT_EQ(port->reg(12), 0x2345u);
    sim::RdmReply r = exchange(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}));
    ASSERT_EQ(r.kind, Kind::Discovery);
    EXPECT_EQ(r.discovered, (sim::RdmUid{0x2345, Own.device}));
}

TEST_F(RdmRequests, DiscoveryResponseIsBuiltAtSetUpForTheUidZero) {
    // A second port the application enables without ever writing a UID.
    RdmPortRig other(sys, 2);
    for (auto [r, v] : std::vector<std::pair<Value, Value>>{{15, 1}, {3, 3}}) other.dev->writeRegister(r, v);
    sim::Time end = other.controller.send(sim::RdmRequest::discUniqueBranch({0, 0}, {0, 10}));
    sys.runUntil(end + sim::ms(3));
    sim::RdmReply reply = other.controller.decode(end);
    ASSERT_EQ(reply.kind, Kind::Discovery) << "the encoding of 0000:00000000, not zero bytes";
    EXPECT_EQ(reply.discovered, (sim::RdmUid{0, 0}));
}

}  // namespace
}  // namespace dmxtest
