// Not firmware: an object the freestanding check must refuse (a heap call and
// a compiler atomic), so the check itself is known to bite.
#include <stdlib.h>

extern "C" void* forbiddenHeapUse(unsigned n) { return malloc(n); }
extern "C" unsigned forbiddenAtomic(unsigned* w) { return __atomic_fetch_add(w, 1u, __ATOMIC_SEQ_CST); }
