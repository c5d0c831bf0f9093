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

sim::CanFrame cantestFrame(uint32_t id) {
    sim::CanFrame f;
    f.id = id;
    f.dlc = 8;
    for (unsigned i = 0; i < 8; ++i) f.data[i] = uint8_t(id + i);
    return f;
}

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

// Bus off: the controller becomes error active again only after 128
// occurrences of 11 consecutive recessive bits (CAN 2.0): 1408 bit times of an
// idle bus, never while the bus is held dominant.
TEST(CanModel, BusOffRecoversAfter128RunsOfElevenRecessiveBits) {
    ModelRig r;
    sim::CanNode node(r.bus, "node");
    r.bus.holdDominant(true);
    r.transmit(1, 0x42, 0);
    r.board.clock.advance(sim::us(400));
    ASSERT_TRUE(r.can.status() & Can::BOFF);
    for (int step = 0; step < 5000; ++step) {
        r.board.clock.advance(sim::us(10));
        ASSERT_TRUE(r.can.status() & Can::BOFF) << "a bus held dominant never lets it recover";
    }
    r.bus.holdDominant(false);
    r.board.clock.advance(128 * 11 * r.bus.bitTime() - sim::us(2));
    EXPECT_TRUE(r.can.status() & Can::BOFF);
    r.board.clock.advance(sim::us(4));
    EXPECT_FALSE(r.can.status() & Can::BOFF);
    EXPECT_TRUE(r.can.status() & Can::ERRA);
    EXPECT_EQ(r.can.tec(), 0u);
    r.board.clock.advance(sim::us(300));
    EXPECT_TRUE(r.can.mailbox(1).msr & Can::MSR_MRDY) << "sent after recovery";
}

// Back-to-back traffic of other nodes leaves 11 recessive bits between two
// frames (acknowledge delimiter, end of frame, intermission): recovery takes
// about 128 frames, not a fixed time.
TEST(CanModel, BusOffUnderBackToBackTrafficRecoversAfterAbout128Frames) {
    ModelRig r;
    sim::CanNode sender(r.bus, "sender"), listener(r.bus, "listener");
    r.bus.holdDominant(true);
    r.transmit(1, 0x42, 0);
    r.board.clock.advance(sim::us(400));
    ASSERT_TRUE(r.can.status() & Can::BOFF);
    for (uint32_t n = 0; n < 400; ++n) sender.send(cantestFrame(0x1000 + n));
    unsigned framesWhileBusOff = 0;
    r.bus.onFrame = [&](const sim::CanBus::Record& rec) {
        if (rec.sender == "sender" && (r.can.status() & Can::BOFF)) ++framesWhileBusOff;
    };
    r.bus.holdDominant(false);
    r.board.clock.advance(sim::ms(60));
    EXPECT_FALSE(r.can.status() & Can::BOFF);
    EXPECT_GE(framesWhileBusOff, 126u);
    EXPECT_LE(framesWhileBusOff, 128u);
    EXPECT_TRUE(r.can.mailbox(1).msr & Can::MSR_MRDY) << "it takes part again once recovered";
}

