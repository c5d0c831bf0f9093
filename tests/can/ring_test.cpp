// The two 128-entry rings: full, empty, wrap-around in both halves of the
// threshold at 64, lost records; and the status records around them.
#include <vector>

#include "can/can_support.h"

namespace cantest {
namespace {

canHal_Obj numbered(uint32_t n) {
    canHal_Obj o = frameObj(n, 8, {uint8_t(n), uint8_t(n >> 8), 0xA5, 0x5A, 1, 2, 3, uint8_t(~n)});
    o.type = n;
    o.mask = ~n;
    return o;
}

bool same(const canHal_Obj& a, const canHal_Obj& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct WrapCase {
    const char* name;
    unsigned standing;  // entries kept in the ring while cycling
};
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class RingWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(RingWrap, EntriesComeOutInOrderAcrossManyWraps) {
    static CanTxRing ring;
    std::memset(&ring, 0, sizeof ring);
    uint32_t in = 0, out = 0;
    for (; in < GetParam().standing; ++in) {
        canHal_Obj o = numbered(in);
        ASSERT_TRUE(can_ringPut(&ring, &o));
    }
    for (int round = 0; round < 300; ++round) {
        canHal_Obj put = numbered(in++);
        ASSERT_TRUE(can_ringPut(&ring, &put));
        canHal_Obj got;
        ASSERT_TRUE(can_ringGet(&ring, &got));
        ASSERT_TRUE(same(got, numbered(out))) << "entry " << out;
        ++out;
    }
    EXPECT_EQ(ring.count, GetParam().standing);
    EXPECT_GE(ring.writeIndex, 1u);
    EXPECT_LE(ring.writeIndex, 128u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingWrap,
                         ::testing::Values(WrapCase{"empty_between", 0}, WrapCase{"below_half", 10},
                                           WrapCase{"at_half", 64}, WrapCase{"above_half", 70},
                                           WrapCase{"nearly_full", 127}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ring, FullAt128AndEmptyAtZeroWithoutDrift) {
    static CanEventRing ring;
    std::memset(&ring, 0, sizeof ring);
    for (uint32_t n = 0; n < 128; ++n) {
        canHal_Obj o = numbered(n);
        ASSERT_TRUE(can_ringPut(&ring, CanTagReceived, &o));
    }
    canHal_Obj extra = numbered(999);
    EXPECT_FALSE(can_ringPut(&ring, CanTagReceived, &extra));
    EXPECT_EQ(ring.count, 128u);
    CanRxRecord r;
    for (uint32_t n = 0; n < 128; ++n) {
        ASSERT_TRUE(can_ringGet(&ring, &r));
        EXPECT_EQ(r.tag, CanTagReceived);
        ASSERT_TRUE(same(r.obj, numbered(n))) << n;
    }
    EXPECT_FALSE(can_ringGet(&ring, &r));
    EXPECT_EQ(ring.count, 0u) << "an empty get takes its change back";
    // The 129th entry of the ring's life lands in slot 0 again.
    ASSERT_TRUE(can_ringPut(&ring, CanTagReceived, &extra));
    EXPECT_TRUE(same(ring.obj[0], extra));
}

TEST(Ring, LevelRecordsCarryTheSlotsOldObject) {
    static CanEventRing ring;
    std::memset(&ring, 0, sizeof ring);
    canHal_Obj old = numbered(7);
    ASSERT_TRUE(can_ringPut(&ring, CanTagReceived, &old));
    CanRxRecord r;
    ASSERT_TRUE(can_ringGet(&ring, &r));
    for (int n = 0; n < 127; ++n) {
        ASSERT_TRUE(can_ringPut(&ring, CanTagLevelMiddle, nullptr));
        ASSERT_TRUE(can_ringGet(&ring, &r));
    }
    ASSERT_TRUE(can_ringPut(&ring, CanTagLevelHigh, nullptr));  // slot 0 again
    ASSERT_TRUE(can_ringGet(&ring, &r));
    EXPECT_EQ(r.tag, CanTagLevelHigh);
    EXPECT_TRUE(same(r.obj, old));
}

// ---- through the device's status interface ----------------------------------

TEST_F(CanDevice, TheTransmitQueueRefusesThe129thFrameUntilOneIsTaken) {
    for (uint32_t n = 0; n < 128; ++n) ASSERT_EQ(queue(frameObj(n, 1, {uint8_t(n)})), Success) << n;
    EXPECT_EQ(queue(frameObj(128, 0)), Failure);
    EXPECT_EQ(context().txRing.count, 128u);
    // No node acknowledges: command 1 loads one frame into mailbox 1 and it stays there.
    EXPECT_EQ(command(1), Success);
    EXPECT_EQ(queue(frameObj(129, 0)), Success);
    EXPECT_EQ(queue(frameObj(130, 0)), Failure);
}

TEST_F(CanDevice, QueuedFramesAreStoredAsTransmitWithTheFullMask) {
    canHal_Obj o = frameObj(0x1234, 2, {1, 2});
    o.type = 2;
    o.mask = 0;
    ASSERT_EQ(queue(o), Success);
    EXPECT_EQ(context().txRing.obj[0].type, canHal_TypeTransmit);
    EXPECT_EQ(context().txRing.obj[0].mask, 0x1FFFFFFFu);
    EXPECT_EQ(context().txRing.obj[0].id, 0x1234u);
}

TEST_F(CanDevice, The129thReceivedFrameIsLostAndTheFirst128Survive) {
    sim::CanNode node(bus(), "node");
    ASSERT_EQ(command(4), Success);
    for (uint32_t n = 0; n < 129; ++n) node.send(busFrame(n, 1, {uint8_t(n)}));
    sys.runFor(sim::ms(30));
    ASSERT_EQ(node.queued(), 0u);
    auto records = drain();
    ASSERT_EQ(records.size(), 128u);
    for (uint32_t n = 0; n < 128; ++n) {
        EXPECT_EQ(records[n].tag, CanTagReceived);
        EXPECT_EQ(records[n].obj.id, n);
        EXPECT_EQ(records[n].obj.data[0], uint8_t(n));
    }
    EXPECT_EQ(context().eventRing.count, 0u);
}

struct StatusCase {
    const char* name;
    bool write;
    Value kind, length;
    Error expected;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusKinds : public CanDevice, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusKinds, AnswerByKindAndLengthAndTouchNothingElse) {
    const StatusCase& c = GetParam();
    ASSERT_EQ(queue(frameObj(1, 0)), Success);  // one entry in the queue
    sim::CanNode node(bus(), "node");
    ASSERT_EQ(command(4), Success);
    node.send(busFrame(5, 0));
    sys.runFor(sim::us(300));  // one record waiting
    uint8_t buffer[32] = {};
    Error e = c.write ? dev->writeStatus(c.kind, buffer, c.length) : dev->readStatus(c.kind, buffer, c.length);
    EXPECT_EQ(e, c.expected);
    bool changedTx = c.write && c.kind == 1 && e == Success;
    bool changedRx = !c.write && c.kind == 1 && e == Success;
    EXPECT_EQ(context().txRing.count, changedTx ? 2u : 1u);
    EXPECT_EQ(context().eventRing.count, changedRx ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusKinds,
    ::testing::Values(StatusCase{"write0", true, 0, 24, Failure},  // the kernel's own: the name is not writable
                      StatusCase{"write1_24", true, 1, 24, Success}, StatusCase{"write1_23", true, 1, 23, Failure},
                      StatusCase{"write1_25", true, 1, 25, Failure}, StatusCase{"write2_24", true, 2, 24, Success},
                      StatusCase{"write2_23", true, 2, 23, Failure}, StatusCase{"write3_24", true, 3, 24, Success},
                      StatusCase{"write3_25", true, 3, 25, Failure}, StatusCase{"write4", true, 4, 24, Failure},
                      StatusCase{"read0", false, 0, 8, Success}, StatusCase{"read1_28", false, 1, 28, Success},
                      StatusCase{"read1_24", false, 1, 24, Failure}, StatusCase{"read2", false, 2, 28, Failure},
                      StatusCase{"write_too_long", true, 1, 33, IllegalLength}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CanDevice, DriverAnswersKindZeroWriteWithSuccess) {
    uint8_t buffer[24] = {};
    EXPECT_EQ(can_writeStatus(dev->vector(), 0, buffer, 24), Success);
    EXPECT_EQ(can_readStatus(dev->vector(), 0, buffer, 24), Success);
}

TEST_F(CanDevice, EmptyReadAnswersFailureAndWritesNothing) {
    CanRxRecord r;
    std::memset(&r, 0x77, sizeof r);
    EXPECT_EQ(dev->readStatus(1, &r, sizeof r), Failure);
    EXPECT_EQ(context().eventRing.count, 0u);
    EXPECT_EQ(r.tag, 0x77777777u);
}

TEST_F(CanDevice, RegisterReadZeroOnly) {
    Value v = 0xDEAD;
    EXPECT_EQ(dev->readRegister(0, &v), Success);
    EXPECT_EQ(v, 0xDEADu);
    EXPECT_EQ(dev->readRegister(1, &v), Failure);
}

}  // namespace
}  // namespace cantest
