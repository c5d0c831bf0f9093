// The application's view end to end: frames queued and started as the
// application does leave on the bus in order at their real durations; a
// module's frames come back as records; start-up on a bus that is held
// dominant ends and the device joins once the bus is free.
#include <vector>

#include "can/can_support.h"

namespace cantest {
namespace {

TEST_F(CanDevice, QueuedFramesLeaveInOrderAndModuleFramesComeBack) {
    sim::CanNode module(bus(), "module");
    ASSERT_EQ(command(4), Success);
    std::vector<canHal_Obj> sent;
    for (uint32_t n = 0; n < 20; ++n) {
        canHal_Obj o = frameObj(0x1000000 + n, uint8_t(n % 9), {uint8_t(n), 1, 2, 3, 4, 5, 6, uint8_t(n * 3)});
        ASSERT_EQ(queue(o), Success);
        command(1);  // Success, or Failure only when idle and empty (not here)
        sent.push_back(o);
    }
    for (uint32_t n = 0; n < 5; ++n) module.send(busFrame(0x200 + n, 2, {uint8_t(n), 0x77}));
    sys.runFor(sim::ms(5));
    ASSERT_EQ(module.receivedFrames().size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const sim::CanFrame& f = module.receivedFrames()[i];
        EXPECT_EQ(f.id, sent[i].id);
        EXPECT_TRUE(f.extended);
        EXPECT_EQ(f.dlc, sent[i].length);
        EXPECT_EQ(std::memcmp(f.data, sent[i].data, f.dataBytes()), 0);
    }
    for (const auto& r : bus().log()) EXPECT_EQ(r.end - r.start, sim::canFrameBits(r.frame) * bus().bitTime());
    auto records = drain();
    ASSERT_EQ(records.size(), 5u);
    for (uint32_t n = 0; n < 5; ++n) {
        EXPECT_EQ(records[n].tag, CanTagReceived);
        EXPECT_EQ(records[n].obj.id, 0x200 + n);
        EXPECT_EQ(records[n].obj.length, 2);
        EXPECT_EQ(records[n].obj.data[0], n);
        EXPECT_EQ(records[n].obj.type, canHal_TypeReceive);
    }
    EXPECT_EQ(context().txIdle, 1u);
}

TEST_F(CanDevice, ApplicationWakesForEachRecordBatch) {
    sim::CanNode module(bus(), "module");
    ASSERT_EQ(command(4), Success);
    module.send(busFrame(0x55, 0));
    EXPECT_TRUE(dev->wait(sim::ms(1)));
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_FALSE(dev->wait(sim::ms(1)));
}

TEST(CanStartUp, BusHeldDominantDoesNotHangTheBootAndTheDeviceJoinsLater) {
    host::System sys;
    sys.board().canBus->holdDominant(true);
    ASSERT_TRUE(sys.boot().completed) << sys.console();
    EXPECT_FALSE(sys.board().can->synchronised());
    auto dev = sys.procureDevice("CanDev0", sys.options().resourcePassword);
    ASSERT_TRUE(dev.has_value());
    sim::CanNode module(*sys.board().canBus, "module");
    canHal_Obj o = frameObj(0x123, 1, {9});
    ASSERT_EQ(dev->writeStatus(1, &o, sizeof o), Success);
    ASSERT_EQ(dev->writeRegister(1, 0), Success);
    sys.runFor(sim::ms(1));
    EXPECT_TRUE(module.receivedFrames().empty());
    sys.board().canBus->holdDominant(false);
    sys.runFor(sim::ms(3));
    EXPECT_TRUE(sys.board().can->synchronised());
    ASSERT_EQ(module.receivedFrames().size(), 1u);
    EXPECT_EQ(module.receivedFrames()[0].id, 0x123u);
}

}  // namespace
}  // namespace cantest
