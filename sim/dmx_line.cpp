#include "sim/dmx_line.h"

#include <stdexcept>

#include "sim/vcd.h"

namespace sim {

void DmxLine::drive(End end, bool level) {
    drive_[static_cast<unsigned>(end)] = level ? 1 : 0;
    update();
}

void DmxLine::release(End end) {
    drive_[static_cast<unsigned>(end)] = -1;
    update();
}

std::optional<bool> DmxLine::driving(End end) const {
    int8_t d = drive_[static_cast<unsigned>(end)];
    if (d < 0) return std::nullopt;
    return d == 1;
}

DmxLine::ListenId DmxLine::listen(std::function<void(bool)> onChange) {
    ListenId id = nextListen_++;
    listeners_[id] = std::move(onChange);
    return id;
}

void DmxLine::unlisten(ListenId id) { listeners_.erase(id); }

void DmxLine::startCapture() {
    capture_.clear();
    capturing_ = true;
    capture_.push_back(Sample{clock_.now(), level_, drive_[0], drive_[1]});
}

void DmxLine::stopCapture() {
    if (capturing_) captureEnd_ = clock_.now();
    capturing_ = false;
}

void DmxLine::update() {
    bool anyLow = drive_[0] == 0 || drive_[1] == 0;
    bool anyHigh = drive_[0] == 1 || drive_[1] == 1;
    bool fight = anyLow && anyHigh;
    if (fight && !fighting_) ++contentions_;
    fighting_ = fight;
    bool level = !anyLow;  // released: the fail-safe bias holds mark
    if (capturing_) {
        const Sample& last = capture_.back();
        if (last.line != level || last.controller != drive_[0] || last.port != drive_[1])
            capture_.push_back(Sample{clock_.now(), level, drive_[0], drive_[1]});
    }
    if (level == level_) return;
    level_ = level;
    // Walked by id rather than over a copy of the map (this runs on every
    // edge): a listener may unlisten itself or others, and one that listens
    // now hears the next change, not this one.
    const ListenId end = nextListen_;
    for (auto it = listeners_.begin(); it != listeners_.end() && it->first < end;) {
        const ListenId id = it->first;
        std::function<void(bool)> fn = it->second;  // survives its own unlisten
        if (fn) fn(level);
        it = listeners_.upper_bound(id);
    }
}

std::string DmxLine::vcd() const {
    VcdWriter vcd("dmx", {{'l', "line"}, {'c', "controller"}, {'p', "port"}});
    auto value = [](int8_t d) { return d < 0 ? 'z' : d ? '1' : '0'; };
    for (const Sample& s : capture_) vcd.sample(s.time, {s.line ? '1' : '0', value(s.controller), value(s.port)});
    if (!capture_.empty()) vcd.end(capturing_ ? clock_.now() : captureEnd_);
    return vcd.text();
}

bool DmxLine::writeVcd(const std::string& path) const { return writeTextFile(path, vcd()); }

DmxWiring dmxWiringOfUsart(unsigned usart) {
    switch (usart) {
    case 0: return DmxWiring{pin('A', 26), pin('A', 27), pin('A', 28)};
    case 1: return DmxWiring{pin('D', 0), pin('D', 1), pin('D', 7)};
    case 2: return DmxWiring{pin('D', 2), pin('D', 3), pin('D', 5)};
    default: throw std::out_of_range("no DMX connector on USART" + std::to_string(usart));
    }
}

DmxTransceiver::DmxTransceiver(Pins& pins, DmxLine& line, DmxWiring wiring)
    : pins_(pins), line_(line), wiring_(wiring) {
    watchTxd_ = pins_.watch(wiring_.txd, [this](bool) { updateDriver(); });
    watchDe_ = pins_.watch(wiring_.driverEnable, [this](bool) { updateDriver(); });
    listen_ = line_.listen([this](bool level) { pins_.drive(wiring_.rxd, level); });
    pins_.drive(wiring_.rxd, line_.level());
    updateDriver();
}

DmxTransceiver::~DmxTransceiver() {
    line_.unlisten(listen_);
    pins_.unwatch(watchTxd_);
    pins_.unwatch(watchDe_);
    line_.release(DmxLine::End::Port);
    pins_.release(wiring_.rxd);
}

void DmxTransceiver::updateDriver() {
    if (driverEnabled())
        line_.drive(DmxLine::End::Port, pins_.level(wiring_.txd));
    else
        line_.release(DmxLine::End::Port);
}

}  // namespace sim
