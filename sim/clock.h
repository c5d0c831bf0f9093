// The one virtual clock of the simulated board and its event queue.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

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
    struct Key {
        Time when;
        EventId id;
        bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
    };
    Time now_ = 0;
    EventId nextId_ = 1;
    std::map<Key, Action> queue_;
    std::map<EventId, Time> index_;
};

}  // namespace sim
