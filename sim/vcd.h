// Value Change Dumps of one-bit wires, timescale 1 ns: the format logic
// analyser software reads (and its protocol decoders, I2C among them).
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "sim/clock.h"

namespace sim {

class VcdWriter {
public:
    struct Wire {
        char id;
        std::string name;
    };
    VcdWriter(const std::string& module, std::vector<Wire> wires);

    // The wires' values at `time`, one character each in the order given
    // ('0', '1', 'z'); only those that changed are written. Samples at one
    // instant keep their order: each later one is put 1 ns after the one
    // before, so no reader sees two changes as simultaneous.
    void sample(Time time, const std::string& values);
    // The end of the capture: a last timestamp with no change, at `time` or
    // 1 ns after the last sample, whichever is later. Without it a reader
    // takes the last change as the end of the recording and never sees the
    // level after it (an I2C decoder then misses the final STOP).
    void end(Time time);
    std::string text() const { return out_.str(); }

private:
    std::vector<Wire> wires_;
    std::ostringstream out_;
    std::string last_;
    uint64_t lastNs_ = 0;
    bool first_ = true;
};

// Writes the text to a file; false when it could not.
bool writeTextFile(const std::string& path, const std::string& text);

}  // namespace sim
