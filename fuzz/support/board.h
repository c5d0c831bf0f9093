// What every fuzz target shares: a freshly booted board per input, the
// whole-board checks after it, and the choices an input makes among register
// numbers, status kinds and lengths.
//
// Each input starts from the same booted board: a new host::System is built
// and booted for it (the firmware's data restored to its link-time values, as
// the target's runtime does at a reset, and every model at its power-on
// state), so an input's coverage and findings reproduce from the input alone
// and nothing one input does (a muted responder, a halted board, a full queue,
// a log) carries into the next. A boot costs 3 to 5 ms of host time in the
// optimised sanitizer build (measured), a large part of what most inputs
// cost beside their line and bus traffic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/system.h"

namespace fuzz {

// A finding: prints what broke, with the board's console tail, and aborts
// (libFuzzer keeps the input).
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// An input read front to back as a sequence of operations: an operation byte,
// then its arguments. Past the end every read answers 0, so any prefix of an
// input is an input (seeds are written the same way, by tools/fuzz-seeds).
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    // A value in [first, last]: one byte when the span fits one, else two.
    uint32_t range(uint32_t first, uint32_t last) {
        const uint32_t span = last - first + 1;
        return first + (span <= 256 ? u8() : span <= 65536 ? u16() : u32()) % (span ? span : 1);
    }
    bool flag() { return u8() & 1; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

class Board {
public:
    // Builds and boots a board with these options, after `beforeBoot` has
    // set up the board's parts (a faster EEPROM, say). A boot that does not
    // complete is a finding unless `mayHalt` (boot settings under test).
    explicit Board(host::Options options = {}, bool mayHalt = false,
                   const std::function<void(sim::Board&)>& beforeBoot = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    host::System& sys() { return *sys_; }
    sim::Board& hw() { return sys_->board(); }
    bool booted() const { return booted_; }
    // The application's handles, with the resource manager's password; a
    // device or region the image registers is a finding when missing.
    host::Device device(const char* name);
    host::Region region(const char* name);

    // The whole-board checks, after the input (and as often as a target
    // likes): no guest error anywhere on the bus (an interrupt storm is one),
    // no bus write into memory outside the buffers the firmware owns, the
    // board still running unless `mayHalt`, and every device's invariants.
    void checkAll(bool mayHalt = false);
    // Guest errors that the application may cause on its own through a device
    // that passes its requests through (a NAND page programmed out of order):
    // one whose text holds `what` is no finding of the firmware's.
    void allowGuestError(const char* what) { allowedGuestErrors_.push_back(what); }
    // Memory that no one may write during the input (a page's unused part, a
    // page no port uses): filled with a pattern now, compared by checkAll.
    // SDRAM outside the firmware's memory is poisoned for AddressSanitizer;
    // these guards watch spans inside the memory the firmware owns, and work
    // in every build.
    void guard(uint8_t* bytes, size_t size, const char* what);

private:
    void watchMemoryWrites();
    void poisonUnownedSdram();
    bool sdramPoisoned_ = false;

    std::unique_ptr<host::System> sys_;
    bool booted_ = false;
    // Memory the firmware owns: the named regions of the memory map and its
    // static DMA buffers (both address aliases).
    struct Range {
        uint32_t first, last;
    };
    std::vector<Range> owned_;
    std::string strayWrite_;
    struct Guard {
        uint8_t* bytes;
        size_t size;
        const char* what;
        uint32_t memory;  // its SDRAM address when it lies in the DMA section, else 0
    };
    std::vector<Guard> guards_;
    std::vector<const char*> allowedGuestErrors_;
};

// Register numbers, one selector byte: [0, count) for most values, else just
// out of range (count, count + 1) or huge (0x80000000, 0xFFFFFFFF, any word).
Value registerNumber(Input& in, Value count);
// Status kinds [0, kinds) and beyond, and lengths 1 to 32, 0, 33 and huge.
Value statusKind(Input& in, Value kinds);
Value statusLength(Input& in);
// A value: small, a single bit, or any word (a selector byte, then the value).
Value word(Input& in);

// A status read through the kernel with guard bytes behind the caller's
// buffer; a write past the length it asked for is a finding. Returns the
// kernel's answer; the record lies in `record` (up to 32 bytes).
Error readStatusGuarded(host::Device& dev, Value kind, Value length, uint8_t (&record)[32]);

// Each target's one op sequence: at most this many operations an input.
constexpr int MaxOperations = 64;

}  // namespace fuzz
