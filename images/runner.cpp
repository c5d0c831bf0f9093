// Boots one image on the simulated board and prints its console.
#include <cstdio>
#include <iostream>

#include "images/board_report.h"
#include "images/runner_options.h"
#include "platform/host/system.h"
#include "sim/twi_bus.h"

int main(int argc, char** argv) {
    runner::Options opts = runner::parse(argc, argv);
    if (opts.help) {
        std::cout << runner::usage(argv[0]);
        return 0;
    }
    if (!opts.error.empty()) {
        std::cerr << argv[0] << ": " << opts.error << "\n" << runner::usage(argv[0]);
        return 2;
    }
    opts.system.echoConsole = true;
    host::System system(opts.system);
    if (!opts.twiVcd.empty()) system.board().twiBus->startCapture();
    host::BootResult r = system.boot();
    if (!opts.twiVcd.empty()) {
        system.board().twiBus->stopCapture();
        if (!system.board().twiBus->writeVcd(opts.twiVcd))
            std::fprintf(stderr, "%s: cannot write %s\n", FW_IMAGE_NAME, opts.twiVcd.c_str());
    }
    std::cout << std::flush;
    for (const auto& e : system.board().bus.guestErrors())
        std::fprintf(stderr, "guest error at 0x%08X (%s): %s\n", e.address, e.write ? "write" : "read", e.what.c_str());
    if (r.halted) {
        std::fprintf(stderr, "%s: the board halted (%s)\n", FW_IMAGE_NAME, system.haltReason().c_str());
        return 1;
    }
    if (!r.completed) return 1;
    std::fprintf(stderr, "%s: main ended its task at %.3f ms of board time\n", FW_IMAGE_NAME,
                 double(system.now()) / 1e9);
    runner::printBoardReport(system);
    std::cout << std::flush;
    if (opts.dmx.firmwarePort) return runner::runFirmwareUpload(system, opts.dmx);
    if (opts.dmx.port) return runner::runDmx(system, opts.dmx);
    if (!opts.can.playPath.empty()) return runner::runCan(system, opts.can);
    return 0;
}
