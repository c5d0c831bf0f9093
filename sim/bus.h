// The simulated system bus: address ranges owned by models, guest errors for
// everything else, and a trace of accesses.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"

namespace sim {

// A model that owns an address range. Offsets are relative to the range's base.
class Device {
public:
    virtual ~Device() = default;
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // Host storage behind [offset, offset + bytes), for memories; null otherwise.
    virtual uint8_t* storage(uint32_t offset, uint32_t bytes) {
        (void)offset;
        (void)bytes;
        return nullptr;
    }
    virtual void reset() {}
};

struct Access {
    Time time;
    uint32_t address;
    uint32_t value;
    uint8_t size;
    bool write;
    bool operator==(const Access& o) const {
        return address == o.address && value == o.value && size == o.size && write == o.write;
    }
};

struct GuestError {
    Time time;
    uint32_t address;
    uint32_t value;
    bool write;
    std::string what;
};

class Bus {
public:
    explicit Bus(Clock& clock) : clock_(clock) { forgetHits(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Maps [base, base + size) onto the device. A later mapping overlays an
    // earlier one where they overlap.
    void map(uint32_t base, uint32_t size, Device& device, std::string name);
    // Maps a range that no model implements: any access is a guest error.
    void mapUnmodelled(uint32_t base, uint32_t size, std::string name);
    void unmap(uint32_t base);

    uint32_t read(uint32_t address, unsigned size);
    void write(uint32_t address, uint32_t value, unsigned size);
    uint32_t read32(uint32_t address) { return read(address, 4); }
    void write32(uint32_t address, uint32_t value) { write(address, value, 4); }
    uint8_t read8(uint32_t address) { return static_cast<uint8_t>(read(address, 1)); }
    // A read for tests and walkers: not traced, not observed, no guest error;
    // nullopt where nothing answers.
    std::optional<uint32_t> peek(uint32_t address, unsigned size = 4);
    void write8(uint32_t address, uint8_t value) { write(address, value, 1); }

    // Host storage behind a memory range, or null when the range is not memory
    // or is not all inside one device.
    uint8_t* storage(uint32_t address, uint32_t bytes);
    const char* ownerName(uint32_t address) const;

    // Guest errors: accesses nothing owns, or that a model refused.
    void guestError(uint32_t address, uint32_t value, bool write, std::string what);
    const std::vector<GuestError>& guestErrors() const { return errors_; }
    void clearGuestErrors() { errors_.clear(); }

    // Trace of accesses inside [first, last] (all by default) while tracing.
    void startTrace(uint32_t first = 0, uint32_t last = 0xFFFFFFFFu);
    std::vector<Access> stopTrace();
    const std::vector<Access>& trace() const { return trace_; }

    // Called after every access that reached a device (for injection points).
    using Observer = std::function<void(const Access&)>;
    int addObserver(Observer observer);
    void removeObserver(int id);

private:
    struct Range {
        uint32_t base;
        uint32_t size;
        Device* device;  // null: unmodelled
        std::string name;
    };
    Range* find(uint32_t address);
    const Range* find(uint32_t address) const;
    void record(const Access& a);

    Clock& clock_;
    std::vector<Range> ranges_;
    // Accesses repeat few addresses (polled status registers, bit-banged
    // pins): the range last found for an address, by its low bits; forgotten
    // whenever the map changes.
    struct Hit {
        uint32_t address;
        int range;  // index into ranges_, -1 none
    };
    static constexpr size_t HitSlots = 64;
    Hit hits_[HitSlots];
    void forgetHits();

    std::vector<GuestError> errors_;
    bool tracing_ = false;
    uint32_t traceFirst_ = 0, traceLast_ = 0;
    std::vector<Access> trace_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
};

// The seed of the power-on content of memories whose datasheet leaves it
// undefined: the environment's SIM_POWER_ON_SEED (decimal or 0x hex) when set,
// else a fixed value, so that every board of a test run starts alike.
uint64_t powerOnSeed();
// Fills bytes with the power-on pattern of the memory named by salt, from
// offset on: a function of (seed, salt, offset) alone, so that any part of a
// memory can be filled when it is first touched and reads the same.
void fillPowerOnPattern(uint8_t* bytes, uint32_t size, uint64_t seed, uint32_t salt, uint32_t offset);

// Byte-addressed memory, little-endian as the ARM926 runs.
class Ram : public Device {
public:
    // Zeroed lazily: anonymous pages straight from the host's kernel, so a
    // large SDRAM costs nothing until it is touched (not even the sanitizer's
    // bookkeeping of a heap block, which a board per fuzz input would pay).
    explicit Ram(uint32_t bytes);
    // Memory whose power-on content is undefined: each 4 KB page holds the
    // seeded pattern from the first access on (read, write or storage()), so
    // a read of memory nobody wrote sees neither zeros nor last run's data.
    Ram(uint32_t bytes, uint64_t seed, uint32_t salt);
    ~Ram() override;
    Ram(const Ram&) = delete;
    Ram& operator=(const Ram&) = delete;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    uint8_t* storage(uint32_t offset, uint32_t bytes) override;
    uint32_t size() const { return size_; }
    // The raw bytes, for address arithmetic; pages nobody has touched hold
    // zeros here until storage() or an access fills them with the pattern.
    uint8_t* data() { return data_; }
    void fill(uint8_t value);

private:
    static constexpr uint32_t PageShift = 12;
    void materialise(uint32_t offset, uint32_t bytes);
    uint8_t* data_;
    uint32_t size_;
    bool pattern_ = false;
    uint64_t seed_ = 0;
    uint32_t salt_ = 0;
    std::vector<uint64_t> filled_;  // one bit per page: holds its pattern
};

// Host memory (a static buffer of the firmware, say) seen on the bus.
class HostMemory : public Device {
public:
    HostMemory(void* data, uint32_t bytes) : data_(static_cast<uint8_t*>(data)), size_(bytes) {}
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    uint8_t* storage(uint32_t offset, uint32_t bytes) override;

private:
    uint8_t* data_;
    uint32_t size_;
};

}  // namespace sim
