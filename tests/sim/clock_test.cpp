// The virtual clock's event queue: order, cancellation, reuse of its storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/clock.h"

namespace {

using sim::Clock;
using sim::ns;

// Exercises the virtual clock alone, with callbacks that record what ran. Events queued by at() or
// after() run while advanceTo() or advance() moves the time, including those due exactly at the
// target. The returned ids then show that cancel(), pending() and clear() affect only the events
// meant, even after an event has run.
TEST(ClockQueue, RunsInTimeOrderAndEqualTimesInSchedulingOrder) {
    Clock clock;
    std::string order;
    clock.at(ns(30), [&] { order += 'c'; });
    clock.at(ns(10), [&] { order += 'a'; });
    clock.at(ns(30), [&] { order += 'd'; });
    clock.at(ns(20), [&] { order += 'b'; });
    clock.at(ns(30), [&] {
        order += 'e';
        clock.after(0, [&] { order += 'f'; });  // same time, scheduled last: runs last
    });
    clock.advanceTo(ns(30));
    EXPECT_EQ(order, "abcdef");
    EXPECT_EQ(clock.now(), ns(30));
    EXPECT_FALSE(clock.nextEventTime());
}

TEST(ClockQueue, ACancelledEventNeverRunsAndTheNextOneIsStillSeen) {
    Clock clock;
    std::string order;
    Clock::EventId first = clock.at(ns(10), [&] { order += 'x'; });
    clock.at(ns(50), [&] { order += 'y'; });
    EXPECT_TRUE(clock.pending(first));
    clock.cancel(first);
    EXPECT_FALSE(clock.pending(first));
    // The assertion guards the dereference below, as an empty queue yields no time.
    ASSERT_TRUE(clock.nextEventTime());
    EXPECT_EQ(*clock.nextEventTime(), ns(50));
    clock.advanceTo(ns(100));
    EXPECT_EQ(order, "y");
}

TEST(ClockQueue, AnOldIdNeitherMatchesNorCancelsTheEventThatReusedItsStorage) {
    Clock clock;
    int ran = 0;
    Clock::EventId done = clock.after(ns(1), [&] { ++ran; });
    clock.advance(ns(1));
    Clock::EventId next = clock.after(ns(1), [&] { ran += 10; });
    EXPECT_NE(done, next);
    EXPECT_FALSE(clock.pending(done));
    clock.cancel(done);  // already ran: a no-op
    EXPECT_TRUE(clock.pending(next));
    clock.advance(ns(1));
    // 1 + 10: each callback ran exactly once.
    EXPECT_EQ(ran, 11);
}

TEST(ClockQueue, ATimeoutReArmedManyTimesLeavesOnlyItsLastEvent) {
    Clock clock;
    int fired = 0;
    Clock::EventId timeout = 0;
    std::vector<sim::Time> ticks;
    for (int k = 0; k < 10000; ++k) {
        // On the first pass this cancels id 0, before anything has been scheduled.
        clock.cancel(timeout);
        timeout = clock.after(ns(1000), [&] { ++fired; });
        clock.at(clock.now() + ns(1), [&] { ticks.push_back(clock.now()); });
        clock.advance(ns(1));
    }
    // The last pass re-arms at 9999 ns, so the timeout is due at 10999 ns, and this step runs to
    // 12000 ns. Within the loop it is always moved on long before its 1000 ns are up.
    clock.advance(ns(2000));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(ticks.size(), 10000u);
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
}

TEST(ClockQueue, ClearDropsEverythingAndIdsFromBeforeAreNotPending) {
    Clock clock;
    bool ran = false;
    Clock::EventId id = clock.after(ns(5), [&] { ran = true; });
    clock.advance(ns(2));
    clock.clear();
    EXPECT_EQ(clock.now(), 0u);
    EXPECT_FALSE(clock.pending(id));
    // Time is back at 0, so this event is due at 5 ns just like the dropped one, yet its id must
    // differ.
    Clock::EventId again = clock.after(ns(5), [&] { ran = true; });
    EXPECT_NE(id, again);
    clock.advance(ns(10));
    EXPECT_TRUE(ran);
}

}  // namespace
