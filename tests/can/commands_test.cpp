// The device's commands: the transmit queue with its level records and stall
// watchdog, the remote request, catch-all reception and the single shot.
#include <utility>
#include <vector>

#include "can/can_support.h"
#include "cpu/cpu.h"
#include "hw/at91sam9263.h"
#include "platform/host/interrupts.h"

namespace cantest {
namespace {

class Commands : public CanDevice {
protected:
    // A node that takes part but, while silent, acknowledges nothing: a frame
    // in mailbox 1 then never completes.
    void SetUp() override {
        CanDevice::SetUp();
        node = std::make_unique<sim::CanNode>(bus(), "module", sim::CanNode::Mode::Silent);
    }
    void TearDown() override { node.reset(); }

    // Sets the transmit queue's fill without sending (the ring's own steps).
    void setFill(Value fill) {
        canHal_Obj o = frameObj(0x10, 0);
        while (context().txRing.count < fill) ASSERT_TRUE(can_ringPut(&context().txRing, &o));
        while (context().txRing.count > fill) ASSERT_TRUE(can_ringGet(&context().txRing, &o));
    }
    // Lets exactly one frame of mailbox 1 complete.
    void completeOneFrame() {
        uint64_t before = can().framesSent();
        node->setMode(sim::CanNode::Mode::Acknowledge);
        for (int i = 0; i < 1000 && can().framesSent() == before; ++i) sys.runFor(sim::us(1));
        node->setMode(sim::CanNode::Mode::Silent);
        ASSERT_EQ(can().framesSent(), before + 1);
    }

