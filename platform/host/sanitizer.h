// AddressSanitizer's poisoning, for the host's own checks: a no-op in builds
// without it. HOST_ASAN is defined when the build has AddressSanitizer (gcc
// and clang spell that differently).
#pragma once
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif

#ifdef HOST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace host::sanitizer {

// Marks [p, p + n) as not to be touched (on) or as usable again (off).
inline void poison(const volatile void* p, size_t n, bool on) {
#ifdef HOST_ASAN
    if (on)
        __asan_poison_memory_region(p, n);
    else
        __asan_unpoison_memory_region(p, n);
#else
    (void)p, (void)n, (void)on;
#endif
}

// Whether the byte at p is poisoned; false without AddressSanitizer.
inline bool poisoned(const volatile void* p) {
#ifdef HOST_ASAN
    return __asan_address_is_poisoned(p) != 0;
#else
    (void)p;
    return false;
#endif
}

}  // namespace host::sanitizer
