#include "sim/mmu.h"

namespace sim {

std::optional<Translation> translate(Bus& bus, uint32_t ttb, uint32_t va) {
    auto l1v = bus.peek((ttb & 0xFFFFC000u) | ((va >> 20) << 2));
    if (!l1v) return std::nullopt;
    uint32_t l1 = *l1v;
    switch (l1 & 3u) {
    case 2:  // section
        return Translation{(l1 & 0xFFF00000u) | (va & 0x000FFFFFu), l1, true};
    case 1: {  // coarse table
        auto l2v = bus.peek((l1 & 0xFFFFFC00u) | (((va >> 12) & 0xFFu) << 2));
        if (!l2v) return std::nullopt;
        uint32_t l2 = *l2v;
        switch (l2 & 3u) {
        case 1:  // large page
            return Translation{(l2 & 0xFFFF0000u) | (va & 0xFFFFu), l2, false};
        case 2:  // small page
            return Translation{(l2 & 0xFFFFF000u) | (va & 0xFFFu), l2, false};
        default:
            return std::nullopt;
        }
    }
    default:  // fault, or a fine table (not used by this board)
        return std::nullopt;
    }
}

}  // namespace sim
