// The board's two-wire bus: SDA on PB4 and SCL on PB5, open-drain wires with
// pull-up resistors on the board. A wire is low while any party pulls it low
// (the chip's PIO output driver, a slave, a fault) and high otherwise.
//
// Parties outside the chip join the bus, pull its wires through it and hear
// every change of either wire in order. The bus also carries the faults a
// real bus shows (a slave that keeps SDA low, a party that keeps SCL low) and
// captures both wires for export as a Value Change Dump.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/models/pins.h"

namespace sim {

class TwiBus {
public:
    static constexpr Pin SDA = pin('B', 4);
    static constexpr Pin SCL = pin('B', 5);

    enum class Wire : uint8_t { Sda, Scl };
    // One change of one wire, with both levels after it.
    struct Change {
        Wire wire;
        bool sda, scl;
    };

    TwiBus(Pins& pins, Clock& clock);
    ~TwiBus();
    TwiBus(const TwiBus&) = delete;
    TwiBus& operator=(const TwiBus&) = delete;

    bool sda() const { return sda_; }
    bool scl() const { return scl_; }

    // A party on the bus. It hears every change of the wires, and pulls them
    // low or lets go of them through pull().
    using PartyId = int;
    PartyId join(std::function<void(const Change&)> onChange);
    void leave(PartyId party);
    void pull(PartyId party, Wire wire, bool low);

    // Faults. A slave that holds SDA low: from the `fromSclRise`-th rising
    // edge of SCL on (0: at once), released at the falling edge of SCL that
    // ends the `clocks`-th clock after that (negative: never). Taking SDA
    // while SCL is high is a START to every target, as on a real bus.
    void holdSdaLow(unsigned fromSclRise, int clocks);
    // Another party holds SCL low: from the `fromSclFall`-th falling edge of
    // SCL on (0: at once), for `duration` (nullopt: until released).
    void holdSclLow(unsigned fromSclFall, std::optional<Time> duration);
    void releaseFaults();

    // Capture of both wires: every change with its time.
    struct Sample {
        Time time;
        bool sda, scl;
    };
    void startCapture();
    void stopCapture();
    const std::vector<Sample>& capture() const { return capture_; }
    // The capture as a Value Change Dump, timescale 1 ns, wires "sda" and
    // "scl"; it ends with the time the capture stopped (now, while it runs).
    std::string vcd() const;
    bool writeVcd(const std::string& path) const;

private:
    struct Party {
        std::function<void(const Change&)> onChange;
        bool pullsSda = false, pullsScl = false;
    };
    void wireChanged(Wire wire, bool level);
    void resolve(Wire wire);
    void faultEdge(const Change& c);

    Pins& pins_;
    Clock& clock_;
    bool sda_ = true, scl_ = true;
    Pins::WatchId watchSda_ = 0, watchScl_ = 0;
    std::map<PartyId, Party> parties_;
    PartyId nextParty_ = 1;
    bool capturing_ = false;
    std::vector<Sample> capture_;
    Time captureEnd_ = 0;

    // The faults' own party and state.
    PartyId faultParty_ = 0;
    struct SdaHold {
        bool armed = false, holding = false;
        unsigned risesLeft = 0;
        int clocksLeft = -1;
    } sdaHold_;
    struct SclHold {
        bool armed = false, holding = false;
        unsigned fallsLeft = 0;
        std::optional<Time> duration;
        Clock::EventId release = 0;
    } sclHold_;
    void startSclHold();
};

// The slave side of the protocol for a target on the bus: START, repeated
// START and STOP, the control byte, bytes received with their acknowledge,
// bytes sent with the master's acknowledge. Data is put on SDA at the falling
// edge of SCL and taken at its rising edge, as a slave does.
class TwiTarget {
public:
    explicit TwiTarget(TwiBus& bus);
    virtual ~TwiTarget();
    TwiTarget(const TwiTarget&) = delete;
    TwiTarget& operator=(const TwiTarget&) = delete;

protected:
    // A START or repeated START.
    virtual void started() {}
    // A STOP after the target was addressed.
    virtual void stopped() {}
    // The control byte after a START; true answers it with an acknowledge.
    virtual bool addressed(uint8_t control) = 0;
    // A byte the master wrote; true acknowledges it.
    virtual bool received(uint8_t byte) = 0;
    // The next byte to send to the master.
    virtual uint8_t transmit() = 0;

    // Lets go of SDA and ignores the bus until the next START.
    void goIdle();

private:
    enum class State : uint8_t { Idle, Address, Receive, AckOut, Transmit, AckIn };
    void onChange(const TwiBus::Change& c);
    void putBit();

    TwiBus& bus_;
    TwiBus::PartyId party_;
    State state_ = State::Idle;
    bool active_ = false;   // addressed since the last START
    bool reading_ = false;  // the master reads from the target
    bool ack_ = false;      // the acknowledge decided for the byte just taken
    unsigned bits_ = 0;
    uint8_t shift_ = 0;
};

}  // namespace sim
