// The simulated RDM controller on a bare line (no firmware): it lets go of
// the line after a request, and decodes what a responder drives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/clock.h"
#include "sim/dmx_line.h"
#include "dmx/rdm_fixture.h"
#include "sim/rdm_controller.h"

namespace {

constexpr sim::Time Bit = sim::us(4);

// A responder at the port's end: the levels of `streams` of bytes (11 bits
// each) driven from `at`, ANDed as on the wire when several answer at once.
void respond(sim::Clock& clock, sim::DmxLine& line, sim::Time at, const std::vector<std::vector<uint8_t>>& streams,
             sim::Time breakLength = 0, sim::Time mab = 0) {
    std::vector<std::pair<sim::Time, bool>> w;
    sim::Time t = at;
    if (breakLength) {
        w.emplace_back(t, false);
        t += breakLength;
        w.emplace_back(t, true);
        t += mab;
    }
    size_t longest = 0;
    for (const auto& s : streams) longest = std::max(longest, s.size());
    for (size_t i = 0; i < longest; ++i)
        for (unsigned k = 0; k < 11; ++k) {
            bool level = true;
            for (const auto& s : streams) {
                bool bit = i >= s.size() ? true : k == 0 ? false : k <= 8 ? ((s[i] >> (k - 1)) & 1) != 0 : true;
                level = level && bit;
            }
            w.emplace_back(t + Bit * (i * 11 + k), level);
        }
    w.emplace_back(t + Bit * longest * 11, true);
    for (const auto& [when, level] : w)
        clock.at(when, [&line, level = level] { line.drive(sim::DmxLine::End::Port, level); });
    clock.at(t + Bit * longest * 11 + Bit, [&line] { line.release(sim::DmxLine::End::Port); });
}

class RdmControllerModel : public ::testing::Test {
protected:
    sim::Clock clock;
    sim::DmxLine line{clock};
    sim::RdmController controller{clock, line};
};

TEST_F(RdmControllerModel, LetsGoOfTheLineAfterARequestAndTakesItAgain) {
    const sim::Time end = controller.send(sim::RdmRequest::discMute({1, 2}));
    clock.advanceTo(end - sim::us(1));
    EXPECT_TRUE(line.driving(sim::DmxLine::End::Controller).has_value());
    clock.advanceTo(end + sim::us(1));
    EXPECT_FALSE(line.driving(sim::DmxLine::End::Controller).has_value());
    const sim::Time start = controller.dmx().send(sim::DmxPacket::frame({1}));
    clock.advanceTo(start + sim::us(1));
    EXPECT_EQ(line.driving(sim::DmxLine::End::Controller), false) << "in its break";
}

TEST_F(RdmControllerModel, DecodesDiscoveryResponsesAndCollisions) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> streams;
        sim::RdmReply::Kind kind;
    };
    const sim::RdmUid a{0x4D4C, 0x12345678}, b{0x4D4C, 0x12345679};
    std::vector<uint8_t> cut = dmxtest::encodedDiscovery(a);
    cut.resize(20);
    const Case cases[] = {
        {"one responder", {dmxtest::encodedDiscovery(a)}, sim::RdmReply::Kind::Discovery},
        {"short preamble", {dmxtest::encodedDiscovery(a, 2)}, sim::RdmReply::Kind::Discovery},
        {"two at once", {dmxtest::encodedDiscovery(a), dmxtest::encodedDiscovery(b)}, sim::RdmReply::Kind::Collision},
        {"cut short", {cut}, sim::RdmReply::Kind::Collision},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::Time end = controller.send(sim::RdmRequest::discUniqueBranch({0, 0}, {0xFFFF, 0xFFFFFFFE}));
        respond(clock, line, end + sim::us(200), c.streams);
        clock.advanceTo(end + sim::ms(3));
        sim::RdmReply r = controller.reply();
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.firstByte, sim::us(200));
        if (c.kind == sim::RdmReply::Kind::Discovery) {
            EXPECT_EQ(r.discovered, a);
        }
    }
}

