// A DMX512 line (RS-485 pair) as a timeline of levels with two ends: the
// controller outside and the port's transceiver on the board. A driven end
// sets the level; with no driver the bus's fail-safe bias holds it at mark
// (high); two ends driving opposite levels fight (counted) and the low one
// wins. The line can capture its levels over time and export them as VCD.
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

class DmxLine {
public:
    enum class End : uint8_t { Controller = 0, Port = 1 };

    explicit DmxLine(Clock& clock) : clock_(clock) {}
    DmxLine(const DmxLine&) = delete;
    DmxLine& operator=(const DmxLine&) = delete;

    bool level() const { return level_; }
    void drive(End end, bool level);
    void release(End end);
    std::optional<bool> driving(End end) const;
    uint64_t contentions() const { return contentions_; }

    // Listeners hear every change of the line's level.
    using ListenId = int;
    ListenId listen(std::function<void(bool)> onChange);
    void unlisten(ListenId id);

    // Capture: every change of the line or of what an end drives.
    struct Sample {
        Time time;
        bool line;
        int8_t controller;  // -1 released, 0 low, 1 high
        int8_t port;
    };
    void startCapture();
    void stopCapture();
    const std::vector<Sample>& capture() const { return capture_; }
    // The capture as a Value Change Dump (timescale 1 ns); it ends with the
    // time the capture stopped (now, while it runs).
    std::string vcd() const;
    bool writeVcd(const std::string& path) const;

private:
    void update();

    Clock& clock_;
    int8_t drive_[2] = {-1, -1};
    bool level_ = true;
    bool fighting_ = false;
    uint64_t contentions_ = 0;
    std::map<ListenId, std::function<void(bool)>> listeners_;
    ListenId nextListen_ = 1;
    bool capturing_ = false;
    std::vector<Sample> capture_;
    Time captureEnd_ = 0;
};

// Where a port's RS-485 transceiver meets the chip: the USART's TXD and RXD
// pins and the PIO pin that enables its line driver.
struct DmxWiring {
    Pin txd, rxd, driverEnable;
};
// The board's DMX connectors, by the USART they hang on (0 to 2).
DmxWiring dmxWiringOfUsart(unsigned usart);

// The port's RS-485 transceiver: its receiver always passes the line's level
// to RXD; its driver puts TXD's level on the line while driver-enable is high.
class DmxTransceiver {
public:
    DmxTransceiver(Pins& pins, DmxLine& line, DmxWiring wiring);
    ~DmxTransceiver();
    DmxTransceiver(const DmxTransceiver&) = delete;
    DmxTransceiver& operator=(const DmxTransceiver&) = delete;

    bool driverEnabled() const { return pins_.level(wiring_.driverEnable); }

private:
    void updateDriver();

    Pins& pins_;
    DmxLine& line_;
    DmxWiring wiring_;
    Pins::WatchId watchTxd_ = 0, watchDe_ = 0;
    DmxLine::ListenId listen_ = 0;
};

}  // namespace sim
