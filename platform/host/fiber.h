// Execution contexts for the simulated processor's tasks. The board has one
// processor, so exactly one context runs at a time and a switch happens only
// where the kernel decides: tasks are fibers, not threads.
#pragma once
#include <ucontext.h>

#include <cstddef>
#include <memory>

namespace host {

class Fiber {
public:
    // The context of the calling thread (the test's or runner's own stack).
    Fiber();
    // A new context that runs entry(arg) on a stack of its own.
    Fiber(void (*entry)(void*), void* arg, size_t stackBytes);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Saves the running context into `from` and resumes `to`. Returns when
    // something switches back to `from`. A fiber that will never run again
    // passes finished = true (its stack may then be freed).
    static void switchTo(Fiber& from, Fiber& to, bool finished = false);

private:
    static void trampoline(unsigned hi, unsigned lo);
    ucontext_t context_{};
    std::unique_ptr<char[]> stack_;
    void (*entry_)(void*) = nullptr;
    void* arg_ = nullptr;
    // AddressSanitizer's bookkeeping of stack switches.
    void* fakeStack_ = nullptr;
    const void* bottom_ = nullptr;
    size_t size_ = 0;
};

}  // namespace host
