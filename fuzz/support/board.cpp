#include "fuzz/support/board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/invariants.h"
#include "kernel/kernel.h"
#include "platform/host/runtime.h"

#include "platform/host/sanitizer.h"

namespace fuzz {

namespace {
// Where memory sits on the bus: SRAM, SDRAM and its uncached alias.
bool isMemory(uint32_t a) {
    return (a >= 0x00300000u && a < 0x00314000u) || (a >= 0x20000000u && a < 0x30000000u) ||
           (a >= 0xA0000000u && a < 0xB0000000u);
}
constexpr uint32_t UncachedAlias = 0x80000000u;
constexpr uint8_t GuardPattern = 0xE5;
constexpr uint32_t SdramBase = 0x20000000u;
// Poisoning keeps to whole cache lines, so that a line fill or write-back of
// memory the firmware owns never touches a poisoned byte.
constexpr uint32_t Line = 32;

using host::sanitizer::poison;
}  // namespace

// The sanitizer's heap bookkeeping, lighter than its defaults: allocation
// stacks two frames deep and a 16 MB quarantine of freed blocks. A board per
// input allocates a lot; with the defaults a third of the time went to
// recording allocation stacks and memory grew to the 256 MB quarantine.
// ASAN_OPTIONS overrides these (a finding replays with the full stacks).
extern "C" const char* __asan_default_options() { return "malloc_context_size=2:quarantine_size_mb=16"; }

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    if (host::System* s = host::System::currentOrNull()) {
        const std::string& c = s->console();
        std::fprintf(stderr, "console (last 2000 characters):\n%s\n",
                     c.substr(c.size() > 2000 ? c.size() - 2000 : 0).c_str());
    }
    std::abort();
}

Board::Board(host::Options options, bool mayHalt, const std::function<void(sim::Board&)>& beforeBoot) {
    sys_ = std::make_unique<host::System>(std::move(options));
    if (beforeBoot) beforeBoot(sys_->board());
    host::BootResult r = sys_->boot();
    booted_ = r.completed;
    if (!booted_ && !mayHalt) fail("the boot did not complete: " + sys_->haltReason());
    if (booted_) watchMemoryWrites();
}

Board::~Board() {
    // The simulated SDRAM's storage goes back to the host: nothing of it may
    // stay poisoned for whoever maps that memory next.
    if (sdramPoisoned_) {
        poison(hw().sdram.data(), hw().sdram.size(), false);
        poison(hw().dcache.shadow(), hw().sdram.size(), false);
    }
}

host::Device Board::device(const char* name) {
    auto d = sys_->procureDevice(name, sys_->options().resourcePassword);
    if (!d) fail(std::string("no device ") + name);
    return *d;
}

host::Region Board::region(const char* name) {
    auto r = sys_->procureRegion(name, sys_->options().resourcePassword);
    if (!r) fail(std::string("no region ") + name);
    return *r;
}

void Board::watchMemoryWrites() {
    Value count = 0;
    const MemoryMapEntry* map = sys_->memoryMap(&count, nullptr);
    for (Value i = 0; i < count; ++i)
        if (map[i].name) owned_.push_back({map[i].first, map[i].last});
    host::runtime::Span dma = host::runtime::dmaSection();
    if (dma.size) owned_.push_back({host::layout::DmaWindow, host::layout::DmaWindow + uint32_t(dma.size) - 1});
    const size_t cached = owned_.size();
    for (size_t i = 0; i < cached; ++i)
        if (owned_[i].first < UncachedAlias) owned_.push_back({owned_[i].first + UncachedAlias, owned_[i].last + UncachedAlias});
    poisonUnownedSdram();
    // Memory writes on the bus come from the DMA engines; the processor's own
    // go through pointers into the simulated memory, where AddressSanitizer
    // sees them in the SDRAM that poisonUnownedSdram poisoned.
    hw().bus.addObserver([this](const sim::Access& a) {
        if (!a.write || !isMemory(a.address) || !strayWrite_.empty()) return;
        const uint32_t last = a.address + a.size - 1;
        for (const Range& r : owned_)
            if (a.address >= r.first && last <= r.last) return;
        char text[96];
        std::snprintf(text, sizeof text, "a bus write of %u bytes at 0x%08X, outside the firmware's buffers",
                      unsigned(a.size), a.address);
        strayWrite_ = text;
    });
}