    std::unique_ptr<sim::CanNode> node;
};

TEST_F(Commands, ZeroAndEightAndTheValueIgnored) {
    EXPECT_EQ(dev->writeRegister(0, 0xFFFFFFFF), Success);
    EXPECT_EQ(dev->writeRegister(8, 0), Failure);
    EXPECT_EQ(dev->writeRegister(1000, 1), Failure);
    ASSERT_EQ(queue(frameObj(5, 0)), Success);
    EXPECT_EQ(dev->writeRegister(1, 0xDEADBEEF), Success);
    EXPECT_EQ(context().txIdle, 0u);
}

TEST_F(Commands, IdleAndEmptyFailsAndLeavesMailboxOneFree) {
    EXPECT_EQ(command(1), Failure);
    EXPECT_EQ(canHal_context.mailboxAllocated[1], 0u);
    EXPECT_EQ(context().txIdle, 1u);
    node->setMode(sim::CanNode::Mode::Acknowledge);
    ASSERT_EQ(queue(frameObj(0x321, 1, {0x42})), Success);
    EXPECT_EQ(command(1), Success);
    EXPECT_TRUE(drain().empty()) << "the first frame after start-up raises no record";
    sys.runFor(sim::us(300));
    ASSERT_EQ(node->receivedFrames().size(), 1u);
    EXPECT_EQ(node->receivedFrames()[0].id, 0x321u);
    EXPECT_EQ(context().txIdle, 1u);
    EXPECT_EQ(canHal_context.mailboxAllocated[1], 0u) << "released when the ring ran empty";
}

TEST_F(Commands, WhileSendingCommandOneTakesNothingAndTheEventSendsTheNext) {
    ASSERT_EQ(queue(frameObj(1, 0)), Success);
    ASSERT_EQ(command(1), Success);
    ASSERT_EQ(queue(frameObj(2, 0)), Success);
    EXPECT_EQ(command(1), Success);
    EXPECT_EQ(context().txRing.count, 1u);
    node->setMode(sim::CanNode::Mode::Acknowledge);
    sys.runFor(sim::us(400));
    ASSERT_EQ(node->receivedFrames().size(), 2u);
    EXPECT_EQ(node->receivedFrames()[1].id, 2u);
    EXPECT_EQ(context().txSentCount, 2u);
}

TEST_F(Commands, LevelRecordsOnTheirThresholds) {
    struct Step {
        Value fill;
        std::vector<Value> tags;
    };
    const Step steps[] = {{37, {}},  {38, {}}, {89, {}},  {90, {CanTagLevelMiddle}}, {126, {}},
                          {127, {CanTagLevelHigh}}, {128, {}}, {100, {CanTagLevelMiddle}}, {50, {}},
                          {37, {CanTagLevelLow}},   {128, {CanTagLevelHigh}}, {60, {}}, {90, {CanTagLevelMiddle}}};
    ASSERT_EQ(queue(frameObj(1, 0)), Success);
    ASSERT_EQ(command(1), Success);  // mailbox 1 now holds a frame that never completes
    drain();
    for (const Step& s : steps) {
        setFill(s.fill);
        command(1);
        EXPECT_EQ(tags(drain()), s.tags) << "fill " << s.fill;
    }
}

TEST_F(Commands, FiftyTwoStalledCommandsInARowDropTheQueue) {
    for (Value fill : {Value(95), Value(128)}) {
        SCOPED_TRACE(fill);
        for (Value n = 0; n <= fill && context().txRing.count < 128; ++n) queue(frameObj(n, 0));
        setFill(fill);
        const Value level = fill >= 127 ? CanTagLevelHigh : CanTagLevelMiddle;
        Value resets = context().txResets;
        Error last = Success;
        int commands = 0;
        // The records each command pushed, in order: the first raises the
        // level, the 51 stalled ones after it push nothing, and the reset's
        // own command pushes the level again (the reset reported low), then
        // the next command the fall to low.
        std::vector<std::pair<int, Value>> pushed;  // (command number, tag)
        auto collect = [&](int n) {
            for (Value t : tags(drain())) pushed.emplace_back(n, t);
        };
        while (context().txResets == resets && commands < 60) {
            last = command(1);
            collect(++commands);
        }
        EXPECT_EQ(commands, 52);
        EXPECT_EQ(last, Failure);
        EXPECT_EQ(context().txRing.count, 0u);
        EXPECT_EQ(context().txResets, resets + 1);
        EXPECT_EQ(canHal_context.mailboxAllocated[1], 0u);
        EXPECT_EQ(command(1), Failure);
        collect(53);
        const std::vector<std::pair<int, Value>> expected{{1, level}, {52, level}, {53, CanTagLevelLow}};
        EXPECT_EQ(pushed, expected);
    }
}

TEST_F(Commands, ACompletionBetweenChecksStartsTheStallCountAgain) {
    for (Value n = 0; n < 100; ++n) ASSERT_EQ(queue(frameObj(n, 0)), Success);
    for (int i = 0; i < 51; ++i) ASSERT_EQ(command(1), Success) << i;
    completeOneFrame();
    ASSERT_EQ(command(1), Success);  // sees the completion
    for (int i = 0; i < 51; ++i) ASSERT_EQ(command(1), Success) << "stalled check " << i + 1;
    EXPECT_EQ(context().txResets, 0u);
    EXPECT_GT(context().txRing.count, 89u);
    EXPECT_EQ(command(1), Failure) << "the 52nd stalled check in a row resets";
    EXPECT_EQ(context().txResets, 1u);
}

TEST_F(Commands, RemoteRequestGetsItsAnswerAsOneRecord) {
    const uint8_t answer[8] = {0xA1, 0xB2, 0xC3, 0xD4, 5, 6, 7, 8};
    node->setMode(sim::CanNode::Mode::Acknowledge);
    node->answerRemote(0x0ABCDE, true, answer);
    canHal_Obj request = frameObj(0x0ABCDE, 4);
    ASSERT_EQ(dev->writeStatus(2, &request, sizeof request), Success);
    ASSERT_EQ(command(2), Success);
    sys.runFor(sim::us(400));
    auto records = drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, CanTagRequestAnswer);
    EXPECT_EQ(records[0].obj.id, 0x0ABCDEu);
    EXPECT_EQ(records[0].obj.length, 4);
    EXPECT_EQ(std::memcmp(records[0].obj.data, answer, 4), 0);
    EXPECT_EQ(context().requestIdle, 1u);
    EXPECT_EQ(canHal_context.mailboxAllocated[2] | canHal_context.mailboxAllocated[3], 0u);
    ASSERT_GE(bus().log().size(), 2u);
    EXPECT_TRUE(bus().log()[0].frame.remote);
}

TEST_F(Commands, RequestOutstandingRefusesASecondUntilCancelled) {
    node->setMode(sim::CanNode::Mode::Acknowledge);  // acknowledges, never answers
    canHal_Obj request = frameObj(0x77, 1);
    ASSERT_EQ(dev->writeStatus(2, &request, sizeof request), Success);
    ASSERT_EQ(command(2), Success);
    sys.runFor(sim::us(300));
    EXPECT_TRUE(drain().empty()) << "the remote frame going out raises no record";
    EXPECT_EQ(command(2), Failure);
    EXPECT_EQ(command(3), Success);
    EXPECT_EQ(command(3), Success);
    EXPECT_EQ(command(2), Success);
}

TEST_F(Commands, CatchAllUsesBothMailboxesInOrder) {
    node->setMode(sim::CanNode::Mode::Acknowledge);
    ASSERT_EQ(command(4), Success);
    uint32_t generation4 = can().mailbox(4).generation;
    EXPECT_EQ(command(4), Success);
    EXPECT_EQ(can().mailbox(4).generation, generation4) << "already on: no effect";
    // Three frames while the processor is masked: 4 and 5 take two, the third is ignored.
    uint32_t old = cpu::maskInterrupts();
    for (uint32_t id : {0x100u, 0x200u, 0x300u}) node->send(busFrame(id, 2, {uint8_t(id >> 8), 0x99}));
    sys.board().clock.advance(sim::us(400));
    EXPECT_TRUE(can().mailbox(5).msr & sim::Can::MSR_MRDY);
    cpu::restoreInterrupts(old);
    auto records = drain();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].obj.id, 0x100u);
    EXPECT_EQ(records[1].obj.id, 0x200u);
    EXPECT_EQ(records[1].obj.data[0], 2);
    EXPECT_EQ(records[1].tag, CanTagReceived);
    // Re-armed: the next frame comes through.
    node->send(busFrame(0x400, 0));
    sys.runFor(sim::us(200));
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_EQ(command(5), Success);
    EXPECT_EQ(command(5), Success);
    node->send(busFrame(0x500, 0));
    sys.runFor(sim::us(200));
    EXPECT_TRUE(drain().empty());
}

