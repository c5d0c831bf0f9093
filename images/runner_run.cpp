#include "images/runner_run.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "images/board_report.h"
#include "images/runner_input.h"
#include "images/runner_options.h"
#include "sim/twi_bus.h"

namespace runner {

namespace {

// The bus accesses of the run, one a line (README: "--trace"):
//   TIME_NS R|W SIZE ADDRESS VALUE OWNER
// the board time in nanoseconds with three decimals, the direction, the
// access's size in bytes, the address and the value read or written in hex,
// and the model that owns the address.
bool writeTrace(const std::string& path, const sim::Bus& bus, const std::vector<sim::Access>& trace) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    std::fprintf(out, "# time_ns dir size address value owner\n");
    for (const sim::Access& a : trace) {
        const char* owner = bus.ownerName(a.address);
        std::fprintf(out, "%" PRIu64 ".%03" PRIu64 " %c %u 0x%08" PRIX32 " 0x%08" PRIX32 " %s\n", a.time / 1000,
                     a.time % 1000, a.write ? 'W' : 'R', unsigned(a.size), a.address, a.value, owner ? owner : "-");
    }
    const bool ok = !std::ferror(out);
    return std::fclose(out) == 0 && ok;
}

// The run after the boot that the options ask for; 0 when none.
int runAfterBoot(host::System& system, const Options& opts) {
    if (opts.dmx.firmwarePort) return runFirmwareUpload(system, opts.dmx);
    if (opts.dmx.port) return runDmx(system, opts.dmx);
    if (!opts.can.playPath.empty()) return runCan(system, opts.can);
    return 0;
}

}  // namespace

int run(int argc, char** argv, const char* image, const RunHooks& hooks) {
    Options opts = parse(argc, argv);
    if (opts.help) {
        std::cout << usage(argv[0]);
        return 0;
    }
    if (!opts.error.empty()) {
        std::cerr << argv[0] << ": " << opts.error << "\n" << usage(argv[0]);
        return 2;
    }
    opts.system.echoConsole = true;
    host::System system(opts.system);
    sim::Bus& bus = system.board().bus;
    if (!opts.tracePath.empty()) bus.startTrace();
    if (!opts.twiVcd.empty()) system.board().twiBus->startCapture();
    const host::BootResult r = system.boot();
    int status = 0;
    if (!opts.twiVcd.empty()) {
        system.board().twiBus->stopCapture();
        if (!system.board().twiBus->writeVcd(opts.twiVcd)) {
            std::fprintf(stderr, "%s\n", fileError(opts.twiVcd, 0, "cannot write the two-wire capture").c_str());
            status = 2;
        }
    }
    std::cout << std::flush;
    if (r.halted) {
        std::fprintf(stderr, "%s: the board halted (%s)\n", image, system.haltReason().c_str());
        status = 1;
    } else if (!r.completed) {
        status = 1;
    } else {
        std::fprintf(stderr, "%s: main ended its task at %.3f ms of board time\n", image, double(system.now()) / 1e9);
        printBoardReport(system);
        std::cout << std::flush;
        if (hooks.booted) hooks.booted(system);
        const int ran = runAfterBoot(system, opts);
        status = status ? status : ran;
        std::cout << std::flush;
    }
    // What the tests would call a failure fails the run too: every guest error
    // of the boot and of the run after it.
    for (const sim::GuestError& e : bus.guestErrors())
        std::fprintf(stderr, "guest error at %.6f ms, 0x%08X (%s): %s\n", double(e.time) / 1e9, e.address,
                     e.write ? "write" : "read", e.what.c_str());
    if (!bus.guestErrors().empty() && status == 0) status = 1;
    if (!opts.tracePath.empty() && !writeTrace(opts.tracePath, bus, bus.stopTrace())) {
        std::fprintf(stderr, "%s\n", fileError(opts.tracePath, 0, "cannot write the bus trace").c_str());
        status = 2;
    }
    return status;
}

}  // namespace runner
