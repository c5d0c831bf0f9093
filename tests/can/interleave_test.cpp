// The rings shared by task and interrupt: a task-side put or get, or a whole
// command, with the CAN interrupt arriving after each of its atomic steps and
// register accesses. No entry may be lost, duplicated or torn.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "can/can_support.h"

namespace cantest {
namespace {

// One booted board with a node on the bus; a fresh one per interleaving.
struct Rig {
    explicit Rig(sim::CanNode::Mode mode = sim::CanNode::Mode::Acknowledge) {
        ok = sys.boot().completed;
        dev = sys.procureDevice("CanDev0", sys.options().resourcePassword);
        node = std::make_unique<sim::CanNode>(*sys.board().canBus, "module", mode);
    }
    sim::Can& can() { return *sys.board().can; }
    CanContext& ctx() { return *can_device.context; }
    Error queue(uint32_t id) {
        canHal_Obj o = frameObj(id, 8, {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), 0x11, 0x22, 0x33, 0x44,
                                        uint8_t(~id)});
        return dev->writeStatus(1, &o, sizeof o);
    }
    // Inside an injection: lets virtual time pass until the bus has done `what`.
    void advanceUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) sys.board().clock.advance(sim::us(1));
    }
    void runUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) sys.runFor(sim::us(20));
    }
    std::vector<uint32_t> sentIds() {
        std::vector<uint32_t> ids;
        for (const auto& r : sys.board().canBus->log())
            if (r.acknowledged && r.sender == "CAN") ids.push_back(r.frame.id);
        return ids;
    }
    std::vector<CanRxRecord> drain() {
        std::vector<CanRxRecord> out;
        CanRxRecord r;
        while (dev->readStatus(1, &r, sizeof r) == Success) out.push_back(r);
        return out;
    }
    bool intact(const sim::CanFrame& f) {
        return f.dlc == 8 && f.data[0] == uint8_t(f.id) && f.data[1] == uint8_t(f.id >> 8) && f.data[7] == uint8_t(~f.id);
    }

    host::System sys;
    bool ok = false;
    std::optional<host::Device> dev;
    std::unique_ptr<sim::CanNode> node;
};

std::vector<uint32_t> range(uint32_t first, uint32_t count) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

constexpr unsigned kStepsToTry = 8;  // beyond the last atomic step of one ring operation

// The fills that matter: empty, one entry, either side of the threshold at 64,
// one short of full, full; and a few more in each half.
const auto kFills = ::testing::Values(0u, 1u, 2u, 63u, 64u, 65u, 66u, 100u, 127u, 128u);

class TransmitPut : public ::testing::TestWithParam<unsigned> {};

// A status write of kind 1 while mailbox 1 sends, with `fill` frames waiting:
// the completion's handler takes the next frame from the ring in the middle
// of the put. Every frame goes out once, whole and in order; at 128 the put
// answers Failure unless the completion made room before it reserved.
TEST_P(TransmitPut, CompletionDuringPutKeepsEveryFrameOnce) {
    const unsigned fill = GetParam();
    for (unsigned step = 1; step <= kStepsToTry; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        ASSERT_TRUE(rig.ok);
        ASSERT_EQ(rig.queue(0), Success);
        ASSERT_EQ(rig.dev->writeRegister(1, 0), Success);  // mailbox 1 sends frame 0
        for (uint32_t id = 1; id <= fill; ++id) ASSERT_EQ(rig.queue(id), Success);
        ASSERT_EQ(rig.ctx().txRing.count, fill);
        bool fired = false;
        rig.sys.injectAfterAtomics(step, [&] {
            fired = true;
            uint64_t before = rig.can().framesSent();
            rig.advanceUntil([&] { return rig.can().framesSent() > before; });
        });
        Error put = rig.queue(1000);
        if (!fired) break;  // the put had fewer steps
        if (fill < CanRingSize) {
            EXPECT_EQ(put, Success);
        }
        rig.dev->writeRegister(1, 0);  // the application follows every queued frame with command 1
        std::vector<uint32_t> expected = range(0, fill + 1);
        if (put == Success) expected.push_back(1000);
        rig.runUntil([&] { return rig.sentIds().size() >= expected.size() && rig.ctx().txIdle == 1; });
        EXPECT_EQ(rig.sentIds(), expected);
        for (const auto& f : rig.node->receivedFrames()) EXPECT_TRUE(rig.intact(f)) << f.id;
        EXPECT_EQ(rig.ctx().txRing.count, 0u);
    }
}

