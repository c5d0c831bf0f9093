#include "sim/twi_bus.h"

#include "sim/vcd.h"

namespace sim {

TwiBus::TwiBus(Pins& pins, Clock& clock) : pins_(pins), clock_(clock) {
    pins_.pullUp(SDA, true);
    pins_.pullUp(SCL, true);
    sda_ = pins_.level(SDA);
    scl_ = pins_.level(SCL);
    watchSda_ = pins_.watch(SDA, [this](bool level) { wireChanged(Wire::Sda, level); });
    watchScl_ = pins_.watch(SCL, [this](bool level) { wireChanged(Wire::Scl, level); });
    faultParty_ = join(nullptr);
}

TwiBus::~TwiBus() {
    pins_.unwatch(watchSda_);
    pins_.unwatch(watchScl_);
    pins_.release(SDA);
    pins_.release(SCL);
}

TwiBus::PartyId TwiBus::join(std::function<void(const Change&)> onChange) {
    PartyId id = nextParty_++;
    parties_[id] = Party{std::move(onChange)};
    return id;
}

void TwiBus::leave(PartyId party) {
    auto it = parties_.find(party);
    if (it == parties_.end()) return;
    const bool sda = it->second.pullsSda, scl = it->second.pullsScl;
    parties_.erase(it);
    if (sda) resolve(Wire::Sda);
    if (scl) resolve(Wire::Scl);
}

void TwiBus::pull(PartyId party, Wire wire, bool low) {
    auto it = parties_.find(party);
    if (it == parties_.end()) return;
    bool& pulls = wire == Wire::Sda ? it->second.pullsSda : it->second.pullsScl;
    if (pulls == low) return;
    pulls = low;
    resolve(wire);
}

void TwiBus::resolve(Wire wire) {
    bool low = false;
    for (auto& [id, p] : parties_) {
        (void)id;
        low = low || (wire == Wire::Sda ? p.pullsSda : p.pullsScl);
    }
    const Pin p = wire == Wire::Sda ? SDA : SCL;
    if (low)
        pins_.drive(p, false);
    else
        pins_.release(p);
}

void TwiBus::wireChanged(Wire wire, bool level) {
    (wire == Wire::Sda ? sda_ : scl_) = level;
    if (capturing_) capture_.push_back(Sample{clock_.now(), sda_, scl_});
    const Change c{wire, sda_, scl_};
    faultEdge(c);
    std::vector<PartyId> ids;
    for (auto& [id, p] : parties_)
        if (p.onChange) ids.push_back(id);
    for (PartyId id : ids) {
        auto it = parties_.find(id);
        if (it != parties_.end() && it->second.onChange) {
            auto fn = it->second.onChange;  // a party may leave while it hears the change
            fn(c);
        }
    }
}

// ---- faults ------------------------------------------------------------------

void TwiBus::holdSdaLow(unsigned fromSclRise, int clocks) {
    sdaHold_ = SdaHold{true, false, fromSclRise, clocks};
    if (fromSclRise == 0) {
        sdaHold_.holding = true;
        pull(faultParty_, Wire::Sda, true);
    }
}

void TwiBus::holdSclLow(unsigned fromSclFall, std::optional<Time> duration) {
    if (sclHold_.release) clock_.cancel(sclHold_.release);
    sclHold_ = SclHold{true, false, fromSclFall, duration, 0};
    if (fromSclFall == 0) startSclHold();
}

void TwiBus::startSclHold() {
    sclHold_.holding = true;
    pull(faultParty_, Wire::Scl, true);
    if (sclHold_.duration)
        sclHold_.release = clock_.after(*sclHold_.duration, [this] {
            sclHold_ = SclHold{};
            pull(faultParty_, Wire::Scl, false);
        });
}

void TwiBus::releaseFaults() {
    if (sclHold_.release) clock_.cancel(sclHold_.release);
    sdaHold_ = SdaHold{};
    sclHold_ = SclHold{};
    pull(faultParty_, Wire::Sda, false);
    pull(faultParty_, Wire::Scl, false);
}

void TwiBus::faultEdge(const Change& c) {
    if (c.wire != Wire::Scl) return;
    SdaHold& h = sdaHold_;
    if (h.armed && !h.holding && c.scl && h.risesLeft > 0 && --h.risesLeft == 0) {
        h.holding = true;
        pull(faultParty_, Wire::Sda, true);
    } else if (h.holding && c.scl && h.clocksLeft > 0) {
        --h.clocksLeft;
    } else if (h.holding && !c.scl && h.clocksLeft == 0) {
        h = SdaHold{};
        pull(faultParty_, Wire::Sda, false);
    }
    SclHold& s = sclHold_;
    if (s.armed && !s.holding && !c.scl && s.fallsLeft > 0 && --s.fallsLeft == 0) startSclHold();
}

// ---- capture -------------------------------------------------------------------

void TwiBus::startCapture() {
    capture_.clear();
    capturing_ = true;
    capture_.push_back(Sample{clock_.now(), sda_, scl_});
}

void TwiBus::stopCapture() {
    if (capturing_) captureEnd_ = clock_.now();
    capturing_ = false;
}

std::string TwiBus::vcd() const {
    VcdWriter vcd("twi", {{'d', "sda"}, {'c', "scl"}});
    for (const Sample& s : capture_) vcd.sample(s.time, {s.sda ? '1' : '0', s.scl ? '1' : '0'});
    if (!capture_.empty()) vcd.end(capturing_ ? clock_.now() : captureEnd_);
    return vcd.text();
}

bool TwiBus::writeVcd(const std::string& path) const { return writeTextFile(path, vcd()); }

// ---- the slave side ------------------------------------------------------------------

TwiTarget::TwiTarget(TwiBus& bus) : bus_(bus) {
    party_ = bus_.join([this](const TwiBus::Change& c) { onChange(c); });
}

TwiTarget::~TwiTarget() { bus_.leave(party_); }

void TwiTarget::goIdle() {
    bus_.pull(party_, TwiBus::Wire::Sda, false);
    state_ = State::Idle;
}

void TwiTarget::putBit() { bus_.pull(party_, TwiBus::Wire::Sda, ((shift_ >> (7 - bits_)) & 1) == 0); }

void TwiTarget::onChange(const TwiBus::Change& c) {
    if (c.wire == TwiBus::Wire::Sda) {
        if (!c.scl) return;  // data changes while SCL is low
        bus_.pull(party_, TwiBus::Wire::Sda, false);
        if (!c.sda) {  // START: SDA falls while SCL is high
            state_ = State::Address;
            bits_ = 0;
            shift_ = 0;
            active_ = false;
            started();
        } else {  // STOP: SDA rises while SCL is high
            const bool wasActive = active_;
            state_ = State::Idle;
            active_ = false;
            if (wasActive) stopped();
        }
        return;
    }
    if (c.scl) {  // rising edge: the master or the target has its bit on SDA
        switch (state_) {
        case State::Address:
        case State::Receive:
            shift_ = static_cast<uint8_t>(shift_ << 1 | (c.sda ? 1 : 0));
            if (++bits_ == 8) {
                if (state_ == State::Address) {
                    ack_ = addressed(shift_);
                    active_ = ack_;
                    reading_ = (shift_ & 1) != 0;
                } else {
                    ack_ = received(shift_);
                }
            }
            break;
        case State::AckIn:
            ack_ = !c.sda;  // the master's acknowledge of the byte sent
            break;
        default:
            break;
        }
        return;
    }
    switch (state_) {  // falling edge: the target puts its next bit
    case State::Address:
    case State::Receive:
        if (bits_ < 8) break;
        if (ack_) {
            bus_.pull(party_, TwiBus::Wire::Sda, true);
            state_ = State::AckOut;
        } else {
            goIdle();
        }
        break;
    case State::AckOut:
        bus_.pull(party_, TwiBus::Wire::Sda, false);
        bits_ = 0;
        shift_ = 0;
        if (reading_) {
            shift_ = transmit();
            state_ = State::Transmit;
            putBit();
        } else {
            state_ = State::Receive;
        }
        break;
    case State::Transmit:
        if (++bits_ < 8) {
            putBit();
        } else {
            bus_.pull(party_, TwiBus::Wire::Sda, false);
            state_ = State::AckIn;
        }
        break;
    case State::AckIn:
        if (ack_) {
            shift_ = transmit();
            bits_ = 0;
            state_ = State::Transmit;
            putBit();
        } else {
            goIdle();
        }
        break;
    default:
        break;
    }
}

}  // namespace sim
