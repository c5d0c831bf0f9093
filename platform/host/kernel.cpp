#include "platform/host/kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/system.h"

namespace host {

namespace {
constexpr Value ApplicationPriority = 100;
// Host stacks: sanitizer frames are much larger than the target's.
constexpr size_t MinimumHostStack = 256 * 1024;
}  // namespace

Kernel::Kernel(System& system) : system_(system), main_(std::make_unique<TaskObject>()) {
    main_->name = "Application";
    main_->priority = ApplicationPriority;
    main_->id = nextTaskId_++;
    main_->state = TaskState::Running;
    main_->fiber = std::make_unique<Fiber>();
    current_ = main_.get();
}

Kernel::~Kernel() = default;

TaskObject* Kernel::createTask(const std::string& name, Value priority, TaskEntry entry, Value stackBytes) {
    auto t = std::make_unique<TaskObject>();
    t->name = name;
    t->priority = priority;
    t->id = nextTaskId_++;
    t->entry = entry;
    t->fiber = std::make_unique<Fiber>(&Kernel::taskEntry, t.get(), std::max<size_t>(stackBytes * 4, MinimumHostStack));
    tasks_.push_back(std::move(t));
    return tasks_.back().get();
}

std::vector<TaskObject*> Kernel::tasks() const {
    std::vector<TaskObject*> out;
    for (auto& t : tasks_) out.push_back(t.get());
    return out;
}

void Kernel::taskEntry(void* arg) {
    auto* t = static_cast<TaskObject*>(arg);
    t->entry();
    // A task body that returns ends its task.
    System::current().kernel().exitCurrent();
}

void Kernel::runTask(TaskObject* task) {
    if (task->state != TaskState::Created) return;
    makeReady(task);
    preemptIfNeeded();
}

void Kernel::makeReady(TaskObject* t) {
    t->state = TaskState::Ready;
    t->readySeq = ++readySeq_;
    noPreemption_ = false;
}

TaskObject* Kernel::pickReady() const {
    TaskObject* best = nullptr;
    auto consider = [&](TaskObject* t) {
        if (t->state != TaskState::Ready) return;
        if (!best || t->priority > best->priority || (t->priority == best->priority && t->readySeq < best->readySeq))
            best = t;
    };
    consider(main_.get());
    for (auto& t : tasks_) consider(t.get());
    return best;
}

void Kernel::switchTo(TaskObject* next, bool finished) {
    TaskObject* prev = current_;
    if (next == prev) {
        prev->state = TaskState::Running;
        return;
    }
    prev->masked = system_.cpuMasked();
    current_ = next;
    noPreemption_ = false;
    next->state = TaskState::Running;
    system_.setCpuMasked(next->masked);
    Fiber::switchTo(*prev->fiber, *next->fiber, finished);
}

bool Kernel::idleStep() {
    sim::Clock& clock = system_.board().clock;
    std::optional<sim::Time> deadline;
    auto consider = [&](TaskObject* t) {
        if (t->state == TaskState::Blocked && t->deadline && (!deadline || *t->deadline < *deadline))
            deadline = t->deadline;
    };
    consider(main_.get());
    for (auto& t : tasks_) consider(t.get());
    std::optional<sim::Time> event = clock.nextEventTime();
    if (!event && !deadline) return false;

    // The idle task runs with interrupts enabled: one already pending is
    // taken before any time passes.
    bool savedMask = system_.cpuMasked();
    system_.setCpuMasked(false);
    idling_ = true;
    system_.deliverInterrupts();
    if (pickReady() || system_.halted()) {
        idling_ = false;
        system_.setCpuMasked(savedMask);
        return true;
    }
    event = clock.nextEventTime();
    if (!event && !deadline) {
        idling_ = false;
        system_.setCpuMasked(savedMask);
        return false;
    }
    if (event && (!deadline || *event <= *deadline)) {
        clock.runNextEvent(*event);
        system_.deliverInterrupts();
    } else {
        clock.advanceTo(*deadline);
    }
    idling_ = false;
    system_.setCpuMasked(savedMask);

    sim::Time now = clock.now();
    auto expire = [&](TaskObject* t) {
        if (t->state == TaskState::Blocked && t->deadline && *t->deadline <= now) makeReady(t);
    };
    expire(main_.get());
    for (auto& t : tasks_) expire(t.get());
    return true;
}

bool Kernel::schedule(bool finished) {
    for (;;) {
        if (system_.halted()) {
            if (current_ != main_.get()) switchTo(main_.get(), true);
            return true;
        }
        if (TaskObject* next = pickReady()) {
            switchTo(next, finished);
            return true;
        }
        if (!idleStep()) return false;
    }
}

bool Kernel::blockOnce(KernelObjectStruct* object, std::optional<sim::Time> deadline) {
    if (system_.halted()) return false;
    if (deadline && system_.now() >= *deadline) return false;
    TaskObject* me = current_;
    me->state = TaskState::Blocked;
    me->waitingOn = object;
    me->deadline = deadline;
    bool progressed = schedule(false);
    me->waitingOn = nullptr;
    me->deadline.reset();
    me->state = TaskState::Running;
    return progressed && !system_.halted();
}

void Kernel::sleepUntil(sim::Time when) {
    waitFor(nullptr, when, [&] { return system_.now() >= when; });
}

void Kernel::wake(KernelObjectStruct* object) {
    auto wakeOne = [&](TaskObject* t) {
        if (t->state == TaskState::Blocked && t->waitingOn == object) makeReady(t);
    };
    wakeOne(main_.get());
    for (auto& t : tasks_) wakeOne(t.get());
    preemptIfNeeded();
}

void Kernel::preemptIfNeeded() {
    if (idling_ || system_.inInterrupt() || system_.halted() || system_.cpuMasked()) return;
    // This runs after every register access: the answer is kept until a task
    // becomes ready or another task runs (priorities never change, and a task
    // leaving the ready state cannot make a preemption due).
    if (noPreemption_) return;
    TaskObject* next = pickReady();
    if (next && next != current_ && next->priority > current_->priority) {
        makeReady(current_);
        schedule(false);
        current_->state = TaskState::Running;
    } else {
        noPreemption_ = true;
    }
}

void Kernel::yield() {
    makeReady(current_);
    schedule(false);
    current_->state = TaskState::Running;
}

[[noreturn]] void Kernel::exitCurrent() {
    TaskObject* me = current_;
    if (me == main_.get()) system_.halt("the application task exited", -1);
    me->state = TaskState::Dead;
    for (TaskObject* t : tasks())
        if (t->state == TaskState::Blocked && t->waitingOn == me) makeReady(t);
    if (main_->state == TaskState::Blocked && main_->waitingOn == me) makeReady(main_.get());
    if (!schedule(true)) {
        // Nothing else can run: hand the processor back to the application.
        makeReady(main_.get());
        switchTo(main_.get(), true);
    }
    std::abort();  // a dead task is never resumed
}

void Kernel::kill(TaskObject* task) {
    if (task == current_) exitCurrent();
    task->state = TaskState::Dead;
}

[[noreturn]] void Kernel::abandonCurrentTask() {
    // The board has halted: every task stops where it is.
    for (auto& t : tasks_)
        if (t.get() != current_) t->state = TaskState::Dead;
    TaskObject* me = current_;
    me->state = TaskState::Dead;
    switchTo(main_.get(), true);
    std::abort();
}

SemaphoreObject* Kernel::createSemaphore(Value initial) {
    semaphores_.push_back(std::make_unique<SemaphoreObject>());
    semaphores_.back()->count = initial;
    return semaphores_.back().get();
}

Error Kernel::release(SemaphoreObject* semaphore) {
    if (!semaphore || semaphore->closed) return Failure;
    ++semaphore->count;
    wake(semaphore);
    return Success;
}

Error Kernel::receive(KernelObjectStruct* object) {
    if (!object || object->closed) return Failure;
    switch (object->kind) {
    case KernelObjectStruct::Kind::Semaphore: {
        auto* s = static_cast<SemaphoreObject*>(object);
        if (!waitFor(s, std::nullopt, [&] { return s->count > 0 || s->closed; }) || s->closed) return Failure;
        --s->count;
        return Success;
    }
    case KernelObjectStruct::Kind::Device: {
        auto* d = static_cast<DeviceObject*>(object);
        if (!waitFor(d, std::nullopt, [&] { return d->notified; })) return Failure;
        d->notified = false;
        return Success;
    }
    default:
        return Failure;
    }
}

Error Kernel::registerVector(IODeviceVector* vector, const char* name) {
    if (Error fault = system_.options().faults.registerIODeviceVector) return fault;
    if (!vector || !name) return MustNotBeNULL;
    if (std::strlen(name) >= IODeviceNameSize) return IllegalLength;
    for (IODeviceVector* v : vectors_)
        if (v == vector || std::strcmp(v->Name, name) == 0) return AlreadyRegistered;
    names_.push_back(std::make_unique<std::string>(name));
    vector->Name = names_.back()->c_str();
    vector->Prev = vectors_.empty() ? nullptr : vectors_.back();
    if (!vectors_.empty()) vectors_.back()->Next = vector;
    vector->Next = nullptr;
    vectors_.push_back(vector);
    return Success;
}

IODeviceVector* Kernel::findVector(const std::string& name) const {
    for (IODeviceVector* v : vectors_)
        if (name == v->Name) return v;
    return nullptr;
}

bool Kernel::createDeviceObjects() {
    for (IODeviceVector* v : vectors_) {
        devices_.push_back(std::make_unique<DeviceObject>());
        DeviceObject* d = devices_.back().get();
        d->vector = v;
        v->DeviceObject = d;
        if (v->Create) {
            Error e = v->Create(v);
            if (e != Success) {
                char line[64];
                std::snprintf(line, sizeof line, "CheckSuccess failed with error %d\n", int(e));
                system_.print(line);
                system_.halt("a device's Create failed", -1);
            }
        }
    }
    return true;
}

DeviceObject* Kernel::deviceObject(IODeviceVector* vector) const {
    for (auto& d : devices_)
        if (d->vector == vector) return d.get();
    return nullptr;
}

void Kernel::notify(IODeviceVector* vector) {
    DeviceObject* d = vector ? deviceObject(vector) : nullptr;
    if (!d) return;  // no device object yet: nobody can be waiting
    d->notified = true;
    ++d->notifications;
    wake(d);
}

bool Kernel::waitDevice(DeviceObject* device, sim::Time timeout) {
    sim::Time deadline = system_.now() + timeout;
    if (!waitFor(device, deadline, [&] { return device->notified; })) return false;
    device->notified = false;
    return true;
}

}  // namespace host
