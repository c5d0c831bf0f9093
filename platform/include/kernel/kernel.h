// Kernel services the drivers call: tasks, semaphores, atomics, caches, panic.
#pragma once
#include "kernel/iodevice.h"
#include "kernel/types.h"

struct KernelObjectStruct;
typedef KernelObjectStruct* Object;
typedef Object Task;
typedef Object Semaphore;

typedef void (*TaskEntry)();

extern "C" {
Error CreateANSICTask(Value priority, TaskEntry entry, Value stackSize, const char* name, Task* task);
Error RunTask(Task task);
Error CloseANSICTask(Task task);
Error CreateSemaphore(Value initial, Semaphore* semaphore);
Error ReleaseSemaphore(Semaphore semaphore);
Error Close(Object object);
// Waits on a semaphore (buffer null) until it is released.
Error SynchronousReceive(Object object, void* buffer);
Task CurrentTask();
Error GetTaskIdentification(Task task, Value* id);
int usleep(unsigned int microseconds);
[[noreturn]] void Exit(int status);

// Atomically sets *word to (old AND NOT mask) + value; returns the old word.
Value INTERRUPT_AtomicModify(Value* word, Value mask, Value value);
// Stores newValue only while *word holds expected; 0 when stored.
Error INTERRUPT_TestAndSet(Value* word, Value expected, Value newValue);

// Writes back and invalidates the data cache over the range.
void ASP_FlushCaches(Address address, Value length);

// Prints "INTERRUPT_Panic(NULL, %d) Called\n" and stops the board.
[[noreturn]] void INTERRUPT_PanicHelper(const char* file, int line);
}
