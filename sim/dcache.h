// The ARM926EJ-S data cache between the processor and the SDRAM, as far as
// code that shares memory with DMA engines depends on it.
//
// What it models:
// - Two views of the SDRAM. The processor's cached view (0x20000000.., what
//   cpuView(), cpuRead() and cpuWrite() reach) and memory itself (the Ram
//   behind the bus: what the PDC and every other model that reaches memory
//   over the bus see, and the uncached alias 0xA0000000..).
// - Write-back, 32-byte lines. What the processor writes through the cached
//   view reaches memory only when its line is cleaned; what a DMA engine (or
//   an uncached write) puts in memory reaches the cached view only when the
//   line is invalidated.
// - Strict residency: every line the processor has touched stays in the cache
//   until maintenance reaches it; there is no replacement and no spontaneous
//   eviction, so a missing clean or invalidate always shows. (On the chip a
//   line may or may not still be there; code must not depend on either.)
//   The cache starts empty: a 4 KB page the processor has never touched is
//   filled from memory on its first touch, as the line fills of a cold cache
//   would be.
// - A line that the processor wrote through the cache and that memory also
//   took new bytes for (DMA, the alias) between two maintenance steps is a
//   guest error when maintenance reaches it: on the chip one of the two
//   writes is lost. The processor's bytes win, as a write-back would.
// - The enable bit (CP15 control bit 2): while it is clear, cpuView() hands
//   out memory itself; lines already held stay as they are.
//
// How the processor's accesses reach it on the host: the firmware holds
// pointers (hw::ptr) into the cached view; the model keeps that view as a
// shadow of memory beside it, plus the view as it was at the last
// maintenance of each line ("synced"). A line is dirty when the view differs
// from synced, and memory has moved on when memory differs from synced;
// maintenance compares and copies. Ranges of host memory that the firmware
// itself owns (its static DMA buffers) can stand for the cached view of a
// range (overlay()).
//
// What it leaves out: replacement and its timing, the 4-way sets and the
// lockdown, the write buffer and its drain order, the instruction cache, the
// virtual tags (a second virtual mapping of a line is not an alias here), the
// allocate-on-read-miss rule (a write to a line nobody read is cached as
// well), and a processor write that leaves a byte as it was (it is not seen
// as dirty). Maintenance costs no virtual time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus.h"

namespace sim {

class DataCache {
public:
    static constexpr uint32_t LineBytes = 32;

    // Caches [base, base + memory.size()) of memory; guest errors go to the bus.
    DataCache(Bus& bus, Ram& memory, uint32_t base);
    ~DataCache();
    DataCache(const DataCache&) = delete;
    DataCache& operator=(const DataCache&) = delete;

    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    bool covers(uint32_t address) const { return address - base_ < size_; }

    // The processor's cached view of [address, address + bytes): a pointer
    // the processor reads and writes through; null when the range leaves the
    // cached memory or crosses an overlay's edge.
    uint8_t* cpuView(uint32_t address, uint32_t bytes);
    // One access of the processor through the cached view (size 1, 2 or 4).
    uint32_t cpuRead(uint32_t address, unsigned size);
    void cpuWrite(uint32_t address, uint32_t value, unsigned size);

    // Maintenance over the lines that [address, address + bytes) touches.
    void clean(uint32_t address, uint32_t bytes);
    void invalidate(uint32_t address, uint32_t bytes);
    void cleanInvalidate(uint32_t address, uint32_t bytes);

    // Host memory that is the processor's cached view of [address, address +
    // bytes) from now on (the firmware's static buffers). Memory takes its
    // content and its lines are clean, as after a loader's copy and a clean.
    void overlay(uint32_t address, uint8_t* view, uint32_t bytes);

    // The address whose cached view p points at (in the shadow, not in an
    // overlay); false when p is not there.
    bool addressOf(const volatile void* p, uint32_t* address) const {
        auto* byte = static_cast<const volatile uint8_t*>(p);
        if (byte < view_ || byte >= view_ + size_) return false;
        *address = base_ + uint32_t(byte - view_);
        return true;
    }

    // A loader's fill of [address, address + bytes) with value: memory, the
    // cached view and the view as at the last maintenance all take it, so the
    // lines stay as clean or dirty as they were in their other bytes.
    void fill(uint32_t address, uint8_t value, uint32_t bytes);
    // The host memory that holds the cached view outside the overlays, one
    // byte per byte of the cached memory from its base (for a sanitizer's
    // poisoning of memory nobody owns).
    uint8_t* shadow() const { return view_; }
    // Lines the processor holds dirty inside the range, for tests.
    bool dirty(uint32_t address, uint32_t bytes);
    uint64_t conflicts() const { return conflicts_; }

private:
    enum class Op { Clean, Invalidate, CleanInvalidate, Probe };
    struct Piece {
        uint8_t* view;
        uint8_t* synced;
        uint8_t* memory;
        uint32_t bytes;
    };
    struct Overlay {
        uint32_t offset, bytes;
        uint8_t* view;
        std::vector<uint8_t> synced;
    };
    // The view of one page in the shadow, filled from memory on first use;
    // null when the page was never touched and touch is false.
    bool pagePresent(uint32_t page) const;
    void touchPage(uint32_t page);
    // Up to two pieces of the line at offset (overlay and shadow); count.
    int pieces(uint32_t lineOffset, bool touch, Piece out[2]);
    bool maintain(Op op, uint32_t address, uint32_t bytes);

    Bus& bus_;
    Ram& memory_;
    uint32_t base_, size_;
    bool enabled_ = false;
    uint8_t* view_;
    uint8_t* synced_;
    std::vector<uint64_t> present_;  // one bit per 4 KB page of the shadow
    std::vector<Overlay> overlays_;
    uint64_t conflicts_ = 0;
};

}  // namespace sim
