#include "sim/models/pins.h"

#include <numeric>

#include "sim/models/pio.h"

namespace sim {

std::string pinName(Pin p) {
    std::string s = "P";
    s += static_cast<char>('A' + p.port);
    s += std::to_string(p.bit);
    return s;
}

std::optional<bool> Pins::driven(Pin p) const {
    const Pio* pio = ports_[p.port];
    return pio ? pio->driven(p.bit) : std::nullopt;
}

void Pins::drive(Pin p, bool level) {
    extDrive_[p.index()] = level ? 1 : 0;
    setExtMasks(p);
    update();
}

void Pins::release(Pin p) {
    extDrive_[p.index()] = -1;
    setExtMasks(p);
    update();
}

void Pins::setExtMasks(Pin p) {
    const uint32_t bit = 1u << p.bit;
    const int8_t d = extDrive_[p.index()];
    extLow_[p.port] = d == 0 ? extLow_[p.port] | bit : extLow_[p.port] & ~bit;
    extHigh_[p.port] = d == 1 ? extHigh_[p.port] | bit : extHigh_[p.port] & ~bit;
    extPullMask_[p.port] = extPull_[p.index()] ? extPullMask_[p.port] | bit : extPullMask_[p.port] & ~bit;
}

std::optional<bool> Pins::externalDrive(Pin p) const {
    int8_t d = extDrive_[p.index()];
    if (d < 0) return std::nullopt;
    return d == 1;
}

void Pins::pullUp(Pin p, bool fitted) {
    extPull_[p.index()] = fitted;
    setExtMasks(p);
    update();
}

Pins::WireId Pins::connect(const std::vector<Pin>& pins) {
    WireId id = nextWire_++;
    wires_[id] = pins;
    netsValid_ = false;
    update();
    return id;
}

void Pins::disconnect(WireId wire) {
    if (wires_.erase(wire)) {
        netsValid_ = false;
        update();
    }
}

unsigned Pins::find(unsigned i) {
    while (net_[i] != i) {
        net_[i] = net_[net_[i]];
        i = net_[i];
    }
    return i;
}

void Pins::rebuildNets() {
    std::iota(net_.begin(), net_.end(), uint16_t(0));
    for (auto& [id, pins] : wires_) {
        (void)id;
        for (size_t k = 1; k < pins.size(); ++k) {
            unsigned a = find(pins[0].index()), b = find(pins[k].index());
            if (a != b) net_[b] = static_cast<uint16_t>(a);
        }
    }
    for (unsigned i = 0; i < COUNT; ++i) net_[i] = static_cast<uint16_t>(find(i));
    contended_.fill(false);
    contendedMask_.fill(0);
    netsValid_ = true;
}

Pins::WatchId Pins::watch(Pin p, std::function<void(bool)> onChange) {
    WatchId id = nextWatch_++;
    watches_[id] = Watch{p.index(), std::move(onChange)};
    ++watchers_[p.index()];
    return id;
}

void Pins::unwatch(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    --watchers_[it->second.pin];
    watches_.erase(it);
}

void Pins::startCapture(std::vector<Pin> only) {
    capture_.clear();
    captureFilter_.assign(COUNT, only.empty());
    for (Pin p : only) captureFilter_[p.index()] = true;
    capturing_ = true;
}

std::vector<PinChange> Pins::stopCapture() {
    capturing_ = false;
    std::vector<PinChange> out;
    out.swap(capture_);
    return out;
}

// Every pin's wire resolved from all its drivers.
void Pins::resolveNets(std::vector<unsigned>& changed) {
    std::array<uint8_t, COUNT> low{}, high{}, pull{};
    for (unsigned i = 0; i < COUNT; ++i) {
        unsigned n = net_[i];
        unsigned port = i / PINS_PER_PORT, bit = i % PINS_PER_PORT;
        if (const Pio* pio = ports_[port]) {
            std::optional<bool> d = pio->driven(bit);
            if (d) (*d ? high : low)[n] = 1;
            if (pio->pullUpEnabled(bit)) pull[n] = 1;
        }
        if (extDrive_[i] >= 0) (extDrive_[i] ? high : low)[n] = 1;
        if (extPull_[i]) pull[n] = 1;
    }
    for (unsigned i = 0; i < COUNT; ++i) {
        unsigned n = net_[i];
        if (n == i) {
            bool fight = low[n] && high[n];
            if (fight && !contended_[i]) ++contentions_;  // counted when a fight begins
            contended_[i] = fight;
        }
        bool level = low[n] ? false : high[n] ? true : pull[n] != 0;
        if (level != level_[i]) {
            setLevel(i, level);
            changed.push_back(i);
        }
    }
}

// No wires: each pin is a net of its own, resolved 32 at a time from its
// port's drivers (the common case, and the hot one for bit-banged lines).
void Pins::resolvePortsAlone(std::vector<unsigned>& changed) {
    for (unsigned port = 0; port < PORTS; ++port) {
        uint32_t low = extLow_[port], high = extHigh_[port], pull = extPullMask_[port];
        if (const Pio* pio = ports_[port]) {
            uint32_t pioLow = 0, pioHigh = 0;
            pio->drives(&pioLow, &pioHigh);
            low |= pioLow;
            high |= pioHigh;
            pull |= pio->pullUps();
        }
        const uint32_t fight = low & high;
        contentions_ += unsigned(__builtin_popcount(fight & ~contendedMask_[port]));
        contendedMask_[port] = fight;
        const uint32_t level = ~low & (high | pull);
        for (uint32_t diff = level ^ levelMask_[port]; diff; diff &= diff - 1) {
            const unsigned i = port * PINS_PER_PORT + unsigned(__builtin_ctz(diff));
            setLevel(i, (level >> (i % PINS_PER_PORT)) & 1u);
            changed.push_back(i);
        }
    }
}

void Pins::setLevel(unsigned i, bool level) {
    level_[i] = level;
    const uint32_t bit = 1u << (i % PINS_PER_PORT);
    uint32_t& mask = levelMask_[i / PINS_PER_PORT];
    mask = level ? mask | bit : mask & ~bit;
}

void Pins::update() {
    if (updating_) {
        again_ = true;  // a port or watcher changed a driver: go round again
        return;
    }
    updating_ = true;
    for (int round = 0; round < 1000; ++round) {
        again_ = false;
        if (!netsValid_) rebuildNets();
        // Scratch lists are members: update() never runs inside itself (see
        // updating_), so nothing else fills them while they are walked.
        std::vector<unsigned>& changed = changed_;
        changed.clear();
        if (wires_.empty())
            resolvePortsAlone(changed);
        else
            resolveNets(changed);
        for (unsigned i : changed) {
            Pin p{static_cast<uint8_t>(i / PINS_PER_PORT), static_cast<uint8_t>(i % PINS_PER_PORT)};
            bool level = level_[i];
            if (capturing_ && captureFilter_[i]) capture_.push_back(PinChange{clock_.now(), p, level});
            if (Pio* pio = ports_[p.port]) pio->inputChanged(p.bit, level);
            if (watchers_[i] == 0) continue;
            std::vector<WatchId>& ids = watchIds_;
            ids.clear();
            for (auto& [id, w] : watches_)
                if (w.pin == i) ids.push_back(id);
            for (WatchId id : ids) {
                auto it = watches_.find(id);
                if (it != watches_.end() && it->second.onChange) {
                    auto cb = it->second.onChange;  // the watcher may unwatch itself
                    cb(level);
                }
            }
        }
        if (!again_) break;
    }
    updating_ = false;
}

}  // namespace sim
