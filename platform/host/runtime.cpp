#include "platform/host/runtime.h"

#include <vector>

#include "kernel/startup.h"

extern "C" {
extern char __start_fwdata[] __attribute__((weak));
extern char __stop_fwdata[] __attribute__((weak));
extern char __start_fwbss[] __attribute__((weak));
extern char __stop_fwbss[] __attribute__((weak));
extern char __start_fw_dma[] __attribute__((weak));
extern char __stop_fw_dma[] __attribute__((weak));
extern char __start_ghstable_reservedmem[] __attribute__((weak));
extern char __stop_ghstable_reservedmem[] __attribute__((weak));
}

namespace host::runtime {

namespace {
std::vector<uint8_t>& dataImage() {
    static std::vector<uint8_t> image;
    return image;
}
std::vector<uint8_t>& recordImage() {
    static std::vector<uint8_t> image;
    return image;
}

// These ranges hold the sanitizer's red zones between the firmware's globals:
// copy them byte by byte, out of its sight. The loops must stay loops: a
// compiler that turns them into calls of memcpy or memset (clang at -O1, as a
// fuzzing fleet builds) hands the red zones to the sanitizer's checked copies.
#if defined(__clang__)
#define HOST_BYTE_LOOP __attribute__((no_sanitize("address"), no_builtin("memcpy", "memset")))
#else
#define HOST_BYTE_LOOP __attribute__((no_sanitize("address"), optimize("no-tree-loop-distribute-patterns")))
#endif
HOST_BYTE_LOOP void copyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}
HOST_BYTE_LOOP void clearBytes(uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = 0;
}

size_t span(const char* first, const char* last) { return first && last && last > first ? size_t(last - first) : 0; }

// Taken when the program is loaded, before any firmware code has run.
__attribute__((constructor)) void snapshot() {
    size_t n = span(__start_fwdata, __stop_fwdata);
    dataImage().resize(n);
    copyBytes(dataImage().data(), reinterpret_cast<const uint8_t*>(__start_fwdata), n);
    size_t r = span(__start_ghstable_reservedmem, __stop_ghstable_reservedmem);
    recordImage().resize(r);
    copyBytes(recordImage().data(), reinterpret_cast<const uint8_t*>(__start_ghstable_reservedmem), r);
}
}  // namespace

void resetFirmwareData() {
    copyBytes(reinterpret_cast<uint8_t*>(__start_fwdata), dataImage().data(), dataImage().size());
    copyBytes(reinterpret_cast<uint8_t*>(__start_ghstable_reservedmem), recordImage().data(), recordImage().size());
    clearBytes(reinterpret_cast<uint8_t*>(__start_fwbss), span(__start_fwbss, __stop_fwbss));
    clearBytes(reinterpret_cast<uint8_t*>(__start_fw_dma), span(__start_fw_dma, __stop_fw_dma));
}

Span dmaSection() {
    return Span{reinterpret_cast<uint8_t*>(__start_fw_dma), span(__start_fw_dma, __stop_fw_dma)};
}

}  // namespace host::runtime
