// The DMX512 controller at the far end of a line: it drives the line with
// packets (break, mark after break, bytes of 11 bits: start bit, 8 data bits
// LSB first, 2 stop bits), back to back or with pauses, and can spoil a packet
// on purpose: a short or missing break, a framing error at a given byte,
// glitches anywhere in it. After a packet it can release the line (RDM). It
// also sends firmware uploads (DmxUpload).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "sim/clock.h"
#include "sim/dmx_line.h"
#include "sim/models/peripheral.h"

namespace sim {

struct DmxPacket {
    Time breakLength = us(100);  // 0: no break at all
    Time markAfterBreak = us(12);
    std::vector<uint8_t> bytes;  // the start code first
    Time interSlotGap = 0;       // extra mark between two bytes (after each stop bits but the last)
    // Faults.
    int framingErrorAt = -1;  // this byte's stop bits go low (a zero byte then reads as a break)
    struct Glitch {
        size_t byte;   // offset from this byte's start bit
        Time offset;
        Time length;
        bool level;
    };
    std::vector<Glitch> glitches;
    // Release the line driver after the packet's last stop bit, as an RDM
    // controller does after a request; the next packet takes the line again.
    bool releaseAfter = false;
    // Character format: 0 is the controller's rate; 2 stop bits, or 1.
    uint32_t bitRate = 0;
    unsigned stopBits = 2;

    // A DMX512 frame: start code 0 and the slots.
    static DmxPacket frame(std::vector<uint8_t> slots);
};

// A firmware upload: a break, the header packet at the DMX rate, a pause at
// mark, then the image as one continuous stream (8 data bits, 1 stop bit) at
// the firmware rate. Faults spoil it on purpose.
struct DmxUpload {
    static constexpr uint32_t FirmwareRate = 125000;
    // Start code 0xBB, the label, its terminating zero, then 8 bytes of `tail`.
    static std::vector<uint8_t> header(const std::string& label = "ZKLPROF", uint8_t terminator = 0,
                                       uint8_t tail = 0);
    // Stream bytes as they follow the header: no break, 1 stop bit, back to back.
    static DmxPacket stream(std::vector<uint8_t> bytes, uint32_t rate = FirmwareRate);
    std::vector<uint8_t> headerBytes = header();
    std::vector<uint8_t> image;
    uint32_t streamRate = FirmwareRate;
    Time gap = us(200);  // from the header's last stop bit to the stream's first start bit
    enum class Fault : uint8_t {
        None,
        BreakInHeader,         // a break comes after `faultAt` header bytes
        LineErrorInHeader,     // header byte `faultAt` has its stop bits low
        StreamStops,           // the stream stops after `faultAt` bytes
        ByteLost,              // image byte `faultAt` is never sent
    };
    Fault fault = Fault::None;
    size_t faultAt = 0;
};

class DmxController {
public:
    DmxController(Clock& clock, DmxLine& line, uint32_t bitRate = 250000);
    ~DmxController();
    DmxController(const DmxController&) = delete;
    DmxController& operator=(const DmxController&) = delete;

    Time bitPeriod() const { return bit_; }
    // Queues a packet after everything queued so far (at once when idle);
    // returns the time its break starts.
    Time send(const DmxPacket& packet);
    // Holds the line at mark this long after what is queued.
    void pause(Time length);
    // A break (and its mark after break) alone: ends the packet before it.
    Time sendBreak(Time breakLength = us(100), Time markAfterBreak = us(12));
    // Queues an upload; returns the time its stream starts.
    Time sendUpload(const DmxUpload& upload);
    // When everything queued has been sent.
    Time idleAt() const;
    // Time a packet of this form takes on the line.
    Time duration(const DmxPacket& packet) const;
    uint64_t packetsSent() const { return packets_; }

private:
    void schedule();
    void step();

    Clock& clock_;
    DmxLine& line_;
    Time bit_;
    // Queued changes of what the controller drives: 1 high, 0 low, -1 released.
    std::deque<std::pair<Time, int8_t>> changes_;
    Time end_ = 0;                               // the end of the last queued item
    Clock::EventId event_ = 0;
    uint64_t packets_ = 0;
};

}  // namespace sim
