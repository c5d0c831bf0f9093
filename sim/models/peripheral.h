// What every peripheral model shares: register access with guest errors,
// interrupt outputs, and exact clock arithmetic on virtual time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "sim/bus.h"
#include "sim/clock.h"

namespace sim {

// The slow clock (32.768 kHz crystal) that the system controller runs from.
constexpr uint32_t kSlowClockHz = 32768;

// floor(a * b / c) and ceil(a * b / c) without overflow (128-bit intermediate,
// written out so that 32-bit targets build it too). c must not be 0; a result
// that does not fit 64 bits saturates.
uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c);
uint64_t mulDivCeil(uint64_t a, uint64_t b, uint64_t c);

// Time of `cycles` periods of a clock of `hz`, rounded up to the picosecond
// (so the clock has completed them at that time). hz 0: never (max Time).
Time cyclesToTime(uint64_t cycles, uint64_t hz);
// Complete periods of a clock of `hz` within `t`.
uint64_t cyclesIn(Time t, uint64_t hz);

// An interrupt output: remembers its level and tells its sink on changes.
class IrqLine {
public:
    // Connects the sink and tells it the present level at once.
    void connect(std::function<void(bool)> sink) {
        sink_ = std::move(sink);
        if (sink_) sink_(level_);
    }
    void set(bool level) {
        if (level == level_) return;
        level_ = level;
        if (sink_) sink_(level);
    }
    bool level() const { return level_; }

private:
    bool level_ = false;
    std::function<void(bool)> sink_;
};

// Wired OR of up to 32 interrupt outputs onto one line (the system controller's
// line, the shared PIOC/D/E line).
class OrGate {
public:
    explicit OrGate(std::function<void(bool)> out = {}) : out_(std::move(out)) {}
    // The input's sink, for IrqLine::connect.
    std::function<void(bool)> input(unsigned index) {
        return [this, index](bool level) { set(index, level); };
    }
    void set(unsigned index, bool level) {
        uint32_t old = inputs_;
        if (level)
            inputs_ |= 1u << index;
        else
            inputs_ &= ~(1u << index);
        if ((old != 0) != (inputs_ != 0) && out_) out_(inputs_ != 0);
    }
    bool level() const { return inputs_ != 0; }
    uint32_t inputs() const { return inputs_; }

private:
    uint32_t inputs_ = 0;
    std::function<void(bool)> out_;
};

// A register-mapped peripheral. Sub-word reads see the addressed bytes of the
// 32-bit register; sub-word writes at a register's address write the value
// zero-extended; a write that is not at a register's address is a guest error.
// Unknown offsets and writes to read-only registers are guest errors; reads of
// write-only registers answer 0 (harmless on the chip).
class Peripheral : public Device {
public:
    Peripheral(Bus& bus, uint32_t base, std::string name) : bus_(bus), base_(base), name_(std::move(name)) {}
    uint32_t read(uint32_t offset, unsigned size) final;
    void write(uint32_t offset, uint32_t value, unsigned size) final;

    uint32_t base() const { return base_; }
    const std::string& name() const { return name_; }

protected:
    virtual uint32_t readRegister(uint32_t offset) = 0;
    virtual void writeRegister(uint32_t offset, uint32_t value) = 0;

    void guestError(uint32_t offset, uint32_t value, bool write, const std::string& what);
    uint32_t unknownRead(uint32_t offset);
    void unknownWrite(uint32_t offset, uint32_t value);
    void readOnlyWrite(uint32_t offset, uint32_t value, const char* reg);

    Bus& bus_;

private:
    uint32_t base_;
    std::string name_;
};

}  // namespace sim