// Every byte of SDRAM outside the memory the firmware owns is poisoned for
// AddressSanitizer from the end of the boot to the end of the input, in both
// of the processor's views: memory itself (the uncached alias) and the data
// cache's view of it (the cached addresses): a processor access there (a copy
// to a wrong address, a stale pointer) is a finding at the faulty instruction
// itself. The simulator's own line fills and page fills are exempt. Without AddressSanitizer (the
// fleet's undefined-behaviour and coverage builds) only the bus observer's
// check of DMA writes remains.
void Board::poisonUnownedSdram() {
    sim::Ram& sdram = hw().sdram;
    std::vector<Range> owned;
    for (const Range& r : owned_)
        if (r.first >= SdramBase && r.first < SdramBase + sdram.size())
            owned.push_back({(r.first - SdramBase) / Line * Line,
                             std::min<uint32_t>(sdram.size(), ((r.last - SdramBase) / Line + 1) * Line)});
    std::sort(owned.begin(), owned.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    uint32_t at = 0;  // offsets into SDRAM; `last` is one past the end here
    for (const Range& r : owned) {
        if (r.first > at) {
            poison(sdram.data() + at, r.first - at, true);
            poison(hw().dcache.shadow() + at, r.first - at, true);
        }
        at = std::max(at, r.last);
    }
    if (at < sdram.size()) {
        poison(sdram.data() + at, sdram.size() - at, true);
        poison(hw().dcache.shadow() + at, sdram.size() - at, true);
    }
    sdramPoisoned_ = true;
}

void Board::checkAll(bool mayHalt) {
    const auto& errors = hw().bus.guestErrors();
    for (const sim::GuestError& e : errors) {
        bool allowed = false;
        for (const char* what : allowedGuestErrors_) allowed = allowed || e.what.find(what) != std::string::npos;
        if (allowed) continue;
        char text[160];
        std::snprintf(text, sizeof text, "guest error at 0x%08X (%s): %s (%zu in all)", e.address,
                      e.write ? "write" : "read", e.what.c_str(), errors.size());
        fail(text);
    }
    if (!strayWrite_.empty()) fail(strayWrite_);
    for (const Guard& g : guards_) {
        for (size_t i = 0; i < g.size; ++i)
            if (g.bytes[i] != GuardPattern) fail(std::string("written: ") + g.what);
        // A guard in the DMA section: the processor writes the bytes above
        // (the cached view), a DMA engine the memory behind them.
        if (!g.memory) continue;
        const uint8_t* m = hw().sdram.storage(g.memory - SdramBase, uint32_t(g.size));
        for (size_t i = 0; m && i < g.size; ++i)
            if (m[i] != GuardPattern) fail(std::string("written by DMA: ") + g.what);
    }
    if (!mayHalt && sys_->halted()) fail("the board halted: " + sys_->haltReason());
    checkDeviceInvariants();
}

// Selector bytes above these values pick the in-range choice, so that most
// mutations of a selector stay in range.
void Board::guard(uint8_t* bytes, size_t size, const char* what) {
#ifdef HOST_ASAN
    // Memory outside the firmware's is poisoned already, which watches it
    // closer than a pattern; a span that is only partly poisoned is made
    // whole and watched by its pattern.
    bool all = size != 0;
    for (size_t i = 0; i < size && all; ++i) all = host::sanitizer::poisoned(bytes + i);
    if (all) return;
    poison(bytes, size, false);
#endif
    std::memset(bytes, GuardPattern, size);
    // In the DMA section the bytes are the cached view of SDRAM: memory takes
    // the pattern too and the lines stay clean, as if loaded with the image,
    // so the guard itself is no processor write that a DMA write could meet.
    uint32_t memory = 0;
    const host::runtime::Span dma = host::runtime::dmaSection();
    const uint8_t* base = static_cast<const uint8_t*>(dma.data);
    if (dma.size && bytes >= base && bytes + size <= base + dma.size) {
        memory = host::layout::DmaWindow + uint32_t(bytes - base);
        hw().dcache.fill(memory, GuardPattern, uint32_t(size));
    }
    guards_.push_back({bytes, size, what, memory});
}

Value registerNumber(Input& in, Value count) {
    const uint8_t s = in.u8();
    switch (s) {
    case 0xFF: return count;  // just out of range
    case 0xFE: return count + 1;
    case 0xFD: return 0xFFFFFFFFu;  // -1
    case 0xFC: return 0x80000000u;
    case 0xFB: return in.u32();
    default: return count ? s % count : 0;
    }
}

Value statusKind(Input& in, Value kinds) {
    const uint8_t s = in.u8();
    switch (s) {
    case 0xFF: return kinds;
    case 0xFE: return 0xFFFFFFFFu;
    case 0xFD: return in.u32();
    default: return kinds ? s % kinds : 0;
    }
}

Value statusLength(Input& in) {
    const uint8_t s = in.u8();
    switch (s) {
    case 0xFF: return 0;
    case 0xFE: return 33;
    case 0xFD: return 0xFFFFFFFFu;
    default: return 1 + s % 32;
    }
}

Value word(Input& in) {
    switch (in.u8() % 4) {
    case 0: return in.u8() % 17;
    case 1: return Value(1) << (in.u8() % 32);
    default: return in.u32();
    }
}

Error readStatusGuarded(host::Device& dev, Value kind, Value length, uint8_t (&record)[32]) {
    constexpr uint8_t Guard = 0xA7;
    uint8_t buffer[48];
    std::memset(buffer, Guard, sizeof buffer);
    const Error e = dev.readStatus(kind, buffer, length);
    const size_t asked = length <= 32 ? length : 0;
    for (size_t i = asked; i < sizeof buffer; ++i)
        if (buffer[i] != Guard) fail("a status read wrote past the length it was given");
    if (e == Success && (length < 1 || length > 32)) fail("a status read of an illegal length answered Success");
    std::memset(record, 0, sizeof record);
    std::memcpy(record, buffer, asked);
    return e;
}

}  // namespace fuzz
