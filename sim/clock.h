// The one virtual clock of the simulated board and its event queue.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

// Virtual time in picoseconds.
using Time = uint64_t;
constexpr Time ps(uint64_t v) { return v; }
constexpr Time ns(uint64_t v) { return v * 1000ull; }
constexpr Time us(uint64_t v) { return v * 1000000ull; }
constexpr Time ms(uint64_t v) { return v * 1000000000ull; }
constexpr Time seconds(uint64_t v) { return v * 1000000000000ull; }

class Clock {
public:
    using EventId = uint64_t;
    using Action = std::function<void()>;

    Time now() const { return now_; }

    // Schedules the action at an absolute time (not before now).
    EventId at(Time when, Action action);
    EventId after(Time delay, Action action) { return at(now_ + delay, std::move(action)); }
    void cancel(EventId id);
    bool pending(EventId id) const;

    std::optional<Time> nextEventTime() const;
    // Runs every event due at or before `until` in time order, then sets now to
    // `until`. Events an action schedules inside the window run too.
    void advanceTo(Time until);
    void advance(Time delta) { advanceTo(now_ + delta); }
    // Runs the events of the earliest due time only (not beyond limit); returns
    // false when none is due by then.
    bool runNextEvent(Time limit);
    // Drops every event and sets the time back to zero.
    void clear();

private:
    // The queue is a binary min-heap of (time, sequence) over slots that hold
    // the actions; slots and heap storage are reused, so scheduling allocates
    // nothing once the queue has reached its working size (only an action too
    // big for std::function's own buffer does). An event id is the slot and
    // the slot's generation: a cancelled or finished event's id never matches
    // the slot's next occupant. A cancelled event's heap entry stays behind
    // until it reaches the top, where it is dropped.
    struct Entry {
        Time when;
        uint64_t seq;  // scheduling order breaks ties of time
        uint32_t slot;
        uint32_t generation;
    };
    struct Slot {
        Action action;
        uint32_t generation = 0;
        bool live = false;
    };
    static bool later(const Entry& a, const Entry& b) { return a.when != b.when ? a.when > b.when : a.seq > b.seq; }
    bool current(const Entry& e) const { return slots_[e.slot].live && slots_[e.slot].generation == e.generation; }
    void freeSlot(uint32_t slot);
    void dropStaleTop();
    void compact();

    Time now_ = 0;
    uint64_t nextSeq_ = 0;
    std::vector<Entry> heap_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
};

}  // namespace sim
