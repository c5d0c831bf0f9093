#include "sim/clock.h"

namespace sim {

Clock::EventId Clock::at(Time when, Action action) {
    if (when < now_) when = now_;
    EventId id = nextId_++;
    queue_.emplace(Key{when, id}, std::move(action));
    index_.emplace(id, when);
    return id;
}

void Clock::cancel(EventId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    queue_.erase(Key{it->second, id});
    index_.erase(it);
}

bool Clock::pending(EventId id) const { return index_.count(id) != 0; }

std::optional<Time> Clock::nextEventTime() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.when;
}

bool Clock::runNextEvent(Time limit) {
    if (queue_.empty() || queue_.begin()->first.when > limit) return false;
    auto it = queue_.begin();
    Key key = it->first;
    Action action = std::move(it->second);
    queue_.erase(it);
    index_.erase(key.id);
    if (key.when > now_) now_ = key.when;
    action();
    return true;
}

void Clock::advanceTo(Time until) {
    while (runNextEvent(until)) {
    }
    if (until > now_) now_ = until;
}

void Clock::clear() {
    queue_.clear();
    index_.clear();
    now_ = 0;
}

}  // namespace sim
