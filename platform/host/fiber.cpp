#include "platform/host/fiber.h"

#include <cstdint>
#include <cstdlib>

#include "platform/host/sanitizer.h"

#ifdef HOST_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace host {

namespace {
// The context that performed the latest switch; the resumed side records the
// bounds of its stack (the thread's own stack is learnt only this way).
Fiber* switchingFrom = nullptr;
}  // namespace

Fiber::Fiber() { getcontext(&context_); }

Fiber::Fiber(void (*entry)(void*), void* arg, size_t stackBytes)
    : stack_(new char[stackBytes]), entry_(entry), arg_(arg) {
    getcontext(&context_);
    context_.uc_stack.ss_sp = stack_.get();
    context_.uc_stack.ss_size = stackBytes;
    context_.uc_link = nullptr;
    bottom_ = stack_.get();
    size_ = stackBytes;
    uintptr_t self = reinterpret_cast<uintptr_t>(this);
    makecontext(&context_, reinterpret_cast<void (*)()>(&Fiber::trampoline), 2,
                static_cast<unsigned>(uint64_t(self) >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
}

#ifdef HOST_ASAN
namespace {
// A fiber destroyed while it is suspended (a task blocked when its board is
// torn down) never makes the last switch that would let AddressSanitizer free
// its fake stack (the frames it keeps for detect_stack_use_after_return):
// without this each such fiber leaks its fake stack, and a fuzzer that builds
// a board per input grows without limit. The runtime frees the fake stack of
// a context that switches away for good, so the destroying context pretends
// to switch into the dead fiber and out of it for good, without leaving its
// own stack, then takes its own fake stack back.
void releaseFakeStack(void* fakeStack, const void* bottom, size_t size) {
    void* own = nullptr;
    const void* ownBottom = nullptr;
    size_t ownSize = 0;
    __sanitizer_start_switch_fiber(&own, bottom, size);
    __sanitizer_finish_switch_fiber(fakeStack, &ownBottom, &ownSize);
    __sanitizer_start_switch_fiber(nullptr, ownBottom, ownSize);
    __sanitizer_finish_switch_fiber(own, nullptr, nullptr);
}
}  // namespace
#endif

Fiber::~Fiber() {
#ifdef HOST_ASAN
    if (stack_ && fakeStack_) releaseFakeStack(fakeStack_, bottom_, size_);
#endif
}

void Fiber::trampoline(unsigned hi, unsigned lo) {
    uintptr_t self = static_cast<uintptr_t>((uint64_t(hi) << 32) | lo);
    Fiber* f = reinterpret_cast<Fiber*>(self);
#ifdef HOST_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
    if (switchingFrom && !switchingFrom->stack_) {
        switchingFrom->bottom_ = bottom;
        switchingFrom->size_ = size;
    }
#endif
    f->entry_(f->arg_);
    // An entry must switch away for good before it returns.
    std::abort();
}

void Fiber::switchTo(Fiber& from, Fiber& to, bool finished) {
    switchingFrom = &from;
#ifdef HOST_ASAN
    // `from` keeps its fake stack while it is suspended; one that finishes
    // has its fake stack freed by the runtime.
    __sanitizer_start_switch_fiber(finished ? nullptr : &from.fakeStack_, to.bottom_, to.size_);
#else
    (void)finished;
#endif
    swapcontext(&from.context_, &to.context_);
#ifdef HOST_ASAN
    // Back in `from`: learn the bounds of the stack we came from (the thread's
    // own stack is known only this way).
    const void* prevBottom = nullptr;
    size_t prevSize = 0;
    __sanitizer_finish_switch_fiber(from.fakeStack_, &prevBottom, &prevSize);
    from.fakeStack_ = nullptr;  // in use again, no longer held for a suspended fiber
    if (switchingFrom && !switchingFrom->stack_) {
        switchingFrom->bottom_ = prevBottom;
        switchingFrom->size_ = prevSize;
    }
#endif
}

}  // namespace host
