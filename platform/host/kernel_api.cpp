// The kernel services the drivers call, on the host kernel.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"
#include "platform/host/kernel.h"
#include "platform/host/system.h"

using host::System;

namespace {
host::Kernel& kernel() { return System::current().kernel(); }

template <class T>
T* as(Object o, KernelObjectStruct::Kind kind) {
    return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}
}  // namespace

extern "C" {

Error RegisterIODeviceVector(IODeviceVector* vector, const char* name) { return kernel().registerVector(vector, name); }

void INTERRUPT_IODeviceNotifyTask(IODeviceVector* vector) { kernel().notify(vector); }

Error CreateANSICTask(Value priority, TaskEntry entry, Value stackSize, const char* name, Task* task) {
    if (!entry || !task) return MustNotBeNULL;
    if (priority > 255) return Failure;
    if (Error fault = System::current().options().faults.createTask) return fault;
    *task = kernel().createTask(name ? name : "", priority, entry, stackSize);
    return Success;
}

Error RunTask(Task task) {
    auto* t = as<host::TaskObject>(task, KernelObjectStruct::Kind::Task);
    if (!t || t->state != host::TaskState::Created) return Failure;
    kernel().runTask(t);
    return Success;
}

Error CloseANSICTask(Task task) {
    auto* t = as<host::TaskObject>(task, KernelObjectStruct::Kind::Task);
    if (!t) return Failure;
    t->closed = true;
    kernel().kill(t);  // does not return when the task closes itself
    return Success;
}

Error CreateSemaphore(Value initial, Semaphore* semaphore) {
    if (!semaphore) return MustNotBeNULL;
    if (Error fault = System::current().options().faults.createSemaphore) return fault;
    *semaphore = kernel().createSemaphore(initial);
    return Success;
}

Error ReleaseSemaphore(Semaphore semaphore) {
    return kernel().release(as<host::SemaphoreObject>(semaphore, KernelObjectStruct::Kind::Semaphore));
}

Error Close(Object object) {
    if (!object) return Failure;
    if (object->kind == KernelObjectStruct::Kind::Task) return CloseANSICTask(object);
    object->closed = true;
    kernel().wake(object);
    return Success;
}

Error SynchronousReceive(Object object, void*) { return kernel().receive(object); }

Task CurrentTask() { return kernel().current(); }

Error GetTaskIdentification(Task task, Value* id) {
    auto* t = as<host::TaskObject>(task, KernelObjectStruct::Kind::Task);
    if (!id) return MustNotBeNULL;
    if (!t) return Failure;
    if (Error fault = System::current().options().faults.taskIdentification) return fault;
    *id = t->id;
    return Success;
}

// The firmware's usleep (renamed in its objects: the host's own would sleep
// in real time).
int fw_usleep(unsigned int microseconds) {
    System& s = System::current();
    s.kernel().sleepUntil(s.now() + sim::us(microseconds));
    return 0;
}

void Exit(int) { kernel().exitCurrent(); }

Value INTERRUPT_AtomicModify(Value* word, Value mask, Value value) {
    // One processor, and the kernel runs this with interrupts off: a plain
    // read-modify-write cannot be torn.
    Value old = *word;
    *word = (old & ~mask) + value;
    if (System* s = System::currentOrNull()) s->afterAtomic();
    return old;
}

Error INTERRUPT_TestAndSet(Value* word, Value expected, Value newValue) {
    Error result = Failure;
    if (*word == expected) {
        *word = newValue;
        result = Success;
    }
    if (System* s = System::currentOrNull()) s->afterAtomic();
    return result;
}

// Writes back and invalidates the data cache's lines over the range.
void ASP_FlushCaches(Address address, Value length) {
    System& s = System::current();
    s.recordFlush(address, length);
    s.board().dcache.cleanInvalidate(address, length);
}

void INTERRUPT_PanicHelper(const char* file, int line) {
    char text[128];
    std::snprintf(text, sizeof text, "INTERRUPT_Panic(%s, %d) Called\n", file ? file : "NULL", line);
    System& s = System::current();
    s.print(text);
    s.halt("panic", line);
}

// The firmware's console output (renamed in its objects).
int fw_printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    System::current().print(buffer);
    return n;
}

int fw_puts(const char* text) {
    System::current().print(std::string(text) + "\n");
    return 1;
}

int fw_putchar(int c) {
    System::current().print(std::string(1, char(c)));
    return c;
}

// The firmware's library copies (renamed in its objects): counted, for the
// processor's cost of a handler that copies.
void* fw_memcpy(void* to, const void* from, size_t n) {
    if (System* s = System::currentOrNull()) s->noteFirmwareCopy(n);
    return std::memcpy(to, from, n);
}

void* fw_memmove(void* to, const void* from, size_t n) {
    if (System* s = System::currentOrNull()) s->noteFirmwareCopy(n);
    return std::memmove(to, from, n);
}

void* fw_memset(void* to, int value, size_t n) {
    if (System* s = System::currentOrNull()) s->noteFirmwareCopy(n);
    return std::memset(to, value, n);
}

}  // extern "C"
