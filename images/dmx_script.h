// The runner's DMX line scripts: packets and pauses, one per line.
//
//   # a comment; blank lines are ignored
//   packet BREAK MAB [OPTION...] BYTE...
//                               break and mark-after-break lengths, then the
//                               bytes, start code first (none: a break alone)
//   pause TIME                  the line at mark this long
//
// TIME is a number with a unit: ns, us, ms or s, from 0 to 60 s (a BREAK of 0
// sends no break).
// BYTE is a number (decimal, 0x hex) from 0 to 255, or VALUE*COUNT for COUNT
// bytes of VALUE (0*512: 512 zero slots). Options, before the bytes:
//   gap=TIME       the line at mark this long between two bytes
//   stop-low=N     byte N (the start code is 0) has its stop bit read low: the
//                  line is pulled low for 2 us around the middle of the stop
//                  bit, so a receiver takes one framing error and stays in step
#pragma once
#include <string>
#include <vector>

#include "sim/dmx_controller.h"

namespace runner {

struct DmxStep {
    bool isPause = false;
    sim::Time pause = 0;
    sim::DmxPacket packet;
};

// Reads a script; on a mistake returns false with the line (from 1) and what
// is wrong.
bool parseDmxScript(const std::string& text, std::vector<DmxStep>* steps, unsigned* badLine, std::string* error);
// Reads the script in a file; on a mistake returns false with
// "FILE:LINE: what is wrong".
bool loadDmxScript(const std::string& path, std::vector<DmxStep>* steps, std::string* error);

}  // namespace runner