TEST_F(Commands, FrameDeliveredAfterReceptionWentOffIsDropped) {
    node->setMode(sim::CanNode::Mode::Acknowledge);
    ASSERT_EQ(command(4), Success);
    // Command 5 marks reception off (its second atomic step) before it releases
    // mailboxes 4 and 5: a frame completing then reaches the handler.
    uint64_t received = can().framesReceived();
    uint64_t taken = sys.interrupts().vector(17).taken;
    sys.injectAfterAtomics(2, [&] {
        node->send(busFrame(0x66, 0));
        sys.board().clock.advance(sim::us(150));
    });
    ASSERT_EQ(command(5), Success);
    EXPECT_EQ(can().framesReceived(), received + 1);
    EXPECT_GT(sys.interrupts().vector(17).taken, taken);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(command(4), Success);
    node->send(busFrame(0x67, 0));
    sys.runFor(sim::us(200));
    auto records = drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].obj.id, 0x67u);
}

TEST_F(Commands, SingleShotReportsItsCompletion) {
    node->setMode(sim::CanNode::Mode::Acknowledge);
    canHal_Obj shot = frameObj(0x1FFFFFFF, 2, {0xCA, 0xFE});
    ASSERT_EQ(dev->writeStatus(3, &shot, sizeof shot), Success);
    ASSERT_EQ(command(6), Success);
    EXPECT_EQ(command(6), Failure);
    sys.runFor(sim::us(300));
    auto records = drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, CanTagSingleShotSent);
    EXPECT_EQ(records[0].obj.id, 0x1FFFFFFFu);
    ASSERT_EQ(node->receivedFrames().size(), 1u);
    EXPECT_EQ(node->receivedFrames()[0].data[1], 0xFE);
    EXPECT_EQ(command(6), Success) << "free again without command 7";
    EXPECT_EQ(command(7), Success);
    EXPECT_EQ(command(7), Success);
}

struct TakenCase {
    const char* name;
    Value command, mailbox;
};
void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class MailboxTaken : public Commands, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(MailboxTaken, CommandFailsAndLeavesItsRoleIdle) {
    const TakenCase& c = GetParam();
    ASSERT_EQ(queue(frameObj(1, 0)), Success);
    canHal_Obj o = frameObj(2, 0);
    ASSERT_EQ(dev->writeStatus(2, &o, sizeof o), Success);
    ASSERT_EQ(dev->writeStatus(3, &o, sizeof o), Success);
    ASSERT_EQ(canHal_RequestObj(c.mailbox), 1u);
    EXPECT_EQ(command(c.command), Failure);
    EXPECT_EQ(context().txIdle, 1u);
    EXPECT_EQ(context().requestIdle, 1u);
    EXPECT_EQ(context().singleShotIdle, 1u);
    EXPECT_TRUE(bus().log().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MailboxTaken,
                         ::testing::Values(TakenCase{"transmit", 1, 1}, TakenCase{"request", 2, 2},
                                           TakenCase{"answer", 2, 3}, TakenCase{"single_shot", 6, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, ErrorBitsAreRecordedAsTheyStand) {
    node->setMode(sim::CanNode::Mode::Acknowledge);
    ASSERT_EQ(command(4), Success);
    node->send(busFrame(1, 0));
    sys.runFor(sim::us(200));
    EXPECT_TRUE(context().errors & (1u << 16)) << "ERRA comes with every interrupt";
}

}  // namespace
}  // namespace cantest
