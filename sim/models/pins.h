// The pins of the five PIO ports and the wires between them. A pin's level
// comes from everyone who drives it: its port's output driver or the
// peripheral that owns it (see Pio), parties outside the chip (tests, external
// models), pull-ups, and the other pins of its wire.
//
// Resolution of a wire (a pin alone is a wire of one): any strong low -> low;
// else any strong high -> high; else any pull-up -> high; else low (a floating
// wire reads low). A strong high meeting a strong low is counted as contention.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"

namespace sim {

class Pio;

struct Pin {
    uint8_t port;  // 0 = PIOA .. 4 = PIOE
    uint8_t bit;   // 0 .. 31
    unsigned index() const { return port * 32u + bit; }
    bool operator==(const Pin& o) const { return port == o.port && bit == o.bit; }
};

// pin('B', 12) is PB12.
constexpr Pin pin(char port, unsigned bit) { return Pin{static_cast<uint8_t>(port - 'A'), static_cast<uint8_t>(bit)}; }
std::string pinName(Pin p);  // "PB12"

struct PinChange {
    Time time;
    Pin pin;
    bool level;
};

class Pins {
public:
    static constexpr unsigned PORTS = 5, PINS_PER_PORT = 32, COUNT = PORTS * PINS_PER_PORT;

    explicit Pins(Clock& clock) : clock_(clock) { extDrive_.fill(-1); }
    Pins(const Pins&) = delete;
    Pins& operator=(const Pins&) = delete;

    // The resolved level of the pin's wire, as any input on it sees it.
    bool level(Pin p) const { return level_[p.index()]; }
    // What the chip itself drives on the pin (its PIO output or the owning
    // peripheral): nullopt when it does not drive it.
    std::optional<bool> driven(Pin p) const;

    // A party outside the chip drives the pin strongly, or lets go of it.
    void drive(Pin p, bool level);
    void release(Pin p);
    std::optional<bool> externalDrive(Pin p) const;
    // A pull-up resistor on the board (outside the chip).
    void pullUp(Pin p, bool fitted);

    // Wires: joins pins of any ports into one net (a jumper, a bus line).
    using WireId = int;
    WireId connect(const std::vector<Pin>& pins);
    WireId jumper(Pin a, Pin b) { return connect({a, b}); }
    void disconnect(WireId wire);

    // Watchers hear every change of the pin's level (external models: an
    // EEPROM on two pins, a transceiver...).
    using WatchId = int;
    WatchId watch(Pin p, std::function<void(bool)> onChange);
    void unwatch(WatchId id);

    // Capture of level changes with their times: of the given pins, or of all
    // pins when none is given.
    void startCapture(std::vector<Pin> only = {});
    std::vector<PinChange> stopCapture();
    const std::vector<PinChange>& captured() const { return capture_; }

    // Times a strong high and a strong low began to fight on a wire.
    uint64_t contentions() const { return contentions_; }

    // --- for the PIO models ---
    void attach(unsigned port, Pio* pio) { ports_[port] = pio; }
    void detach(unsigned port) { ports_[port] = nullptr; }
    // Recomputes every wire after a change of any driver; ports and watchers
    // hear of the pins whose level changed. Safe to call from a watcher.
    void update();

private:
    void rebuildNets();
    unsigned find(unsigned i);
    void resolveNets(std::vector<unsigned>& changed);
    void resolvePortsAlone(std::vector<unsigned>& changed);
    void setLevel(unsigned i, bool level);
    void setExtMasks(Pin p);

    Clock& clock_;
    std::array<Pio*, PORTS> ports_{};
    std::array<int8_t, COUNT> extDrive_{};  // -1 none, 0 low, 1 high
    std::array<bool, COUNT> extPull_{};
    std::array<bool, COUNT> level_{};
    std::array<uint16_t, COUNT> net_{};  // representative pin of the pin's wire
    std::map<WireId, std::vector<Pin>> wires_;
    WireId nextWire_ = 1;
    struct Watch {
        unsigned pin;
        std::function<void(bool)> onChange;
    };
    std::map<WatchId, Watch> watches_;
    std::array<uint16_t, COUNT> watchers_{};  // watches per pin: most pins have none
    std::vector<unsigned> changed_;
    std::vector<WatchId> watchIds_;
    WatchId nextWatch_ = 1;
    bool capturing_ = false;
    std::vector<bool> captureFilter_;
    std::vector<PinChange> capture_;
    std::array<bool, COUNT> contended_{};
    // The same per port, as masks, for resolving pins without wires.
    std::array<uint32_t, PORTS> extLow_{}, extHigh_{}, extPullMask_{}, levelMask_{}, contendedMask_{};
    uint64_t contentions_ = 0;
    bool updating_ = false, again_ = false;
    bool netsValid_ = false;
};

}  // namespace sim
