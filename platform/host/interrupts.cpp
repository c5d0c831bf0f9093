#include "platform/host/interrupts.h"

#include <algorithm>
#include <array>

#include "platform/host/system.h"

namespace host {

namespace {
constexpr Value CascadePriority = 511;
constexpr Value MaxPriority = 511;
}  // namespace

bool InterruptFramework::find(Value vector, Line* out) const {
    for (InterruptControllerRecord* r = root_; r; r = r->next) {
        if (vector >= r->firstVector && vector - r->firstVector < std::min<Value>(r->lineCount, 32)) {
            *out = Line{r, vector - r->firstVector};
            return true;
        }
    }
    return false;
}

Error InterruptFramework::registerController(InterruptControllerRecord* record, Value parentVector) {
    if (Error fault = system_.options().faults.registerInterruptController) return fault;
    if (!record) return MustNotBeNULL;
    InterruptControllerRecord* parent = nullptr;
    int32_t parentLine = -1;
    if (parentVector != 0) {
        Line l{};
        if (!find(parentVector, &l)) return NotRegistered;
        parent = l.record;
        parentLine = int32_t(l.line);
    } else if (root_) {
        return AlreadyRegistered;
    }

    record->leaf = 1;
    record->parentLine = parentLine;
    record->lowestPriority = -1;
    record->highestPriority = -1;
    record->priorityListLength = 0;
    record->parent = parent;
    if (parent) {
        record->next = parent->next;
        parent->next = record;
        parent->leaf = 0;
        parent->lineTable[parentLine].child = record;
    } else {
        record->next = nullptr;
        root_ = record;
    }
    Value lines = std::min<Value>(record->lineCount, InterruptLinesPerController);
    for (Value i = 0; i < InterruptLinesPerController; ++i) {
        InterruptLineEntry& e = record->lineTable[i];
        e.vector = int32_t(record->firstVector + i);
        e.priority = -1;
        e.levelIndex = 1;
        e.child = nullptr;
        e.listPriority = -1;
        e.listLevel = -1;
        if (i < lines && record->firstVector + i < NumVects) vectors_[record->firstVector + i].priority = Unset;
    }
    for (Value i = 0; i < lines; ++i) {
        record->UpdateLineMasks(record, i, 0);
        record->DisableLine(record, i);
    }
    if (parent) {
        VectorInfo& pv = vectors_[parentVector];
        pv.wantEnabled = true;
        pv.requested = true;
        pv.priority = int32_t(CascadePriority);
        parent->lineTable[parentLine].priority = int32_t(CascadePriority);
        rebuildPriorityList(parent);
    }
    return Success;
}

void InterruptFramework::updateMasks(InterruptControllerRecord* record, Value line) {
    int32_t index = record->lineTable[line].levelIndex;
    Value top = std::min<Value>(record->topLevel, InterruptLevels - 1);
    for (Value level = 0; level <= top; ++level) {
        if (int32_t(level) < index)
            record->SetLevelMaskBit(record, line, level);
        else
            record->ClearLevelMaskBit(record, line, level);
    }
}

Value InterruptFramework::levelOf(InterruptControllerRecord* record, int32_t priority) const {
    Value level = 0;
    for (Value i = 0; i < record->priorityListLength; ++i)
        if (record->lineTable[i].listPriority <= priority) ++level;
    return std::min<Value>(level, record->topLevel);
}

void InterruptFramework::rebuildPriorityList(InterruptControllerRecord* record) {
    Value lines = std::min<Value>(record->lineCount, InterruptLinesPerController);
    // The distinct priorities in use, ascending (at most one a line).
    std::array<int32_t, InterruptLinesPerController> inUse;
    size_t used = 0;
    for (Value i = 0; i < lines; ++i)
        if (record->lineTable[i].priority > 0) inUse[used++] = record->lineTable[i].priority;
    std::sort(inUse.begin(), inUse.begin() + used);
    used = size_t(std::unique(inUse.begin(), inUse.begin() + used) - inUse.begin());
    for (Value i = 0; i < InterruptLinesPerController; ++i) {
        InterruptLineEntry& e = record->lineTable[i];
        e.listPriority = i < used ? inUse[i] : -1;
        e.listLevel = i < used ? int32_t(std::min<Value>(i + 1, record->topLevel)) : -1;
    }
    record->priorityListLength = Value(used);
    record->lowestPriority = used == 0 ? -1 : inUse[0];
    record->highestPriority = used == 0 ? -1 : inUse[used - 1];
    for (Value i = 0; i < lines; ++i) {
        InterruptLineEntry& e = record->lineTable[i];
        int32_t index = e.priority > 0 ? int32_t(levelOf(record, e.priority)) : 1;
        if (index != e.levelIndex) {
            e.levelIndex = index;
            record->UpdateLineMasks(record, i, 0);
        }
    }
}

Error InterruptFramework::prepare() {
    for (Value v = 0; v < NumVects; ++v) {
        Line l{};
        if (!vectors_[v].requested || !find(v, &l)) continue;
        if (vectors_[v].wantEnabled)
            l.record->EnableLine(l.record, l.line);
        else
            l.record->DisableLine(l.record, l.line);
    }
    prepared_ = true;
    applyLevel(0);
    return Success;
}

Error InterruptFramework::setPriority(Value vector, Value priority) {
    Line l{};
    if (priority < 1 || priority > MaxPriority || !find(vector, &l)) return Failure;
    if (l.record->lineTable[l.line].child) return Failure;  // a cascade line keeps its priority
    l.record->lineTable[l.line].priority = int32_t(priority);
    vectors_[vector].priority = int32_t(priority);
    rebuildPriorityList(l.record);
    return Success;
}

Error InterruptFramework::setHandler(Value vector, ExceptionHandler handler, void* argument, const char* name) {
    if (vector >= NumVects) return Failure;
    VectorInfo& v = vectors_[vector];
    v.handler = handler;
    v.argument = argument;
    v.name = name ? name : "";
    return Success;
}

Error InterruptFramework::enable(Value vector) { return request(vector, true); }

Error InterruptFramework::disable(Value vector) { return request(vector, false); }

// Before the controllers are prepared an enable or disable is only noted;
// afterwards it reaches the line at once.
Error InterruptFramework::request(Value vector, bool enabled) {
    Line l{};
    if (!find(vector, &l)) return Failure;
    vectors_[vector].wantEnabled = enabled;
    vectors_[vector].requested = true;
    if (prepared_) {
        if (enabled)
            l.record->EnableLine(l.record, l.line);
        else
            l.record->DisableLine(l.record, l.line);
    }
    return Success;
}

Error InterruptFramework::setSense(Value vector, Value sense) {
    Line l{};
    if (!find(vector, &l)) return Failure;
    if (!l.record->SetSense) return OperationNotImplemented;
    return Error(l.record->SetSense(l.record, l.line, sense));
}

void InterruptFramework::applyLevel(int32_t priority) {
    for (InterruptControllerRecord* r = root_; r; r = r->next)
        if (r->SetCurrentLevel(r, priority > 0 ? levelOf(r, priority) : 0) != 0) break;
}

int32_t InterruptFramework::dispatch(void* frame) {
    if (!root_) return -1;
    InterruptControllerRecord* path[8];
    int depth = 0;
    InterruptControllerRecord* r = root_;
    int32_t line = -1;
    for (;;) {
        line = int32_t(r->GetPendingLine(r));
        if (line < 0 || Value(line) >= std::min<Value>(r->lineCount, 32)) {
            ++spurious_;
            // A spurious child: end of interrupt on the controllers above it
            // only. A spurious root has already acknowledged itself.
            for (int i = depth - 1; i >= 0; --i) path[i]->EndOfInterrupt(path[i]);
            return -1;
        }
        path[depth++] = r;
        InterruptControllerRecord* child = r->lineTable[line].child;
        if (!child || depth == 8) break;
        r = child;
    }

    Value vector = r->firstVector + Value(line);
    VectorInfo* info = vector < NumVects ? &vectors_[vector] : nullptr;
    int32_t priority = info && info->priority > 0 ? info->priority : 0;
    int32_t saved = currentPriority_;
    bool wasEnabled = (r->enableMask >> line) & 1u;
    if (priority == 0) {
        r->DisableLine(r, Value(line));
    } else {
        currentPriority_ = priority;
        applyLevel(priority);
    }

    if (info && info->handler) {
        ++info->taken;
        system_.handlerStarts(vector);
        if (info->handler(frame, info->argument) != 0) ++unhandled_;
    } else {
        // Nothing installed: the default handler keeps the line off so that a
        // level-sensitive source cannot hold the processor in its interrupt.
        ++unhandled_;
        wasEnabled = false;
        if (info) info->wantEnabled = false;
        if (priority != 0) r->DisableLine(r, Value(line));
    }

    for (int i = depth - 1; i >= 0; --i) path[i]->EndOfInterrupt(path[i]);
    currentPriority_ = saved;
    if (priority == 0) {
        if (wasEnabled) r->EnableLine(r, Value(line));
    } else {
        applyLevel(saved);
    }
    return int32_t(vector);
}

}  // namespace host