TEST_F(RdmControllerModel, DecodesAResponseAndMeasuresItsLineStates) {
    sim::RdmRequest answer;
    answer.destination = {0x7FF0, 1};
    answer.source = {0x4D4C, 0x12345678};
    answer.commandClass = sim::rdm::GetResponse;
    answer.parameterId = 0x0060;
    answer.data = {1, 2, 3};
    const sim::Time end = controller.send(sim::RdmRequest::discMute({0x4D4C, 0x12345678}));
    respond(clock, line, end + sim::us(300), {answer.encode()}, sim::us(220), sim::us(44));
    clock.advanceTo(end + sim::ms(3));
    sim::RdmReply r = controller.reply();
    ASSERT_EQ(r.kind, sim::RdmReply::Kind::Response);
    EXPECT_TRUE(r.checksumOk);
    EXPECT_EQ(r.turnaround, sim::us(300));
    EXPECT_EQ(r.breakLength, sim::us(220));
    EXPECT_EQ(r.markAfterBreak, sim::us(44));
    EXPECT_EQ(r.longestSlot(), sim::us(44));
    EXPECT_EQ(r.source, answer.source);
    EXPECT_EQ(r.data, answer.data);

    sim::RdmRequest bad = answer;
    bad.badChecksum = true;
    const sim::Time end2 = controller.send(sim::RdmRequest::discMute({0x4D4C, 0x12345678}));
    respond(clock, line, end2 + sim::us(300), {bad.encode()}, sim::us(220), sim::us(44));
    clock.advanceTo(end2 + sim::ms(3));
    EXPECT_FALSE(controller.reply().checksumOk);
}

// A long run keeps only the hearing window: the edges held stay bounded, a
// request inside the window still decodes to what the responder sent, and
// one before it is marked forgotten rather than decoded from dropped edges.
TEST(RdmControllerHearing, HoldsOnlyItsWindowAndDecodesInsideIt) {
    sim::Clock clock;
    sim::DmxLine line{clock};
    sim::RdmController controller{clock, line, sim::ms(20)};
    std::vector<uint64_t> edgesPerRound;
    uint64_t edges = 0;
    const sim::DmxLine::ListenId counting = line.listen([&](bool) { ++edges; });
    auto answerOf = [](unsigned round) {
        sim::RdmRequest a;
        a.destination = {0x7FF0, 1};
        a.source = {0x4D4C, 0x12345678};
        a.transaction = uint8_t(round);
        a.commandClass = sim::rdm::GetResponse;
        a.parameterId = 0x0060;
        a.data = {uint8_t(round), uint8_t(round * 37 + 5), uint8_t(0xA0 ^ round)};
        return a;
    };
    std::vector<sim::Time> ends;
    size_t mostHeld = 0;
    constexpr unsigned Rounds = 40;
    for (unsigned round = 0; round < Rounds; ++round) {
        const uint64_t before = edges;
        ends.push_back(controller.send(sim::RdmRequest::discMute({0x4D4C, 0x12345678})));
        respond(clock, line, ends.back() + sim::us(300), {answerOf(round).encode()}, sim::us(176), sim::us(12));
        clock.advanceTo(ends.back() + sim::ms(10));
        edgesPerRound.push_back(edges - before);
        mostHeld = std::max(mostHeld, controller.edgesHeld());
    }
    line.unlisten(counting);
    // A round lasts about 11 ms, so the 20 ms window spans at most three.
    const uint64_t threeRounds = edgesPerRound[Rounds - 1] + edgesPerRound[Rounds - 2] + edgesPerRound[Rounds - 3];
    EXPECT_LE(mostHeld, threeRounds);
    EXPECT_GT(edges, 10 * mostHeld) << "the run heard far more than it holds";
    for (unsigned back : {1u, 2u}) {
        const unsigned round = Rounds - back;
        SCOPED_TRACE(round);
        const sim::RdmReply r = controller.decode(ends[round]);
        ASSERT_EQ(r.kind, sim::RdmReply::Kind::Response);
        EXPECT_TRUE(r.checksumOk);
        EXPECT_EQ(r.turnaround, sim::us(300));
        EXPECT_EQ(r.transaction, uint8_t(round));
        EXPECT_EQ(r.data, answerOf(round).data);
    }
    EXPECT_GT(controller.forgottenBefore(), ends[Rounds - 4]);
    for (unsigned round : {0u, Rounds - 4}) {
        const sim::RdmReply r = controller.decode(ends[round]);
        EXPECT_TRUE(r.forgotten) << round;
        EXPECT_EQ(r.kind, sim::RdmReply::Kind::None) << round;
        EXPECT_TRUE(r.bytes.empty()) << round;
    }
    EXPECT_FALSE(controller.decode(ends[Rounds - 1]).forgotten);

    // A controller put on a line that has run a while, asked before its
    // first request, has forgotten nothing yet.
    sim::Clock later;
    later.advance(sim::ms(5));
    sim::DmxLine quiet{later};
    sim::RdmController fresh{later, quiet, sim::ms(20)};
    EXPECT_FALSE(fresh.reply().forgotten);
}

}  // namespace
