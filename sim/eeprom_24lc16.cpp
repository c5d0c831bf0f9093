#include "sim/eeprom_24lc16.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint8_t ControlCode = 0xA0, ControlCodeMask = 0xF0;
}

Eeprom24lc16::Eeprom24lc16(TwiBus& bus, Clock& clock, const std::vector<uint8_t>& contents)
    : TwiTarget(bus), clock_(clock) {
    memory_.fill(0xFF);
    std::copy_n(contents.begin(), std::min<size_t>(contents.size(), SIZE), memory_.begin());
}

Eeprom24lc16::~Eeprom24lc16() {
    if (cycle_) clock_.cancel(cycle_);
}

void Eeprom24lc16::started() {
    writing_ = false;
    page_.clear();  // no STOP: nothing is programmed
}

void Eeprom24lc16::stopped() {
    if (!powered_ || !writing_ || page_.empty()) return;
    inFlight_.swap(page_);
    page_.clear();
    writing_ = false;
    cycle_ = clock_.after(writeCycle, [this] {
        cycle_ = 0;
        program(inFlight_.size());
    });
    ++cycles_;
    if (onWriteCycleStart) onWriteCycleStart(cycles_);
}

bool Eeprom24lc16::addressed(uint8_t control) {
    if ((control & ControlCodeMask) != ControlCode || !powered_ || busy()) return false;
    pointer_ = static_cast<uint16_t>((control & 0x0E) << 7 | (pointer_ & 0xFF));
    writing_ = (control & 1) == 0;
    wordAddressNext_ = writing_;
    page_.clear();
    return true;
}

bool Eeprom24lc16::received(uint8_t byte) {
    if (wordAddressNext_) {
        pointer_ = static_cast<uint16_t>((pointer_ & 0x700) | byte);
        wordAddressNext_ = false;
        return true;
    }
    page_.push_back(Loaded{pointer_, byte});
    // The page buffer: the pointer wraps inside the 16-byte page.
    pointer_ = static_cast<uint16_t>((pointer_ & ~(PAGE - 1)) | ((pointer_ + 1) & (PAGE - 1)));
    return true;
}

uint8_t Eeprom24lc16::transmit() {
    const uint8_t v = memory_[pointer_];
    pointer_ = static_cast<uint16_t>((pointer_ + 1) % SIZE);
    return v;
}

void Eeprom24lc16::program(size_t bytes) {
    for (size_t i = 0; i < bytes && i < inFlight_.size(); ++i) memory_[inFlight_[i].address] = inFlight_[i].value;
    inFlight_.clear();
}

void Eeprom24lc16::losePower(PageInFlight page) {
    if (cycle_) {
        clock_.cancel(cycle_);
        cycle_ = 0;
        program(page == PageInFlight::HalfWritten ? inFlight_.size() / 2 : 0);
    }
    inFlight_.clear();
    page_.clear();
    powered_ = false;
    goIdle();
}

}  // namespace sim
