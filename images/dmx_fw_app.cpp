// The runner's firmware upload: a controller on the port's line uploads an
// image file, and the runner takes it as the luminaire's application does:
// uploads switched on (register 16) before reception starts, each block read
// with register 17 and copied from the page after its event 8, the last one
// flushed with register 18 once the stream has stopped, then the receive
// command, which ends the upload.
#include <cstdio>
#include <fstream>
#include <vector>

#include "images/dmx_app.h"
#include "images/runner_input.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace runner {

namespace {

constexpr uint32_t StatusBytes = 24;  // mode to errorCode
// No block for this long (two and a half blocks at the firmware rate): the
// stream has stopped.
constexpr sim::Time StreamSilence = sim::ms(100);
constexpr Value EventUploadAccepted = 7, EventBlock = 8, EventLastBlock = 9;

double millis(sim::Time t) { return double(t) / 1e9; }

}  // namespace

const char* firmwareUsage() {
    return "  --fw PORT:FILE    a controller uploads the firmware image FILE into DmxDevPORT (1 or 2);\n"
           "                    the application takes it block by block\n"
           "  --fw-out FILE     writes what the application took of the upload\n";
}

bool parseFirmwareOption(const std::string& arg, const char* value, DmxRunOptions* o, std::string* error) {
    if (arg != "--fw" && arg != "--fw-out") return false;
    std::string v = value ? value : "";
    bool ok = !v.empty();
    if (ok && arg == "--fw") {
        ok = v.size() > 2 && (v[0] == '1' || v[0] == '2') && v[1] == ':';
        o->firmwarePort = ok ? unsigned(v[0] - '0') : 0;
        o->firmwarePath = ok ? v.substr(2) : "";
    } else if (ok) {
        o->firmwareOutPath = v;
    }
    if (!ok) *error = "bad value for " + arg;
    return true;
}

int runFirmwareUpload(host::System& system, const DmxRunOptions& o) {
    sim::DmxUpload upload;
    upload.image = o.firmwareImage;
    DmxRunPort port(system, o.firmwarePort, o);
    if (!port.ok()) return 1;
    const char* index = port.index.c_str();
    host::Device& dev = *port.dev;
    port.start(o, false, true);  // uploads on before reception starts
    std::printf("DmxDev%s: uploading %s, %zu bytes\n", index, o.firmwarePath.c_str(), upload.image.size());
    port.controller.sendUpload(upload);

    std::vector<uint8_t> taken;
    size_t blocks = 0;
    bool accepted = false, flushed = false;
    sim::Time acceptedAt = 0;
    while (!system.halted() && !flushed) {
        if (!dev.wait(StreamSilence)) {
            if (accepted) {
                dev.writeRegister(18, 0);  // the stream has stopped: the partial block
                continue;
            }
            if (system.now() > port.controller.idleAt()) break;  // the header was never taken
            continue;
        }
        uint32_t st[StatusBytes / 4] = {};
        dev.readStatus(1, st, StatusBytes);
        if (st[2] == EventUploadAccepted && !accepted) {
            accepted = true;
            acceptedAt = system.now();
            std::printf("[%10.3f ms] event 7 upload accepted\n", millis(system.now()));
        }
        if (st[2] != EventBlock && st[2] != EventLastBlock) continue;
        Value length = 0;
        dev.readRegister(17, &length);
        taken.insert(taken.end(), port.page->data, port.page->data + length);
        blocks += length ? 1 : 0;
        if (st[2] == EventLastBlock) {
            flushed = true;
            std::printf("[%10.3f ms] event 9 last block, %u bytes\n", millis(system.now()), length);
        }
    }
    dev.writeRegister(3, 3);  // the upload ends: DMX reception again
    Value errors = 0;
    dev.readRegister(8, &errors);
    if (!accepted) {
        std::fprintf(stderr, "DmxDev%s: the upload was not accepted (%u errors)\n", index, errors);
        return 1;
    }
    std::printf("DmxDev%s: %zu bytes taken in %zu blocks over %.3f ms, %u errors\n", index, taken.size(),
                blocks, millis(system.now() - acceptedAt), errors);
    if (!o.firmwareOutPath.empty()) {
        std::ofstream out(o.firmwareOutPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(taken.data()), std::streamsize(taken.size()));
        if (!out) {
            std::fprintf(stderr, "%s\n", fileError(o.firmwareOutPath, 0, "cannot write what the upload took").c_str());
            return 2;
        }
    }
    if (!port.writeVcd(o)) return 2;
    return system.halted() ? 1 : 0;
}

}  // namespace runner
