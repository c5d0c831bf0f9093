// The CAN controller model and the bus on their own, driven through the
// register map: frame durations, acceptance, transmit order, fault
// confinement and synchronisation.
#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim/can_bus.h"
#include "sim/models/can.h"
#include "sim/models/pmc.h"

namespace {

using sim::Can;

constexpr uint32_t BASE = 0xFFFAC000;
uint32_t mb(unsigned n, uint32_t reg) { return BASE + Can::MB0 + Can::MB_STRIDE * n + reg; }

struct ModelRig {
    ModelRig() {
        board.bus.write32(0xFFFFFC10, 1u << 12);  // PMC_PCER: CAN clock
        board.bus.write32(BASE + Can::BR, 0x00043754);
        board.bus.write32(BASE + Can::MR, Can::MR_CANEN);
        board.clock.advance(sim::us(20));
    }
    void transmit(unsigned n, uint32_t id, uint8_t dlc, uint32_t prior = 0) {
        board.bus.write32(mb(n, Can::MMR), 3u << 24 | prior << 16);
        board.bus.write32(mb(n, Can::MID), id | Can::MIDE);
        board.bus.write32(mb(n, Can::MDL), 0x04030201);
        board.bus.write32(mb(n, Can::MCR), Can::MCR_MTCR | uint32_t(dlc) << 16);
    }
    void receive(unsigned n, uint32_t id, uint32_t mask) {
        board.bus.write32(mb(n, Can::MMR), 1u << 24);
        board.bus.write32(mb(n, Can::MAM), mask | Can::MIDE);
        board.bus.write32(mb(n, Can::MID), id | Can::MIDE);
    }
    sim::Board board;
    Can& can = *board.can;
    sim::CanBus& bus = *board.canBus;
};

TEST(CanModel, SynchronisesAfterElevenRecessiveBits) {
    sim::Board board;
    board.bus.write32(0xFFFFFC10, 1u << 12);
    board.bus.write32(BASE + Can::BR, 0x00043754);
    board.bus.write32(BASE + Can::MR, Can::MR_CANEN);
    board.clock.advance(sim::us(10));
    EXPECT_FALSE(board.can->status() & Can::WAKEUP);
    board.clock.advance(sim::us(2));
    EXPECT_TRUE(board.can->status() & Can::WAKEUP);
}

TEST(CanModel, NoClockNoSynchronisationAndDominantBusHoldsItOff) {
    sim::Board board;
    board.bus.write32(BASE + Can::BR, 0x00043754);
    board.bus.write32(BASE + Can::MR, Can::MR_CANEN);
    board.clock.advance(sim::us(100));
    EXPECT_FALSE(board.can->synchronised()) << "the protocol engine needs its peripheral clock";
    board.canBus->holdDominant(true);
    board.bus.write32(0xFFFFFC10, 1u << 12);
    board.clock.advance(sim::ms(1));
    EXPECT_FALSE(board.can->synchronised());
    board.canBus->holdDominant(false);
    board.clock.advance(sim::us(12));
    EXPECT_TRUE(board.can->synchronised());
}

TEST(CanModel, FramesLastTheirStuffedLengthAndFollowAfterTheIntermission) {
    ModelRig r;
    sim::CanNode node(r.bus, "node");
    sim::CanFrame a = {}, b = {};
    a.id = 0x1FFFFFFF;
    a.dlc = 8;
    for (auto& d : a.data) d = 0xFF;
    b.id = 0;
    b.dlc = 8;  // all zeros: the most stuff bits
    node.send(a);
    node.send(b);
    r.board.clock.advance(sim::us(400));
    ASSERT_EQ(r.bus.log().size(), 2u);
    unsigned bitsA = sim::canFrameBits(a), bitsB = sim::canFrameBits(b);
    EXPECT_GE(bitsA, 128u);
    EXPECT_GT(bitsB, bitsA);
    EXPECT_LE(bitsB, 128u + 24u);
    EXPECT_EQ(r.bus.log()[0].end - r.bus.log()[0].start, bitsA * sim::us(1));
    EXPECT_EQ(r.bus.log()[1].start - r.bus.log()[0].end, 3 * sim::us(1)) << "intermission";
    EXPECT_EQ(r.bus.log()[1].end - r.bus.log()[1].start, bitsB * sim::us(1));
}

TEST(CanModel, TransmitOrderByPriorityThenMailboxNumber) {
    ModelRig r;
    sim::CanNode node(r.bus, "node");
    r.bus.holdDominant(true);  // all four become pending before the bus frees
    r.transmit(5, 0x500, 0, 1);
    r.transmit(2, 0x200, 0, 1);
    r.transmit(9, 0x900, 0, 0);
    r.transmit(3, 0x300, 0, 2);
    r.bus.holdDominant(false);
    r.board.clock.advance(sim::ms(1));
    ASSERT_EQ(node.receivedFrames().size(), 4u);
    EXPECT_EQ(node.receivedFrames()[0].id, 0x900u);
    EXPECT_EQ(node.receivedFrames()[1].id, 0x200u);
    EXPECT_EQ(node.receivedFrames()[2].id, 0x500u);
    EXPECT_EQ(node.receivedFrames()[3].id, 0x300u);
    EXPECT_EQ(r.can.status() & 0xFFFF, (1u << 2 | 1u << 3 | 1u << 5 | 1u << 9));
}

TEST(CanModel, LowestReadyMailboxTakesTheFrameAndAFullOneCountsTheLoss) {
    ModelRig r;
    sim::CanNode node(r.bus, "node");
    r.receive(3, 0x10, 0x1FFFFFF0);
    r.receive(7, 0, 0);
    sim::CanFrame f = {};
    f.id = 0x12;
    f.dlc = 1;
    f.data[0] = 0xAB;
    node.send(f);
    f.id = 0x13;
    node.send(f);
    f.id = 0x14;
    node.send(f);
    r.board.clock.advance(sim::us(500));
    EXPECT_EQ(r.can.mailbox(3).mid, 0x12u | Can::MIDE) << "the received identifier is stored";
    EXPECT_EQ(r.can.mailbox(7).mid, 0x13u | Can::MIDE);
    uint32_t msr3 = r.board.bus.read32(mb(3, Can::MSR));
    EXPECT_TRUE(msr3 & Can::MSR_MMI) << "the third frame found both full";
    EXPECT_EQ((msr3 >> 16) & 0xF, 1u);
    EXPECT_FALSE(r.board.bus.read32(mb(3, Can::MSR)) & Can::MSR_MMI) << "cleared by reading";
    EXPECT_EQ(r.board.bus.read32(mb(3, Can::MFID)), 0x2u) << "the identifier bits outside the mask";
    EXPECT_EQ(r.board.bus.read32(mb(3, Can::MDL)) & 0xFF, 0xABu);
}

TEST(CanModel, UnacknowledgedFrameRepeatsAndStopsCountingWhenErrorPassive) {
    ModelRig r;
    sim::CanNode silent(r.bus, "listener", sim::CanNode::Mode::Silent);
    r.transmit(1, 0x42, 8);
    r.board.clock.advance(sim::ms(20));
    EXPECT_FALSE(r.can.mailbox(1).msr & Can::MSR_MRDY) << "never completes";
    EXPECT_GE(r.can.tec(), 128u);
    EXPECT_LT(r.can.tec(), 256u);
    uint32_t sr = r.board.bus.read32(BASE + Can::SR);
    EXPECT_TRUE(sr & Can::ERRP);
    EXPECT_TRUE(sr & Can::WARN);
    EXPECT_TRUE(sr & Can::AERR);
    EXPECT_FALSE(sr & Can::BOFF);
    EXPECT_GT(r.bus.log().size(), 50u);
    EXPECT_TRUE(silent.receivedFrames().empty());
    EXPECT_EQ(r.board.bus.read32(BASE + Can::ECR) >> 16, r.can.tec());
    // Acknowledged at last: it completes and the counter comes down.
    sim::CanNode node(r.bus, "node");
    r.board.clock.advance(sim::us(300));
    EXPECT_TRUE(r.can.mailbox(1).msr & Can::MSR_MRDY);
}

TEST(CanModel, DominantBusDrivesATransmitterBusOffAndItRecovers) {
    ModelRig r;
    sim::CanNode node(r.bus, "node");
    r.bus.holdDominant(true);
    r.transmit(1, 0x42, 0);
    r.board.clock.advance(sim::us(400));
    EXPECT_TRUE(r.can.status() & Can::BOFF);
    r.bus.holdDominant(false);
    r.board.clock.advance(sim::ms(2));
    EXPECT_FALSE(r.can.status() & Can::BOFF);
    EXPECT_TRUE(r.can.status() & Can::ERRA);
    EXPECT_TRUE(r.can.mailbox(1).msr & Can::MSR_MRDY) << "sent after recovery";
}

TEST(CanModel, OutOfStepBitRateIsNotUnderstood) {
    ModelRig r;
    r.bus.setBitRate(500000);
    sim::CanNode node(r.bus, "node");
    r.transmit(1, 0x42, 0);
    r.board.clock.advance(sim::ms(1));
    EXPECT_TRUE(node.receivedFrames().empty());
    EXPECT_GT(r.can.tec(), 0u);
}

TEST(CanModel, ProducerAnswersARemoteFrameAndConsumerTakesTheAnswer) {
    ModelRig r;
    sim::CanNode node(r.bus, "node");
    r.board.bus.write32(mb(4, Can::MMR), 5u << 24);
    r.board.bus.write32(mb(4, Can::MAM), 0x1FFFFFFF | Can::MIDE);
    r.board.bus.write32(mb(4, Can::MID), 0x77 | Can::MIDE);
    r.board.bus.write32(mb(4, Can::MDL), 0xDDCCBBAA);
    r.board.bus.write32(mb(4, Can::MCR), Can::MCR_MTCR | 4u << 16);
    sim::CanFrame rtr = {};
    rtr.id = 0x77;
    rtr.remote = true;
    rtr.dlc = 4;
    node.send(rtr);
    r.board.clock.advance(sim::us(400));
    ASSERT_EQ(node.receivedFrames().size(), 1u);
    EXPECT_EQ(node.receivedFrames()[0].data[0], 0xAA);
    EXPECT_TRUE(r.can.mailbox(4).msr & Can::MSR_MRDY);

    const uint8_t answer[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    node.answerRemote(0x88, true, answer);
    r.board.bus.write32(mb(6, Can::MMR), 4u << 24);
    r.board.bus.write32(mb(6, Can::MAM), 0x1FFFFFFF | Can::MIDE);
    r.board.bus.write32(mb(6, Can::MID), 0x88 | Can::MIDE);
    r.board.bus.write32(mb(6, Can::MCR), Can::MCR_MTCR | 3u << 16);
    r.board.clock.advance(sim::us(400));
    EXPECT_TRUE(r.can.mailbox(6).msr & Can::MSR_MRDY);
    EXPECT_EQ(r.can.mailbox(6).mdl & 0xFF, 9u);
    EXPECT_EQ((r.can.mailbox(6).msr >> 16) & 0xF, 3u);
}

TEST(CanModel, LowPowerModeWaitsForPendingTransmissionsAndClearingItWakes) {
    ModelRig r;
    sim::CanNode node(r.bus, "node", sim::CanNode::Mode::Silent);
    r.transmit(1, 0x42, 0);
    r.board.bus.write32(BASE + Can::MR, Can::MR_CANEN | Can::MR_LPM);
    r.board.clock.advance(sim::us(500));
    EXPECT_FALSE(r.can.status() & Can::SLEEP) << "the frame waits for an acknowledgement";
    node.setMode(sim::CanNode::Mode::Acknowledge);
    r.board.clock.advance(sim::us(500));
    uint32_t sr = r.can.status();
    EXPECT_TRUE(sr & Can::SLEEP);
    EXPECT_FALSE(sr & Can::WAKEUP);
    node.send(sim::CanFrame{});
    r.board.clock.advance(sim::us(200));
    EXPECT_EQ(r.can.framesReceived(), 0u) << "asleep: takes no part";
    // Woken while the node repeats its unacknowledged frame: it synchronises
    // in the next interframe space and acknowledges the repetition.
    r.board.bus.write32(BASE + Can::MR, Can::MR_CANEN);
    r.board.clock.advance(sim::us(300));
    sr = r.can.status();
    EXPECT_FALSE(sr & Can::SLEEP);
    EXPECT_TRUE(sr & Can::WAKEUP);
    EXPECT_EQ(r.can.framesReceived(), 1u);
    EXPECT_EQ(node.queued(), 0u);
}

TEST(CanModel, InterruptLineFollowsStatusAndMask) {
    ModelRig r;
    r.transmit(2, 0x1, 0);
    EXPECT_FALSE(r.can.irq.level());
    sim::CanNode node(r.bus, "node");
    r.board.clock.advance(sim::us(200));
    EXPECT_FALSE(r.can.irq.level());
    r.board.bus.write32(BASE + Can::IER, 1u << 2);
    EXPECT_TRUE(r.can.irq.level());
    r.board.bus.write32(BASE + Can::IDR, 1u << 2);
    EXPECT_FALSE(r.can.irq.level());
    r.can.reset();
    EXPECT_EQ(r.can.status() & 0xFFFF, 0u);
}

}  // namespace
