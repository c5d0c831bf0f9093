#include "sim/dcache.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <sys/mman.h>

namespace sim {

namespace {

constexpr uint32_t PageShift = 12, PageBytes = 1u << PageShift;

// Overlays are the firmware's static buffers, which the sanitizer's red
// zones separate: a line can reach into one, so lines are compared and
// copied out of its sight.
__attribute__((no_sanitize("address"))) bool same(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
__attribute__((no_sanitize("address"))) void copy(uint8_t* to, const uint8_t* from, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

uint8_t* anonymous(uint32_t bytes) {
    void* p = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

}  // namespace

DataCache::DataCache(Bus& bus, Ram& memory, uint32_t base)
    : bus_(bus), memory_(memory), base_(base), size_(memory.size()) {
    view_ = anonymous(size_);
    synced_ = anonymous(size_);
    present_.assign((size_t(size_ >> PageShift) + 64) / 64, 0);
}

DataCache::~DataCache() {
    munmap(view_, size_ ? size_ : 1);
    munmap(synced_, size_ ? size_ : 1);
}

bool DataCache::pagePresent(uint32_t page) const { return (present_[page / 64] >> (page % 64)) & 1u; }

void DataCache::touchPage(uint32_t page) {
    if (pagePresent(page)) return;
    present_[page / 64] |= uint64_t(1) << (page % 64);
    const uint32_t at = page << PageShift;
    const uint32_t n = std::min(PageBytes, size_ - at);
    const uint8_t* m = memory_.storage(at, n);
    copy(view_ + at, m, n);
    copy(synced_ + at, m, n);
}

uint8_t* DataCache::cpuView(uint32_t address, uint32_t bytes) {
    const uint32_t offset = address - base_;
    if (offset >= size_ || bytes > size_ - offset) return nullptr;
    for (Overlay& o : overlays_) {
        if (offset >= o.offset && bytes <= o.bytes && offset - o.offset <= o.bytes - bytes)
            return o.view + (offset - o.offset);
        if (offset < o.offset + o.bytes && o.offset < offset + bytes) return nullptr;  // crosses its edge
    }
    if (!enabled_) return memory_.storage(offset, bytes);
    if (bytes) {
        for (uint32_t page = offset >> PageShift; page <= (offset + bytes - 1) >> PageShift; ++page) touchPage(page);
    }
    return view_ + offset;
}

uint32_t DataCache::cpuRead(uint32_t address, unsigned size) {
    const uint8_t* p = cpuView(address, size);
    uint32_t v = 0;
    if (p)
        for (unsigned i = 0; i < size; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void DataCache::cpuWrite(uint32_t address, uint32_t value, unsigned size) {
    uint8_t* p = cpuView(address, size);
    if (p)
        for (unsigned i = 0; i < size; ++i) p[i] = uint8_t(value >> (8 * i));
}

void DataCache::overlay(uint32_t address, uint8_t* view, uint32_t bytes) {
    const uint32_t offset = address - base_;
    if (offset >= size_ || bytes > size_ - offset) return;
    Overlay o{offset, bytes, view, std::vector<uint8_t>(bytes)};
    copy(o.synced.data(), view, bytes);
    copy(memory_.storage(offset, bytes), view, bytes);
    overlays_.push_back(std::move(o));
}

int DataCache::pieces(uint32_t line, bool touch, Piece out[2]) {
    int n = 0;
    uint32_t at = line;
    const uint32_t end = std::min(line + LineBytes, size_);
    while (at < end && n < 2) {
        uint32_t run = end - at;
        const Overlay* in = nullptr;
        for (const Overlay& o : overlays_) {
            if (at >= o.offset && at < o.offset + o.bytes) {
                in = &o;
                run = std::min(run, o.offset + o.bytes - at);
                break;
            }
            if (o.offset > at) run = std::min(run, o.offset - at);
        }
        if (in) {
            Overlay& o = const_cast<Overlay&>(*in);
            out[n++] = Piece{o.view + (at - o.offset), o.synced.data() + (at - o.offset), memory_.storage(at, run), run};
        } else if (touch || pagePresent(at >> PageShift)) {
            touchPage(at >> PageShift);
            out[n++] = Piece{view_ + at, synced_ + at, memory_.storage(at, run), run};
        }
        at += run;
    }
    return n;
}

void DataCache::fill(uint32_t address, uint8_t value, uint32_t bytes) {
    const uint32_t offset = address - base_;
    if (offset >= size_ || !bytes) return;
    const uint32_t end = offset + std::min(bytes, size_ - offset);
    for (uint32_t line = offset & ~(LineBytes - 1); line < end; line += LineBytes) {
        Piece p[2];
        const int n = pieces(line, true, p);
        uint32_t at = line;
        for (int i = 0; i < n; ++i) {
            for (uint32_t j = 0; j < p[i].bytes; ++j)
                if (at + j >= offset && at + j < end) p[i].view[j] = p[i].synced[j] = p[i].memory[j] = value;
            at += p[i].bytes;
        }
    }
}

bool DataCache::maintain(Op op, uint32_t address, uint32_t bytes) {
    if (!bytes) return false;
    uint32_t offset = address - base_;
    if (offset >= size_) return false;
    bytes = std::min(bytes, size_ - offset);
    bool anyDirty = false;
    const uint32_t last = offset + bytes - 1;
    for (uint32_t line = offset & ~(LineBytes - 1); line <= last && line < size_; line += LineBytes) {
        Piece p[2];
        const int n = pieces(line, false, p);
        bool dirty = false, moved = false;
        for (int i = 0; i < n; ++i) {
            dirty = dirty || !same(p[i].view, p[i].synced, p[i].bytes);
            moved = moved || !same(p[i].memory, p[i].synced, p[i].bytes);
        }
        anyDirty = anyDirty || dirty;
        if (op == Op::Probe) continue;
        if (dirty && moved) {
            ++conflicts_;
            char text[128];
            std::snprintf(text, sizeof text,
                          "data cache: the line at 0x%08X was written by the processor and in memory (DMA) "
                          "between two maintenance steps",
                          base_ + line);
            bus_.guestError(base_ + line, 0, true, text);
        }
        for (int i = 0; i < n; ++i) {
            const Piece& q = p[i];
            switch (op) {
            case Op::Clean:
                if (dirty) {
                    copy(q.memory, q.view, q.bytes);
                    copy(q.synced, q.view, q.bytes);
                }
                break;
            case Op::Invalidate:
                copy(q.view, q.memory, q.bytes);
                copy(q.synced, q.memory, q.bytes);
                break;
            case Op::CleanInvalidate:
                if (dirty) copy(q.memory, q.view, q.bytes);
                copy(q.view, q.memory, q.bytes);
                copy(q.synced, q.memory, q.bytes);
                break;
            case Op::Probe:
                break;
            }
        }
    }
    return anyDirty;
}

void DataCache::clean(uint32_t address, uint32_t bytes) { maintain(Op::Clean, address, bytes); }
void DataCache::invalidate(uint32_t address, uint32_t bytes) { maintain(Op::Invalidate, address, bytes); }
void DataCache::cleanInvalidate(uint32_t address, uint32_t bytes) { maintain(Op::CleanInvalidate, address, bytes); }
bool DataCache::dirty(uint32_t address, uint32_t bytes) { return maintain(Op::Probe, address, bytes); }

}  // namespace sim
