// The runner's firmware upload: a controller on the port's line uploads an
// image file, and the runner takes it as the luminaire's application does:
// uploads switched on (register 16) before reception starts, each block read
// with register 17 and copied from the page after its event 8, the last one
// flushed with register 18 once the stream has stopped, then the receive
// command, which ends the upload.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "images/dmx_app.h"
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

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    try {  // the library reports a read error (a directory, say) by throwing
        bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    return !file.bad();
}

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
    if (!readFile(o.firmwarePath, &upload.image)) {
        std::fprintf(stderr, "cannot read the firmware image %s\n", o.firmwarePath.c_str());
        return 2;
    }
    const std::string password = system.options().resourcePassword;
    const std::string index = std::to_string(o.firmwarePort);
    auto dev = system.procureDevice("DmxDev" + index, password);
    auto page = system.procureRegion("_dmxbuf" + index, password);
    if (!dev || !page) {
        std::fprintf(stderr, "DmxDev%s or _dmxbuf%s cannot be procured\n", index.c_str(), index.c_str());
        return 1;
    }
    sim::Board& board = system.board();
    sim::DmxLine line(board.clock);
    sim::DmxTransceiver transceiver(board.pins, line, sim::dmxWiringOfUsart(o.firmwarePort));
    sim::DmxController controller(board.clock, line);
    if (!o.vcdPath.empty()) line.startCapture();

    // The application's start-up of the port, uploads switched on.
    dev->writeRegister(3, 1);
    dev->writeRegister(7, o.every);
    dev->writeRegister(15, 0);
    dev->writeRegister(16, 1);
    dev->writeRegister(3, 1);
    dev->writeRegister(11, o.slotCount);
    dev->writeRegister(10, o.firstSlot + o.slotCount);
    dev->writeRegister(3, 3);
    std::printf("DmxDev%s: uploading %s, %zu bytes\n", index.c_str(), o.firmwarePath.c_str(), upload.image.size());
    controller.sendUpload(upload);

    std::vector<uint8_t> taken;
    size_t blocks = 0;
    bool accepted = false, flushed = false;
    sim::Time acceptedAt = 0;
    while (!system.halted() && !flushed) {
        if (!dev->wait(StreamSilence)) {
            if (accepted) {
                dev->writeRegister(18, 0);  // the stream has stopped: the partial block
                continue;
            }
            if (system.now() > controller.idleAt()) break;  // the header was never taken
            continue;
        }
        uint32_t st[StatusBytes / 4] = {};
        dev->readStatus(1, st, StatusBytes);
        if (st[2] == EventUploadAccepted && !accepted) {
            accepted = true;
            acceptedAt = system.now();
            std::printf("[%10.3f ms] event 7 upload accepted\n", millis(system.now()));
        }
        if (st[2] != EventBlock && st[2] != EventLastBlock) continue;
        Value length = 0;
        dev->readRegister(17, &length);
        taken.insert(taken.end(), page->data, page->data + length);
        blocks += length ? 1 : 0;
        if (st[2] == EventLastBlock) {
            flushed = true;
            std::printf("[%10.3f ms] event 9 last block, %u bytes\n", millis(system.now()), length);
        }
    }
    dev->writeRegister(3, 3);  // the upload ends: DMX reception again
    Value errors = 0;
    dev->readRegister(8, &errors);
    if (!accepted) {
        std::fprintf(stderr, "DmxDev%s: the upload was not accepted (%u errors)\n", index.c_str(), errors);
        return 1;
    }
    std::printf("DmxDev%s: %zu bytes taken in %zu blocks over %.3f ms, %u errors\n", index.c_str(), taken.size(),
                blocks, millis(system.now() - acceptedAt), errors);
    if (!o.firmwareOutPath.empty()) {
        std::ofstream out(o.firmwareOutPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(taken.data()), std::streamsize(taken.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", o.firmwareOutPath.c_str());
            return 2;
        }
    }
    if (!o.vcdPath.empty() && !line.writeVcd(o.vcdPath)) {
        std::fprintf(stderr, "cannot write %s\n", o.vcdPath.c_str());
        return 2;
    }
    return system.halted() ? 1 : 0;
}

}  // namespace runner
