// The board-support package's interrupt framework: vectors, priorities and
// levels, and the IRQ dispatcher, driving the board's controller records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bsp/interrupt.h"

namespace host {

class System;

class InterruptFramework {
public:
    static constexpr Value NumVects = 133;
    static constexpr int32_t Unset = -1;

    explicit InterruptFramework(System& system) : system_(system) {}

    Error registerController(InterruptControllerRecord* record, Value parentVector);
    void updateMasks(InterruptControllerRecord* record, Value line);
    Error prepare();
    Error setPriority(Value vector, Value priority);
    Error setHandler(Value vector, ExceptionHandler handler, void* argument, const char* name);
    Error enable(Value vector);
    Error disable(Value vector);
    Error setSense(Value vector, Value sense);
    // One IRQ: find the line from the root down, raise the level, run the
    // handler, end of interrupt up to the root, restore the level. Returns
    // the vector served, or -1 when no controller had a line pending.
    int32_t dispatch(void* frame);

    // What tests look at.
    struct VectorInfo {
        ExceptionHandler handler = nullptr;
        void* argument = nullptr;
        std::string name;
        int32_t priority = Unset;
        bool wantEnabled = false;  // noted by EnableVector/DisableVector
        bool requested = false;    // EnableVector or DisableVector was asked
        uint64_t taken = 0;        // handler runs
    };
    const VectorInfo& vector(Value v) const { return vectors_.at(v); }
    int32_t priority(Value v) const { return v < NumVects ? vectors_[v].priority : Unset; }
    bool prepared() const { return prepared_; }
    InterruptControllerRecord* root() const { return root_; }
    uint64_t spurious() const { return spurious_; }
    uint64_t unhandled() const { return unhandled_; }
    // The level of the priority being served (0 outside any interrupt).
    int32_t currentPriority() const { return currentPriority_; }

private:
    struct Line {
        InterruptControllerRecord* record;
        Value line;
    };
    bool find(Value vector, Line* out) const;
    Error request(Value vector, bool enabled);
    // Level of a priority on one controller: how many priorities in use there
    // lie at or below it (capped at the controller's top level).
    Value levelOf(InterruptControllerRecord* record, int32_t priority) const;
    void rebuildPriorityList(InterruptControllerRecord* record);
    void applyLevel(int32_t priority);

    System& system_;
    std::vector<VectorInfo> vectors_ = std::vector<VectorInfo>(NumVects);
    InterruptControllerRecord* root_ = nullptr;
    bool prepared_ = false;
    int32_t currentPriority_ = 0;
    uint64_t spurious_ = 0;
    uint64_t unhandled_ = 0;
};

}  // namespace host