std::string fillName(const ::testing::TestParamInfo<unsigned>& info) { return "fill" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Fill, TransmitPut, kFills, fillName);

class EventGet : public ::testing::TestWithParam<unsigned> {};

// A status read of kind 1 with `fill` records waiting while a frame arrives:
// the reception handler puts a record in the middle of the get. The frame is
// kept whenever the ring had room for it when it arrived (a count negative as
// a signed word is an empty get's passing reservation, an empty ring), and it
// comes out once, after the records that were waiting; at 128 it is dropped.
TEST_P(EventGet, ReceptionDuringGetKeepsEveryRecordOnce) {
    const unsigned fill = GetParam();
    for (unsigned step = 1; step <= kStepsToTry; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        ASSERT_TRUE(rig.ok);
        ASSERT_EQ(rig.dev->writeRegister(4, 0), Success);
        for (uint32_t id = 0; id < fill; ++id)
            rig.node->send(busFrame(id, 8, {uint8_t(id), uint8_t(id >> 8), 0, 0, 0, 0, 0, uint8_t(~id)}));
        rig.runUntil([&] { return rig.node->queued() == 0; });
        ASSERT_EQ(rig.ctx().eventRing.count, fill);
        bool fired = false, room = false;
        rig.sys.injectAfterAtomics(step, [&] {
            fired = true;
            room = int32_t(rig.ctx().eventRing.count) < int32_t(CanRingSize);
            uint64_t before = rig.can().framesReceived();
            rig.node->send(busFrame(1000, 8, {0xE8, 0x03, 0, 0, 0, 0, 0, uint8_t(~1000u)}));
            rig.advanceUntil([&] { return rig.can().framesReceived() > before; });
        });
        CanRxRecord first;
        Error got = rig.dev->readStatus(1, &first, sizeof first);
        if (!fired) break;
        if (fill > 0) {
            EXPECT_EQ(got, Success);
        }
        std::vector<CanRxRecord> all;
        if (got == Success) all.push_back(first);
        for (const CanRxRecord& r : rig.drain()) all.push_back(r);
        std::vector<uint32_t> ids;
        for (const CanRxRecord& r : all) {
            ids.push_back(r.obj.id);
            EXPECT_EQ(r.tag, CanTagReceived);
            EXPECT_EQ(r.obj.data[0], uint8_t(r.obj.id));
            EXPECT_EQ(r.obj.data[7], uint8_t(~r.obj.id));
        }
        std::vector<uint32_t> expected = range(0, fill);
        if (room) expected.push_back(1000);
        EXPECT_EQ(ids, expected);
        if (fill == CanRingSize && step == 1) {
            EXPECT_FALSE(room) << "a full ring drops the arriving frame";
        }
        EXPECT_EQ(rig.ctx().eventRing.count, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fill, EventGet, kFills, fillName);

enum class Point { RegisterAccess, AtomicStep };
const char* nameOf(Point p) { return p == Point::RegisterAccess ? "register" : "atomic"; }
void PrintTo(Point p, std::ostream* os) { *os << nameOf(p); }

class CommandOne : public ::testing::TestWithParam<Point> {};

// Command 1 from idle with a fill that raises a level record, while frames
// arrive on the catch-all mailboxes: the record puts of task and interrupt
// interleave, and mailbox 1 is loaded and started with the interrupt taken at
// any step.
TEST_P(CommandOne, InterruptAtAnyStepOfCommandOne) {
    constexpr uint32_t kQueued = 95;
    for (unsigned step = 1;; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        ASSERT_TRUE(rig.ok);
        ASSERT_EQ(rig.dev->writeRegister(4, 0), Success);
        for (uint32_t id = 0; id < kQueued; ++id) ASSERT_EQ(rig.queue(id), Success);
        bool fired = false;
        auto action = [&] {
            fired = true;
            uint64_t before = rig.can().framesReceived();
            rig.node->send(busFrame(5000, 1, {0x5A}));
            rig.advanceUntil([&] { return rig.can().framesReceived() > before; });
        };
        uint64_t accesses = rig.sys.registerAccesses(), atomics = rig.sys.atomicOperations();
        if (GetParam() == Point::RegisterAccess)
            rig.sys.injectAfterAccesses(step, action);
        else
            rig.sys.injectAfterAtomics(step, action);
        ASSERT_EQ(rig.dev->writeRegister(1, 0), Success);
        bool within = GetParam() == Point::RegisterAccess ? rig.sys.registerAccesses() - accesses >= step
                                                          : rig.sys.atomicOperations() - atomics >= step;
        if (!fired || !within) break;
        rig.runUntil([&] { return rig.ctx().txIdle == 1; });
        EXPECT_EQ(rig.sentIds(), range(0, kQueued));
        auto records = rig.drain();
        std::vector<Value> tags;
        for (const CanRxRecord& r : records) tags.push_back(r.tag);
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(tags, (std::vector<Value>{CanTagLevelMiddle, CanTagReceived}));
        ASSERT_LT(step, 200u);
    }
}

INSTANTIATE_TEST_SUITE_P(At, CommandOne, ::testing::Values(Point::RegisterAccess, Point::AtomicStep),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// Single shot: the interrupt taken at any step of command 6 never reports a
// frame that has not been sent.
TEST(SingleShotInterleave, CompletionIsReportedOnlyForTheSentFrame) {
    for (unsigned step = 1;; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        ASSERT_TRUE(rig.ok);
        ASSERT_EQ(rig.dev->writeRegister(4, 0), Success);
        canHal_Obj shot = frameObj(0x600, 1, {6});
        ASSERT_EQ(rig.dev->writeStatus(3, &shot, sizeof shot), Success);
        bool fired = false;
        uint64_t accesses = rig.sys.registerAccesses();
        rig.sys.injectAfterAccesses(step, [&] {
            fired = true;
            uint64_t before = rig.can().framesReceived();
            rig.node->send(busFrame(0x700, 0));
            rig.advanceUntil([&] { return rig.can().framesReceived() > before; });
        });
        ASSERT_EQ(rig.dev->writeRegister(6, 0), Success);
        if (!fired || rig.sys.registerAccesses() - accesses < step) break;
        rig.sys.runFor(sim::us(400));
        auto records = rig.drain();
        unsigned shots = 0;
        for (const CanRxRecord& r : records) shots += r.tag == CanTagSingleShotSent;
        EXPECT_EQ(shots, 1u);
        EXPECT_EQ(rig.sentIds(), std::vector<uint32_t>{0x600});
        ASSERT_LT(step, 200u);
    }
}

// The stall watchdog's reset runs (another task's command 1) while a status
// write of kind 1 is half-way through its put: the ring stays consistent and
// no stale or duplicated frame is ever sent.
TEST(WatchdogInterleave, ResetDuringAPutLeavesTheRingConsistent) {
    for (unsigned step = 1; step <= kStepsToTry; ++step) {
        SCOPED_TRACE(step);
        Rig rig(sim::CanNode::Mode::Silent);
        ASSERT_TRUE(rig.ok);
        for (uint32_t id = 0; id < 100; ++id) ASSERT_EQ(rig.queue(id), Success);
        for (int i = 0; i < 51; ++i) ASSERT_EQ(rig.dev->writeRegister(1, 0), Success);
        bool fired = false;
        Error reset = Success;
        rig.sys.injectAfterAtomics(step, [&] {
            fired = true;
            reset = rig.dev->writeRegister(1, 0);
        });
        rig.queue(2000);
        if (!fired) break;
        EXPECT_EQ(reset, Failure) << "the 52nd stalled command 1 resets";
        ASSERT_EQ(rig.ctx().txResets, 1u);
        const CanTxRing& ring = rig.ctx().txRing;
        EXPECT_LE(ring.count, 1u);
        EXPECT_EQ((ring.writeIndex - ring.readIndex + 128) % 128, ring.count);
        rig.node->setMode(sim::CanNode::Mode::Acknowledge);
        rig.sys.board().canBus->clearLog();
        for (uint32_t id = 3000; id < 3003; ++id) ASSERT_EQ(rig.queue(id), Success);
        ASSERT_EQ(rig.dev->writeRegister(1, 0), Success);
        rig.runUntil([&] { return rig.ctx().txIdle == 1; });
        std::vector<uint32_t> sent = rig.sentIds();
        std::vector<uint32_t> withPut{2000, 3000, 3001, 3002}, withoutPut{3000, 3001, 3002};
        EXPECT_TRUE(sent == withPut || sent == withoutPut) << ::testing::PrintToString(sent);
        EXPECT_EQ(rig.ctx().txRing.count, 0u);
    }
}

class RequestRewrite : public ::testing::TestWithParam<Point> {};

// A status write of kind 2 (request B) while request A is out, with A's answer
// arriving before the write or at any register access or atomic step of the
// write and of the command 2 that follows it. The write makes no register
// access and no atomic step, so the answer comes before it or after it, never
// between two of its stores; the ARM926 can take an interrupt between any two
// instructions, so there the copy runs with interrupts masked. The answer's
// handler reads the answer into the request object: after it, the next remote
// frame carries the answer's identifier and length. Either way the frame is
// one object's whole, never one's identifier with the other's length.
TEST_P(RequestRewrite, TheNextRequestIsOneObjectWhole) {
    constexpr uint32_t kA = 0x0AAAAA, kB = 0x0BBBBB;
    const sim::CanFrame answer = busFrame(kA, 7, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
    for (unsigned step = 0;; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        ASSERT_TRUE(rig.ok);
        auto remoteFrames = [&] {
            std::vector<sim::CanFrame> out;
            for (const auto& r : rig.sys.board().canBus->log())
                if (r.sender == "CAN" && r.frame.remote) out.push_back(r.frame);
            return out;
        };
        canHal_Obj a = frameObj(kA, 2), b = frameObj(kB, 5, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5});
        ASSERT_EQ(rig.dev->writeStatus(2, &a, sizeof a), Success);
        ASSERT_EQ(rig.dev->writeRegister(2, 0), Success);
        rig.runUntil([&] { return remoteFrames().size() == 1; });
        ASSERT_EQ(rig.ctx().requestIdle, 0u);

        bool fired = false;
        auto answerArrives = [&] {
            fired = true;
            uint64_t before = rig.can().framesReceived();
            rig.node->send(answer);
            rig.advanceUntil([&] { return rig.can().framesReceived() > before; });
        };
        if (step == 0) {
            answerArrives();
            rig.runUntil([&] { return rig.ctx().requestIdle == 1; });
        } else if (GetParam() == Point::RegisterAccess) {
            rig.sys.injectAfterAccesses(step, answerArrives);
        } else {
            rig.sys.injectAfterAtomics(step, answerArrives);
        }
        uint64_t accesses = rig.sys.registerAccesses(), atomics = rig.sys.atomicOperations();
        ASSERT_EQ(rig.dev->writeStatus(2, &b, sizeof b), Success);
        EXPECT_EQ(rig.sys.registerAccesses(), accesses) << "the status write has no step of its own";
        EXPECT_EQ(rig.sys.atomicOperations(), atomics) << "the status write has no step of its own";
        const Error first = rig.dev->writeRegister(2, 0);
        if (!fired) {
            ASSERT_GT(step, 0u);
            break;  // the step lies beyond the write and the command after it
        }
        if (first != Success) {
            // A was still out when command 2 looked: the application waits
            // for the answer's record, then sends again.
            rig.runUntil([&] { return rig.ctx().requestIdle == 1; });
            ASSERT_EQ(rig.dev->writeRegister(2, 0), Success);
        }
        rig.runUntil([&] { return remoteFrames().size() == 2; });
        const std::vector<sim::CanFrame> sent = remoteFrames();
        ASSERT_EQ(sent.size(), 2u);
        const bool answeredFirst = step == 0;
        EXPECT_EQ(sent[1].id, answeredFirst ? kB : kA);
        EXPECT_EQ(sent[1].dlc, answeredFirst ? 5 : 7);
        auto records = rig.drain();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].tag, CanTagRequestAnswer);
        EXPECT_EQ(records[0].obj.id, kA);
        EXPECT_EQ(records[0].obj.length, 7);
        EXPECT_EQ(std::memcmp(records[0].obj.data, answer.data, 7), 0);
        ASSERT_LT(step, 200u);
    }
}

INSTANTIATE_TEST_SUITE_P(At, RequestRewrite, ::testing::Values(Point::RegisterAccess, Point::AtomicStep),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace cantest
