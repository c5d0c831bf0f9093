// The host kernel: tasks on fibers with one execution token, semaphores, the
// device registry and its notifications.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "platform/host/fiber.h"
#include "sim/clock.h"

struct KernelObjectStruct {
    enum class Kind { Task, Semaphore, Device };
    explicit KernelObjectStruct(Kind k) : kind(k) {}
    virtual ~KernelObjectStruct() = default;
    Kind kind;
    bool closed = false;
};

namespace host {

class System;

enum class TaskState { Created, Ready, Running, Blocked, Dead };

struct TaskObject : KernelObjectStruct {
    TaskObject() : KernelObjectStruct(Kind::Task) {}
    std::string name;
    Value priority = 0;
    Value id = 0;
    TaskState state = TaskState::Created;
    TaskEntry entry = nullptr;
    std::unique_ptr<Fiber> fiber;
    bool masked = false;  // the task's IRQ mask (CPSR I bit)
    // What a blocked task waits for: an object (null: time only) and a deadline.
    KernelObjectStruct* waitingOn = nullptr;
    std::optional<sim::Time> deadline;
    uint64_t readySeq = 0;  // FIFO order among tasks of one priority
};

struct SemaphoreObject : KernelObjectStruct {
    SemaphoreObject() : KernelObjectStruct(Kind::Semaphore) {}
    Value count = 0;
};

struct DeviceObject : KernelObjectStruct {
    DeviceObject() : KernelObjectStruct(Kind::Device) {}
    IODeviceVector* vector = nullptr;
    bool notified = false;  // a notification not yet served
    uint64_t notifications = 0;
};

class Kernel {
public:
    explicit Kernel(System& system);
    ~Kernel();

    // Tasks.
    TaskObject* current() const { return current_; }
    TaskObject* applicationTask() const { return main_.get(); }
    TaskObject* createTask(const std::string& name, Value priority, TaskEntry entry, Value stackBytes);
    void runTask(TaskObject* task);
    [[noreturn]] void exitCurrent();
    void kill(TaskObject* task);
    std::vector<TaskObject*> tasks() const;

    // Blocks the current task until `ready()` holds, the deadline passes or the
    // board halts; while it waits, other tasks, events and interrupts run.
    // Returns whether ready() held.
    template <class Ready>
    bool waitFor(KernelObjectStruct* object, std::optional<sim::Time> deadline, Ready ready) {
        while (!ready()) {
            if (!blockOnce(object, deadline)) return ready();
        }
        return true;
    }
    // Sleeps the current task until the given time.
    void sleepUntil(sim::Time when);
    // Makes the tasks waiting on the object ready; switches to one of them
    // when it has a higher priority and the caller may be preempted.
    void wake(KernelObjectStruct* object);
    // Switches to a ready task of higher priority than the running one.
    void preemptIfNeeded();
    // Gives every other ready task of the same or higher priority a turn.
    void yield();

    // Semaphores.
    SemaphoreObject* createSemaphore(Value initial);
    Error release(SemaphoreObject* semaphore);
    Error receive(KernelObjectStruct* object);

    // Devices.
    Error registerVector(IODeviceVector* vector, const char* name);
    const std::vector<IODeviceVector*>& vectors() const { return vectors_; }
    IODeviceVector* findVector(const std::string& name) const;
    // Creates one device object per registered vector, in registration order,
    // and calls each Create once. False (the board halted) when one fails.
    bool createDeviceObjects();
    DeviceObject* deviceObject(IODeviceVector* vector) const;
    void notify(IODeviceVector* vector);
    bool waitDevice(DeviceObject* device, sim::Time timeout);

    // Called by System::halt on the running context: never returns.
    [[noreturn]] void abandonCurrentTask();

private:
    // One turn of waiting: returns false when the wait cannot end (deadline
    // passed, board halted, nothing left that could ever wake it).
    bool blockOnce(KernelObjectStruct* object, std::optional<sim::Time> deadline);
    // Runs the next task, or idles (time passes, events and interrupts run)
    // until one is ready. False when nothing can ever become ready.
    bool schedule(bool finished);
    TaskObject* pickReady() const;
    bool idleStep();
    void makeReady(TaskObject* t);
    void switchTo(TaskObject* next, bool finished);
    static void taskEntry(void* arg);

    System& system_;
    std::unique_ptr<TaskObject> main_;
    TaskObject* current_;
    std::vector<std::unique_ptr<TaskObject>> tasks_;
    std::vector<std::unique_ptr<SemaphoreObject>> semaphores_;
    std::vector<std::unique_ptr<DeviceObject>> devices_;
    std::vector<IODeviceVector*> vectors_;
    std::vector<std::unique_ptr<std::string>> names_;
    uint64_t readySeq_ = 0;
    bool idling_ = false;
    bool noPreemption_ = false;  // no ready task outranks the running one (see preemptIfNeeded)
    Value nextTaskId_ = 1;
};

}  // namespace host
