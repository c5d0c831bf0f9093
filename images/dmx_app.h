// The runner's DMX mode: plays a line script into a port and uses the port as
// the application does, printing each event with what the page holds for it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "images/dmx_script.h"
#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace runner {

struct DmxRunOptions {
    unsigned port = 0;       // 1: "DmxDev1" (USART1), 2: "DmxDev2" (USART2); 0: no DMX run
    std::string scriptPath;  // the line script (see images/dmx_script.h)
    std::vector<DmxStep> steps;  // what it holds, read before the boot
    std::string vcdPath;     // where the line capture goes; empty: none
    uint32_t firstSlot = 1, slotCount = 16;  // the footprint
    uint32_t every = 1;                      // delivery on every n-th accepted frame
    bool slotsGiven = false, everyGiven = false;
    bool rdm = false;                        // --uid given: RDM on with this UID
    uint32_t uidManufacturer = 0, uidDevice = 0;
    unsigned firmwarePort = 0;     // --fw: the port an upload is played into; 0: none
    std::string firmwarePath;      // the image the controller uploads
    std::vector<uint8_t> firmwareImage;  // its bytes, read before the boot
    std::string firmwareOutPath;   // --fw-out: where what the application took goes
};

// A port as the runner's application holds it: the device, its page, and
// the line with a controller at its far end.
class DmxRunPort {
public:
    // Procures DmxDevPORT and _dmxbufPORT and puts a controller on the line,
    // which records its levels for --vcd; ok() is false, with a message,
    // when the device or the page cannot be procured.
    DmxRunPort(host::System& system, unsigned port, const DmxRunOptions& options);
    bool ok() const { return dev && page; }
    // The application's start-up of the port: command 1, registers 7, 15 and
    // 16, command 1 again, the footprint, command 3.
    void start(const DmxRunOptions& options, bool rdm, bool firmware);
    // Writes the line's capture for --vcd; false when it cannot.
    bool writeVcd(const DmxRunOptions& options) const;

    std::string index;  // "1" or "2"
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
    sim::DmxLine line;
    sim::DmxTransceiver transceiver;
    sim::DmxController controller;
};

// Takes one of the DMX options (--dmx, --vcd, --dmx-slots, --dmx-every, --uid) with
// its value; false when arg is not one of them. A bad value sets *error.
bool parseDmxOption(const std::string& arg, const char* value, DmxRunOptions* options, std::string* error);
std::string dmxUsage();

// Plays the script's steps on the booted system; the runner's exit status.
int runDmx(host::System& system, const DmxRunOptions& options);

// images/dmx_fw_app.cpp: --fw and --fw-out, as parseDmxOption takes them.
bool parseFirmwareOption(const std::string& arg, const char* value, DmxRunOptions* options, std::string* error);
const char* firmwareUsage();
// Plays the upload of --fw and takes it as the application does; the
// runner's exit status.
int runFirmwareUpload(host::System& system, const DmxRunOptions& options);

}  // namespace runner
