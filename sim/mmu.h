// ARMv5 short-descriptor translation, walked through the bus, so tests can read
// memory through the board's own page tables.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bus.h"

namespace sim {

// CP15 state the board's code sets.
struct Cp15 {
    static constexpr uint32_t ResetControl = 0x00050078;  // ARM926EJ-S
    uint32_t control = ResetControl;
    std::vector<uint32_t> controlWrites;  // every write of the control register, in order
    uint32_t ttb = 0;
    uint32_t dacr = 0;
    bool mmuOn() const { return control & 1u; }
    bool highVectors() const { return control & (1u << 13); }
};

struct Translation {
    uint32_t physical;
    uint32_t descriptor;  // the last-level descriptor
    bool section;         // 1 MB section, else a coarse-table page
};

// Walks the tables at ttb for the virtual address; nullopt for a fault. Supports
// sections and coarse tables with small (4 KB) and large (64 KB) pages.
std::optional<Translation> translate(Bus& bus, uint32_t ttb, uint32_t virtualAddress);

}  // namespace sim