// An abort acts on a transfer request only: a receive mailbox keeps the frame
// it holds, and a transmit mailbox with nothing to send stays ready without
// MABT; a waiting transfer is cancelled with MABT and MRDY.
TEST(CanModel, AbortCancelsOnlyAPendingTransfer) {
    ModelRig r;
    sim::CanNode node(r.bus, "node");
    r.receive(2, 0, 0);
    node.send(cantestFrame(0x77));
    r.board.clock.advance(sim::us(300));
    ASSERT_TRUE(r.can.mailbox(2).msr & Can::MSR_MRDY);
    r.board.bus.write32(mb(2, Can::MCR), Can::MCR_MACR);
    EXPECT_EQ(r.can.mailbox(2).msr & (Can::MSR_MRDY | Can::MSR_MABT), Can::MSR_MRDY);
    EXPECT_EQ(r.board.bus.read32(mb(2, Can::MID)), 0x77u | Can::MIDE);

    r.transmit(1, 0x42, 1);
    r.board.clock.advance(sim::us(300));
    ASSERT_TRUE(r.can.mailbox(1).msr & Can::MSR_MRDY);
    r.board.bus.write32(BASE + Can::ACR, 1u << 1);
    EXPECT_EQ(r.can.mailbox(1).msr & (Can::MSR_MRDY | Can::MSR_MABT), Can::MSR_MRDY) << "nothing was pending";

    node.setMode(sim::CanNode::Mode::Silent);  // unacknowledged: the frame keeps waiting between attempts
    r.transmit(3, 0x43, 1);
    r.board.clock.advance(sim::us(20));
    for (int i = 0; i < 1000 && r.can.status() & Can::TBSY; ++i) r.board.clock.advance(sim::ns(500));
    r.board.bus.write32(mb(3, Can::MCR), Can::MCR_MACR);
    r.board.clock.advance(sim::us(200));
    EXPECT_EQ(r.can.mailbox(3).msr & (Can::MSR_MRDY | Can::MSR_MABT), Can::MSR_MRDY | Can::MSR_MABT);
    EXPECT_TRUE(r.board.bus.guestErrors().empty());
}

struct TimingCase {
    const char* name;
    uint32_t br;
    bool valid;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class CanBitTiming : public ::testing::TestWithParam<TimingCase> {};

// A prescaler of 0 and a phase 2 segment of 0 are not allowed.
TEST_P(CanBitTiming, InvalidFieldsAreGuestErrors) {
    sim::Board board;
    board.bus.write32(BASE + Can::BR, GetParam().br);
    EXPECT_EQ(board.bus.guestErrors().empty(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Fields, CanBitTiming,
                         ::testing::Values(TimingCase{"board_1Mbit", 0x00043754, true},
                                           TimingCase{"brp1_phase2_1", 0x00010001, true},
                                           TimingCase{"brp0", 0x00003754, false},
                                           TimingCase{"phase2_0", 0x00043750, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// The bus's log and a node's received list keep their last frames only (a
// long run stays in flat memory) and count every one: what they hold is the
// newest frames, in order, as they were sent.
TEST(CanBusRecorders, KeepTheLastFramesInOrderAndCountThemAll) {
    sim::Clock clock;
    sim::CanBus bus(clock);
    sim::CanNode a(bus, "a"), b(bus, "b");
    bus.setLogCapacity(5);
    b.setReceivedCapacity(3);
    constexpr uint32_t Frames = 12;
    for (uint32_t i = 0; i < Frames; ++i) {
        sim::CanFrame f = cantestFrame(0x1000 + i * 0x111);
        f.data[7] = uint8_t(0xF0 ^ i);
        a.send(f);
    }
    clock.advance(sim::ms(5));
    ASSERT_EQ(a.sent(), Frames);
    EXPECT_EQ(bus.logged(), Frames);
    EXPECT_EQ(b.receivedCount(), Frames);
    ASSERT_EQ(bus.log().size(), 5u);
    ASSERT_EQ(b.receivedFrames().size(), 3u);
    for (uint32_t k = 0; k < 5; ++k) {
        const uint32_t i = Frames - 5 + k;
        sim::CanFrame f = cantestFrame(0x1000 + i * 0x111);
        f.data[7] = uint8_t(0xF0 ^ i);
        EXPECT_EQ(bus.log()[k].frame, f) << "log record " << k;
        if (k >= 2) {
            EXPECT_EQ(b.receivedFrames()[k - 2], f) << "received " << k - 2;
        }
        if (k) {
            EXPECT_GT(bus.log()[k].start, bus.log()[k - 1].end);
        }
    }
    bus.clearLog();
    EXPECT_EQ(bus.logged(), 0u);
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
