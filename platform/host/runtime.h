// The firmware's data as the runtime sets it up at every reset: initialised
// data restored to its link-time values, zero-initialised data cleared. The
// host build collects the firmware's writable data into sections of its own
// (see cmake/fw-object.sh), so it can do what the target's start code does.
#pragma once
#include <cstddef>
#include <cstdint>

namespace host::runtime {

void resetFirmwareData();

struct Span {
    uint8_t* data;
    size_t size;
};
// The firmware's DMA-capable static buffers (section fw_dma).
Span dmaSection();

}  // namespace host::runtime
