#include "sim/clock.h"

#include <algorithm>

namespace sim {

Clock::EventId Clock::at(Time when, Action action) {
    if (when < now_) when = now_;
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    ++s.generation;  // starts at 1: no event has id 0
    s.action = std::move(action);
    s.live = true;
    ++live_;
    heap_.push_back(Entry{when, nextSeq_++, slot, s.generation});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return (EventId(s.generation) << 32) | slot;
}

void Clock::freeSlot(uint32_t slot) {
    Slot& s = slots_[slot];
    s.action = nullptr;
    s.live = false;
    --live_;
    free_.push_back(slot);
}

void Clock::cancel(EventId id) {
    if (!pending(id)) return;
    freeSlot(static_cast<uint32_t>(id));
    dropStaleTop();
    // Entries of cancelled events far in the future would pile up under a
    // model that re-arms a timeout again and again: sweep them now and then.
    if (heap_.size() > 64 && heap_.size() > 4 * live_) compact();
}

bool Clock::pending(EventId id) const {
    uint32_t slot = static_cast<uint32_t>(id);
    uint32_t generation = static_cast<uint32_t>(id >> 32);
    return slot < slots_.size() && slots_[slot].live && slots_[slot].generation == generation;
}

void Clock::dropStaleTop() {
    while (!heap_.empty() && !current(heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

void Clock::compact() {
    heap_.erase(std::remove_if(heap_.begin(), heap_.end(), [this](const Entry& e) { return !current(e); }),
                heap_.end());
    std::make_heap(heap_.begin(), heap_.end(), later);
}

std::optional<Time> Clock::nextEventTime() const {
    if (heap_.empty()) return std::nullopt;  // the top is always a live event
    return heap_.front().when;
}

bool Clock::runNextEvent(Time limit) {
    if (heap_.empty() || heap_.front().when > limit) return false;
    Entry top = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    Action action = std::move(slots_[top.slot].action);
    freeSlot(top.slot);
    dropStaleTop();
    if (top.when > now_) now_ = top.when;
    action();
    return true;
}

void Clock::advanceTo(Time until) {
    while (runNextEvent(until)) {
    }
    if (until > now_) now_ = until;
}

void Clock::clear() {
    heap_.clear();
    free_.clear();
    for (uint32_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot].live) {
            slots_[slot].action = nullptr;
            slots_[slot].live = false;
        }
        free_.push_back(slot);
    }
    live_ = 0;
    now_ = 0;
}

}  // namespace sim
