// The CAN interrupt served late at full bus load: a module sends frames back
// to back (no pause but the intermission), and every CAN interrupt waits a
// chosen time before the processor takes it. The two catch-all mailboxes
// hold two frames between services; the records the application reads are
// the frames the module sent, in order, whole.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "can/can_support.h"

namespace cantest {
namespace {

constexpr Value CanSource = 12;  // the controller's AIC source

struct LateCase {
    sim::Time latency;
};
void PrintTo(const LateCase& c, std::ostream* os) {
    *os << "every CAN interrupt served " << c.latency / sim::us(1) << " us late";
}

class LateCan : public CanDevice, public ::testing::WithParamInterface<LateCase> {};

// Lengths 0 to 8 in turn: the shortest frames come closest together.
sim::CanFrame moduleFrame(uint32_t n) {
    const uint8_t dlc = uint8_t(n % 9);
    sim::CanFrame f = busFrame(0x1234500 + n * 0x101, dlc);
    for (unsigned i = 0; i < 8; ++i) f.data[i] = i < dlc ? uint8_t(n * 29 + i * 7 + 1) : 0;
    return f;
}

TEST_P(LateCan, RecordsAreTheFramesSentInOrder) {
    const sim::Time latency = GetParam().latency;
    sim::CanNode module(bus(), "module");
    ASSERT_EQ(command(4), Success);  // catch-all reception on
    sys.lateService = [latency](uint32_t source) { return source == 1u << CanSource ? latency : 0; };
    // The longest run of the CAN interrupt, from its entry to its return.
    sim::Time service = 0;
    sys.onInterrupt = [&service](const host::System::InterruptRun& r) {
        if (r.vector == int32_t(CanSource + 5)) service = std::max(service, r.left - r.taken);
    };
    constexpr uint32_t Frames = 27;
    for (uint32_t n = 0; n < Frames; ++n) module.send(moduleFrame(n));
    sys.runFor(sim::ms(6));
    sys.lateService = nullptr;
    sys.onInterrupt = nullptr;

    // Two frames' ends apart: the shortest time in which both mailboxes can
    // fill before a service has re-armed them, past which the controller
    // must refuse a frame. The refused frame is counted nowhere (the
    // mailboxes receive without overwrite, and the device reports no loss).
    sim::Time twoFrames = ~sim::Time(0);
    const auto& log = bus().log();
    for (size_t i = 2; i < log.size(); ++i) twoFrames = std::min(twoFrames, log[i].end - log[i - 2].end);

    const std::vector<CanRxRecord> records = drain();

    size_t next = 0;  // records are a subsequence of what was sent, in order
    for (const CanRxRecord& r : records) {
        ASSERT_EQ(r.tag, CanTagReceived);
        while (next < Frames && moduleFrame(uint32_t(next)).id != r.obj.id) ++next;
        ASSERT_LT(next, Frames) << "a record of no frame sent, or out of order: id 0x" << std::hex << r.obj.id;
        const sim::CanFrame f = moduleFrame(uint32_t(next));
        EXPECT_EQ(r.obj.length, f.dlc) << "frame " << next;
        EXPECT_EQ(std::memcmp(r.obj.data, f.data, f.dlc), 0) << "frame " << next;
        ++next;
    }
    if (latency + service < twoFrames) {
        EXPECT_EQ(records.size(), Frames) << "a frame lost before the mailboxes were full";
    }
}

std::vector<LateCase> cases() {
    // To 220 us: in steps of 5 bit times (1 us each) from 100 to 160 us,
    // where the two mailboxes fill between services, of 20 elsewhere.
    std::vector<LateCase> v;
    for (sim::Time t = 0; t <= sim::us(220); t += t >= sim::us(100) && t < sim::us(160) ? sim::us(5) : sim::us(20))
        v.push_back({t});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sweep, LateCan, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return "late" + std::to_string(info.param.latency / sim::us(1)) + "us"; });

}  // namespace
}  // namespace cantest
