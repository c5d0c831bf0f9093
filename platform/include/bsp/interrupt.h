// The board-support package's interrupt framework and the controller record
// through which it drives the board's interrupt controllers.
#pragma once
#include "kernel/types.h"

struct InterruptControllerRecord;

typedef Value (*IcLevelFn)(InterruptControllerRecord*, Value level);
typedef Value (*IcLineArgFn)(InterruptControllerRecord*, Value line, Value arg);
typedef Value (*IcRecordFn)(InterruptControllerRecord*);
typedef Value (*IcLineLevelFn)(InterruptControllerRecord*, Value line, Value level);
typedef Value (*IcLineFn)(InterruptControllerRecord*, Value line);

// One line of a controller (words 1 to 4) and one place of the controller's
// priority list (words 5 and 6).
struct InterruptLineEntry {
    int32_t vector;
    int32_t priority;    // -1 while unset
    int32_t levelIndex;  // 1 at registration
    InterruptControllerRecord* child;
    int32_t listPriority;
    int32_t listLevel;
};

enum : Value { InterruptLinesPerController = 32, InterruptLevels = 32 };

// Read and written by the framework at fixed places: the field order is fixed.
struct InterruptControllerRecord {
    IcLevelFn SetCurrentLevel;
    IcLineArgFn UpdateLineMasks;
    IcRecordFn GetPendingLine;  // line, or -1 (as a Value) for none
    IcRecordFn EndOfInterrupt;
    IcLineLevelFn ClearLevelMaskBit;
    IcLineLevelFn SetLevelMaskBit;
    IcLineFn DisableLine;
    IcLineFn EnableLine;
    IcLineArgFn SetSense;
    IcLineArgFn SetPolarity;
    Value topLevel;
    Value firstVector;
    Value lineCount;
    InterruptLineEntry* lineTable;
    Value reserved;
    // Framework words.
    Value leaf;
    int32_t parentLine;
    int32_t lowestPriority;
    int32_t highestPriority;
    Value priorityListLength;
    InterruptControllerRecord* parent;
    InterruptControllerRecord* next;
    // Board words.
    Value enableMask;
    Value levelMask[InterruptLevels];
    Value currentLevel;
    InterruptLineEntry lines[InterruptLinesPerController];
};

#if RTOS_ILP32
static_assert(offsetof(InterruptControllerRecord, topLevel) == 10 * 4, "controller record layout");
static_assert(offsetof(InterruptControllerRecord, lineTable) == 13 * 4, "controller record layout");
static_assert(offsetof(InterruptControllerRecord, leaf) == 15 * 4, "controller record layout");
static_assert(offsetof(InterruptControllerRecord, next) == 21 * 4, "controller record layout");
static_assert(offsetof(InterruptControllerRecord, enableMask) == 22 * 4, "controller record layout");
static_assert(offsetof(InterruptControllerRecord, levelMask) == 23 * 4, "controller record layout");
static_assert(offsetof(InterruptControllerRecord, currentLevel) == 55 * 4, "controller record layout");
static_assert(offsetof(InterruptControllerRecord, lines) == 56 * 4, "controller record layout");
static_assert(sizeof(InterruptLineEntry) == 24, "line entry layout");
static_assert(sizeof(InterruptControllerRecord) == (56 + 32 * 6) * 4, "controller record layout");
#endif

// An interrupt handler: 0 handled, 1 passes the interrupt to the default handler.
typedef Value (*ExceptionHandler)(void* frame, void* argument);

extern "C" {
Error RegisterInterruptController(InterruptControllerRecord* record, Value parentVector);
void UpdateInterruptMasks(InterruptControllerRecord* record, Value line);
Error PrepareInterruptControllers();
Error SetExceptionPriority(Value vector, Value priority);
Error SetExceptionHandler(Value vector, ExceptionHandler handler, void* argument, const char* name);
Error EnableVector(Value vector);
Error DisableVector(Value vector);
Error SetExceptionSense(Value vector, Value sense);
// The IRQ dispatcher.
void BSP_IntExceptionHandler(void* frame);
Value BSP_NumVects();

// Board side: fills a PIO port's controller record and registers it under the
// parent vector (the port's AIC line).
Error PioInterruptControllerInit(InterruptControllerRecord* record, Value firstVector, Value parentVector);
}
