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

// Under clang's AddressSanitizer the firmware's copies call the sanitizer's
// checking routines instead (renamed in its objects as well): counted alike.
void* fw_asan_memcpy(void* to, const void* from, size_t n) { return fw_memcpy(to, from, n); }
void* fw_asan_memmove(void* to, const void* from, size_t n) { return fw_memmove(to, from, n); }
void* fw_asan_memset(void* to, int value, size_t n) { return fw_memset(to, value, n); }

// The firmware's string compares (renamed in its objects): plain forwarders,
// so that the instruction-count bench counts the library's compare as the
// firmware's.
int fw_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int fw_strncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }

}  // extern "C"

#if defined(__arm__)
// The ARM926 has no divide instruction: the compiler calls the run-time
// library's division routines, and the firmware's calls are renamed to these
// forwarders (cmake/fw-object.sh). Each is one branch to the routine, so
// every register (and the routine's results in r0 to r3) passes unchanged;
// the instruction-count bench counts the routine's instructions as the
// firmware's when they follow one of these.
#define FW_DIVISION_FORWARDER(name)        \
    ".globl fw_" #name "\n"                \
    ".type fw_" #name ", %function\n"      \
    "fw_" #name ":\n"                      \
    "    b " #name "\n"                    \
    ".size fw_" #name ", . - fw_" #name "\n"
asm(".text\n"
    ".arm\n"
    ".balign 4\n"
    FW_DIVISION_FORWARDER(__aeabi_uidiv)
    FW_DIVISION_FORWARDER(__aeabi_uidivmod)
    FW_DIVISION_FORWARDER(__aeabi_idiv)
    FW_DIVISION_FORWARDER(__aeabi_idivmod)
    FW_DIVISION_FORWARDER(__aeabi_uldivmod)
    FW_DIVISION_FORWARDER(__aeabi_ldivmod));
#undef FW_DIVISION_FORWARDER
#endif
