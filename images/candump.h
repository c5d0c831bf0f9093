// CAN frames in the candump log format, one frame a line, as can-utils'
// candump -l writes it and canplayer reads it:
//
//   (1436509052.249713) can0 1F334455#1122334455667788
//
// a time stamp in seconds with six decimals, an interface name, then the
// identifier (3 hex digits: an 11-bit standard identifier; 8 hex digits: a
// 29-bit extended one), '#' and the data bytes as hex pairs (optionally
// separated by '.'), up to eight. "#R" makes a remote frame, optionally
// followed by its data length code (0 to 8); "_X" after eight data bytes (or
// after "R8") gives a raw data length code X of 9 to F. In a log, a line that
// does not begin with '(' is a comment, as canplayer takes it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/can_bus.h"

namespace runner {

struct CandumpFrame {
    uint64_t micros = 0;  // the time stamp, in microseconds
    std::string interface;
    sim::CanFrame frame;
};

// One line; false with what is wrong.
bool parseCandumpLine(const std::string& line, CandumpFrame* out, std::string* error);
// A whole log; lines that do not begin with '(' are skipped. False with the number of the first bad
// line (from 1) and what is wrong with it.
bool parseCandumpLog(const std::string& text, std::vector<CandumpFrame>* frames, unsigned* badLine,
                     std::string* error);
// The log in a file; on a mistake returns false with "FILE:LINE: what is
// wrong".
bool loadCandumpLog(const std::string& path, std::vector<CandumpFrame>* frames, std::string* error);
// The line for a frame (no newline).
std::string formatCandump(uint64_t micros, const std::string& interface, const sim::CanFrame& frame);

}  // namespace runner
