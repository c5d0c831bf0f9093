// Command-line options of the image runner.
#pragma once
#include <string>

#include "images/can_app.h"
#include "images/dmx_app.h"
#include "platform/host/system.h"

namespace runner {

struct Options {
    host::Options system;
    bool help = false;
    std::string error;  // set when the command line could not be read
    DmxRunOptions dmx;  // --dmx and its companions
    CanRunOptions can;  // --can and its companions
    std::string twiVcd;  // --twi-vcd: where the two-wire bus's capture goes
    std::string tracePath;  // --trace: where the bus accesses of the run go
};

// Reads the command line, checks the settings and reads the files the run
// plays; error says what is wrong (the runner's exit status 2).
Options parse(int argc, char** argv);
std::string usage(const char* program);

}  // namespace runner
