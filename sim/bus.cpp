#include "sim/bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace sim {

void Bus::forgetHits() {
    for (Hit& h : hits_) h = Hit{0, -1};
}

void Bus::map(uint32_t base, uint32_t size, Device& device, std::string name) {
    ranges_.push_back(Range{base, size, &device, std::move(name)});
    forgetHits();
}

void Bus::mapUnmodelled(uint32_t base, uint32_t size, std::string name) {
    ranges_.push_back(Range{base, size, nullptr, std::move(name)});
    forgetHits();
}

void Bus::unmap(uint32_t base) {
    ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.base == base; }),
                  ranges_.end());
    forgetHits();
}

// A later mapping overlays an earlier one (host buffers inside SDRAM, say).
Bus::Range* Bus::find(uint32_t address) {
    Hit& hit = hits_[(address >> 2) % HitSlots];
    if (hit.range >= 0 && hit.address == address) return &ranges_[size_t(hit.range)];
    for (size_t i = ranges_.size(); i-- > 0;) {
        if (address - ranges_[i].base < ranges_[i].size) {
            hit = Hit{address, int(i)};
            return &ranges_[i];
        }
    }
    return nullptr;
}

const Bus::Range* Bus::find(uint32_t address) const { return const_cast<Bus*>(this)->find(address); }

const char* Bus::ownerName(uint32_t address) const {
    const Range* r = find(address);
    return r ? r->name.c_str() : nullptr;
}

void Bus::record(const Access& a) {
    if (tracing_ && a.address >= traceFirst_ && a.address <= traceLast_) trace_.push_back(a);
    for (size_t i = 0; i < observers_.size(); ++i) observers_[i].second(a);
}

uint32_t Bus::read(uint32_t address, unsigned size) {
    Range* r = find(address);
    if (!r || !r->device) {
        guestError(address, 0, false, r ? "read of unmodelled " + r->name : "read of unmapped address");
        return 0;
    }
    uint32_t value = r->device->read(address - r->base, size);
    record(Access{clock_.now(), address, value, static_cast<uint8_t>(size), false});
    return value;
}

std::optional<uint32_t> Bus::peek(uint32_t address, unsigned size) {
    Range* r = find(address);
    if (!r || !r->device) return std::nullopt;
    return r->device->read(address - r->base, size);
}

void Bus::write(uint32_t address, uint32_t value, unsigned size) {
    Range* r = find(address);
    if (!r || !r->device) {
        guestError(address, value, true, r ? "write of unmodelled " + r->name : "write of unmapped address");
        return;
    }
    r->device->write(address - r->base, value, size);
    record(Access{clock_.now(), address, value, static_cast<uint8_t>(size), true});
}

uint8_t* Bus::storage(uint32_t address, uint32_t bytes) {
    Range* r = find(address);
    if (!r || !r->device) return nullptr;
    uint32_t offset = address - r->base;
    if (bytes > r->size - offset) return nullptr;
    return r->device->storage(offset, bytes);
}

void Bus::guestError(uint32_t address, uint32_t value, bool write, std::string what) {
    errors_.push_back(GuestError{clock_.now(), address, value, write, std::move(what)});
}

void Bus::startTrace(uint32_t first, uint32_t last) {
    trace_.clear();
    traceFirst_ = first;
    traceLast_ = last;
    tracing_ = true;
}

std::vector<Access> Bus::stopTrace() {
    tracing_ = false;
    std::vector<Access> out;
    out.swap(trace_);
    return out;
}

int Bus::addObserver(Observer observer) {
    int id = nextObserver_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void Bus::removeObserver(int id) {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [&](auto& o) { return o.first == id; }),
                     observers_.end());
}

namespace {
uint32_t loadLe(const uint8_t* p, unsigned size) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}
void storeLe(uint8_t* p, uint32_t v, unsigned size) {
    for (unsigned i = 0; i < size; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

uint64_t powerOnSeed() {
    static const uint64_t seed = [] {
        const char* text = std::getenv("SIM_POWER_ON_SEED");
        if (text && *text) return uint64_t(std::strtoull(text, nullptr, 0));
        return uint64_t(0x5074C0DE5EED0001ull);
    }();
    return seed;
}

namespace {
uint64_t mix(uint64_t x) {  // splitmix64's finaliser
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
}  // namespace

// Exempt from AddressSanitizer: a page is filled on its first touch, and a
// fuzz target may have poisoned parts of it that nobody owns.
__attribute__((no_sanitize("address"))) void fillPowerOnPattern(uint8_t* bytes, uint32_t size, uint64_t seed,
                                                                uint32_t salt, uint32_t offset) {
    const uint64_t key = mix(seed ^ (uint64_t(salt) << 40));
    uint32_t word = ~0u;
    uint64_t bits = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t at = offset + i;
        if ((at >> 3) != word) bits = mix(key ^ (word = at >> 3));
        bytes[i] = uint8_t(bits >> (8 * (at & 7)));
    }
}

Ram::Ram(uint32_t bytes) : size_(bytes) {
    void* p = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
}

Ram::Ram(uint32_t bytes, uint64_t seed, uint32_t salt) : Ram(bytes) {
    pattern_ = true;
    seed_ = seed;
    salt_ = salt;
    filled_.assign(((size_t(bytes) >> PageShift) + 64) / 64, 0);
}

void Ram::materialise(uint32_t offset, uint32_t bytes) {
    if (!pattern_ || !bytes) return;
    const uint32_t first = offset >> PageShift, last = (offset + bytes - 1) >> PageShift;
    for (uint32_t page = first; page <= last; ++page) {
        uint64_t& word = filled_[page / 64];
        const uint64_t bit = uint64_t(1) << (page % 64);
        if (word & bit) continue;
        word |= bit;
        const uint32_t at = page << PageShift;
        const uint32_t n = std::min<uint32_t>(1u << PageShift, size_ - at);
        fillPowerOnPattern(data_ + at, n, seed_, salt_, at);
    }
}

Ram::~Ram() { munmap(data_, size_ ? size_ : 1); }

uint32_t Ram::read(uint32_t offset, unsigned size) {
    if (offset > size_ || size > size_ - offset) return 0;
    materialise(offset, size);
    return loadLe(data_ + offset, size);
}

void Ram::write(uint32_t offset, uint32_t value, unsigned size) {
    if (offset > size_ || size > size_ - offset) return;
    materialise(offset, size);
    storeLe(data_ + offset, value, size);
}

uint8_t* Ram::storage(uint32_t offset, uint32_t bytes) {
    if (offset > size_ || bytes > size_ - offset) return nullptr;
    materialise(offset, bytes);
    return data_ + offset;
}

void Ram::fill(uint8_t value) {
    std::memset(data_, value, size_);
    for (uint64_t& w : filled_) w = ~uint64_t(0);
}

uint32_t HostMemory::read(uint32_t offset, unsigned size) {
    if (offset + size > size_) return 0;
    return loadLe(data_ + offset, size);
}

void HostMemory::write(uint32_t offset, uint32_t value, unsigned size) {
    if (offset + size > size_) return;
    storeLe(data_ + offset, value, size);
}

uint8_t* HostMemory::storage(uint32_t offset, uint32_t bytes) {
    if (offset > size_ || bytes > size_ - offset) return nullptr;
    return data_ + offset;
}

}  // namespace sim
