// The runner's DMX mode: plays a line script into a port and uses the port as
// the application does, printing each event with what the page holds for it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/host/system.h"

namespace runner {

struct DmxRunOptions {
    unsigned port = 0;       // 1: "DmxDev1" (USART1), 2: "DmxDev2" (USART2); 0: no DMX run
    std::string scriptPath;  // the line script (see images/dmx_script.h)
    std::string vcdPath;     // where the line capture goes; empty: none
    uint32_t firstSlot = 1, slotCount = 16;  // the footprint
    uint32_t every = 1;                      // delivery on every n-th accepted frame
    bool rdm = false;                        // --uid given: RDM on with this UID
    uint32_t uidManufacturer = 0, uidDevice = 0;
    unsigned firmwarePort = 0;     // --fw: the port an upload is played into; 0: none
    std::string firmwarePath;      // the image the controller uploads
    std::string firmwareOutPath;   // --fw-out: where what the application took goes
};

// Takes one of the DMX options (--dmx, --vcd, --dmx-slots, --dmx-every, --uid) with
// its value; false when arg is not one of them. A bad value sets *error.
bool parseDmxOption(const std::string& arg, const char* value, DmxRunOptions* options, std::string* error);
std::string dmxUsage();

// Runs the script on the booted system; the runner's exit status.
int runDmx(host::System& system, const DmxRunOptions& options);

// images/dmx_fw_app.cpp: --fw and --fw-out, as parseDmxOption takes them.
bool parseFirmwareOption(const std::string& arg, const char* value, DmxRunOptions* options, std::string* error);
const char* firmwareUsage();
// Plays the upload of --fw and takes it as the application does; the
// runner's exit status.
int runFirmwareUpload(host::System& system, const DmxRunOptions& options);

}  // namespace runner
