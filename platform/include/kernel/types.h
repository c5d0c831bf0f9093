// Kernel base types and the error values the drivers return.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A 32-bit word as the kernel passes it.
typedef uint32_t Value;
// An address as the target sees it. Always 32 bits, also on the host, where it is
// an address of the simulated board, never a host pointer.
typedef uint32_t Address;
typedef int32_t Error;

enum : Error {
    Success = 0,
    Failure = 1,
    IllegalLength = 86,
    NoSuchRegister = 94,
    AlreadyRegistered = 121,
    MustNotBeNULL = 142,
    OperationNotImplemented = 146,
    NotRegistered = 182,
    MemoryOperationNotPerformed = 195,
};

// True on the 32-bit target layout; record layouts are asserted in full there.
#define RTOS_ILP32 (UINTPTR_MAX == 0xFFFFFFFFu)
