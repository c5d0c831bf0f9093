// The processor's cost of an interrupt: busy for the entry, the handler's run
// and the exit, and an interrupt that comes meanwhile waits for the end.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "bsp/interrupt.h"
#include "platform/host/system.h"
#include "support/board_fixture.h"

extern "C" void* fw_memcpy(void* to, const void* from, size_t n);

namespace {

// Pins of two ports: the end of interrupt of a port drops the changes its
// other pins made meanwhile.
constexpr Value VectorPA6 = 37 + 6, VectorPB3 = 69 + 3;

// 10 ns an instruction: the handler on PA6 costs 3 us, the one on PB3 1 us.
host::CostModel testModel() {
    host::CostModel m;
    m.entry = sim::ns(700);
    m.exit = sim::ns(1100);
    m.cyclesPerInstruction = 1;
    m.processorHz = 100000000;
    m.handlers = {{VectorPA6, 300}, {VectorPB3, 100}};
    m.copyCall = 10;
    m.copyPerByte = 0.5;
    return m;
}

// Copies this many bytes in its run (0: none).
size_t copyBytes = 0;
sim::Time handlerRanAt = 0;  // when the handler's code ran, in virtual time
Value handler(void*, void*) {
    handlerRanAt = host::System::current().now();
    static uint8_t from[256], to[256];
    if (copyBytes) fw_memcpy(to, from, copyBytes);
    return 0;
}

class InterruptCost : public ::testing::Test {
protected:
    void boot(const host::CostModel& model) {
        host::Options o;
        o.cost = model;
        sys.emplace(o);
        ASSERT_TRUE(fixture::initializeBoard(*sys));
        for (Value v : {VectorPA6, VectorPB3}) {
            SetExceptionHandler(v, handler, nullptr, "pin");
            EnableVector(v);
        }
        sys->onInterrupt = [this](const host::System::InterruptRun& r) {
            if (r.vector == Value(VectorPA6) || r.vector == Value(VectorPB3)) runs.push_back(r);
        };
        copyBytes = 0;
    }
    // The pin falls at `when` (absolute).
    void fallAt(char port, unsigned pin, sim::Time when) {
        sys->board().clock.at(when, [this, port, pin] { sys->board().pins.drive(sim::pin(port, pin), false); });
    }
    // Time of the register accesses made between two instants of one run.
    sim::Time accessTime(uint64_t accesses) const { return accesses * sys->options().registerAccessCost; }

    std::optional<host::System> sys;
    std::vector<host::System::InterruptRun> runs;
};

TEST_F(InterruptCost, ARunIsBusyForEntryHandlerAndExit) {
    boot(testModel());
    const sim::Time t = sys->now() + sim::us(100);
    fallAt('A', 6, t);
    const sim::Time busyBefore = sys->interruptTime();
    sys->runFor(sim::us(200));
    ASSERT_EQ(runs.size(), 1u);
    const auto& r = runs[0];
    EXPECT_EQ(r.taken, t);
    // Up to the handler: the entry and the dispatch's register accesses.
    const sim::Time before = r.handlerStart - r.taken;
    ASSERT_GE(before, sim::ns(700));
    EXPECT_EQ((before - sim::ns(700)) % sys->options().registerAccessCost, 0u);
    EXPECT_LT(before - sim::ns(700), accessTime(40));
    // The handler's 300 instructions, then the end of interrupt's accesses.
    const sim::Time run = r.handlerEnd - r.handlerStart;
    ASSERT_GE(run, sim::us(3));
    EXPECT_EQ((run - sim::us(3)) % sys->options().registerAccessCost, 0u);
    EXPECT_LT(run - sim::us(3), accessTime(40));
    EXPECT_EQ(r.left - r.handlerEnd, sim::ns(1100));
    // Its register accesses come after its instructions.
    EXPECT_EQ(handlerRanAt - r.handlerStart, sim::us(3));
    EXPECT_EQ(sys->interruptTime() - busyBefore, r.left - r.taken);
}

TEST_F(InterruptCost, AnInterruptDuringAnotherWaitsForItsEnd) {
    boot(testModel());
    const sim::Time t = sys->now() + sim::us(100);
    fallAt('A', 6, t);
    fallAt('B', 3, t + sim::us(2));  // inside the first handler's run
    sys->runFor(sim::us(200));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].vector, int32_t(VectorPA6));
    EXPECT_EQ(runs[1].vector, int32_t(VectorPB3));
    EXPECT_EQ(runs[1].taken, runs[0].left);
}

TEST_F(InterruptCost, ACopyCostsItsCallAndItsBytes) {
    boot(testModel());
    fallAt('A', 6, sys->now() + sim::us(100));
    sys->runFor(sim::us(200));
    copyBytes = 200;
    fallAt('B', 3, sys->now() + sim::us(100));
    sys->runFor(sim::us(200));
    ASSERT_EQ(runs.size(), 2u);
    // PB3's handler: 100 instructions, and the copy 10 + 200 / 2.
    const sim::Time without = runs[0].handlerEnd - runs[0].handlerStart - sim::us(3);
    const sim::Time with = runs[1].handlerEnd - runs[1].handlerStart;
    EXPECT_EQ(with - without, sim::us(1) + sim::ns(1100)) << "the same dispatch, another handler and its copy";
}

TEST_F(InterruptCost, NoneCostsOnlyTheRegisterAccesses) {
    boot(host::CostModel::none());
    const sim::Time t = sys->now() + sim::us(100);
    fallAt('A', 6, t);
    sys->runFor(sim::us(200));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].left, runs[0].handlerEnd);
    const sim::Time run = runs[0].left - runs[0].taken;
    EXPECT_GT(run, 0u);
    EXPECT_EQ(run % sys->options().registerAccessCost, 0u) << "register accesses alone";
    EXPECT_LT(run, accessTime(40));
}

}  // namespace
