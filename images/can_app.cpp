#include "images/can_app.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "images/candump.h"
#include "images/runner_input.h"
#include "kernel/5074-kernel/src/at91sam9263_can.h"
#include "sim/can_bus.h"
#include "sim/models/can.h"

namespace runner {

namespace {

// The four bit timings of the controller layer, for a 100 MHz master clock.
struct RateWord {
    uint32_t rate;
    Value word;
};
constexpr RateWord kRates[] = {{1000000, canHal_Baud1000k},
                               {500000, canHal_Baud500k},
                               {250000, canHal_Baud250k},
                               {125000, canHal_Baud125k}};

constexpr sim::Time Settle = sim::ms(5);  // after the last frame, for its record
const char* kInterface = "can0";

uint64_t microsOf(sim::Time t) { return t / sim::us(1); }
// The bus log's stamps: power-on of the board at (1000000000.000000), so that
// a stamp less this base is the board time, and no stamp is near 0 s, which
// can-utils' log2asc takes as "no start yet".
constexpr uint64_t LogBaseMicros = 1000000000ull * 1000000ull;

const char* tagName(Value tag) {
    switch (tag) {
    case CanTagLevelLow: return "transmit level low";
    case CanTagLevelMiddle: return "transmit level middle";
    case CanTagLevelHigh: return "transmit level high";
    case CanTagRequestAnswer: return "answer";
    case CanTagReceived: return "received";
    case CanTagSingleShotSent: return "single shot sent";
    default: return "unknown";
    }
}

// A record's object as a candump frame: the device takes 29-bit identifiers;
// type 3 marks a remote frame.
sim::CanFrame frameOf(const canHal_Obj& o) {
    sim::CanFrame f;
    f.id = o.id & 0x1FFFFFFF;
    f.extended = true;
    f.remote = o.type == canHal_TypeConsumer;
    f.dlc = o.length;
    for (unsigned i = 0; i < 8; ++i) f.data[i] = o.data[i];
    return f;
}

void printRecord(sim::Time now, const CanRxRecord& r) {
    std::printf("%10.3f ms  record tag %u (%s)", double(now) / 1e9, unsigned(r.tag), tagName(r.tag));
    if (r.tag >= CanTagRequestAnswer) {
        // The frame in candump form, without the time stamp and interface.
        const std::string line = formatCandump(0, kInterface, frameOf(r.obj));
        std::printf(": %s", line.substr(line.find(' ', line.find(' ') + 1) + 1).c_str());
    }
    std::printf("\n");
}

}  // namespace

const char* canUsage() {
    return "  --can FILE        plays the candump log FILE onto the CAN bus at its time stamps after the\n"
           "                    boot and prints every record \"CanDev0\" gives the application\n"
           "  --can-rate BPS    the bus rate: 1000000 (default), 500000, 250000 or 125000\n"
           "  --can-log FILE    writes every frame seen on the CAN bus as a candump log\n";
}

bool parseCanOption(const std::string& arg, const char* value, CanRunOptions* o, std::string* error) {
    if (arg != "--can" && arg != "--can-rate" && arg != "--can-log") return false;
    const std::string v = value ? value : "";
    bool ok = value != nullptr && !v.empty();
    if (ok && arg == "--can") {
        o->playPath = v;
    } else if (ok && arg == "--can-log") {
        o->logPath = v;
    } else if (ok) {
        ok = false;
        for (const RateWord& r : kRates)
            if (v == std::to_string(r.rate)) {
                o->rate = r.rate;
                o->rateGiven = ok = true;
            }
    }
    if (!ok) *error = "bad value for " + arg;
    return true;
}

int runCan(host::System& system, const CanRunOptions& o) {
    const std::vector<CandumpFrame>& frames = o.frames;
    std::unique_ptr<std::ofstream> log;
    if (!o.logPath.empty()) {
        log = std::make_unique<std::ofstream>(o.logPath);
        if (!*log) {
            std::fprintf(stderr, "%s\n", fileError(o.logPath, 0, "cannot write the CAN log").c_str());
            return 2;
        }
    }

    sim::Board& board = system.board();
    sim::CanBus& bus = *board.canBus;
    // The device always configures 1 Mbit/s; the application has no register for
    // the rate, so the runner switches the controller layer to the chosen one.
    bus.setBitRate(o.rate);
    for (const RateWord& r : kRates)
        if (r.rate == o.rate && r.word != canHal_Baud1000k) system.runStartupCode([&] { canHal_SetBaudrate(r.word); });
    const std::string password = system.options().resourcePassword;
    auto dev = system.procureDevice("CanDev0", password);
    if (!dev) {
        std::fprintf(stderr, "CanDev0 cannot be procured\n");
        return 1;
    }
    std::printf("CanDev0: bus at %u bit/s, controller timing %u bit/s, %zu frames to play\n", o.rate,
                board.can->bitRate(), frames.size());
    if (!board.can->inStep())
        std::printf("CanDev0: the controller's bit timing does not match the bus at this master clock: no frame "
                    "will be understood\n");
    if (log)
        bus.onFrame = [&](const sim::CanBus::Record& r) {
            if (r.acknowledged) *log << formatCandump(LogBaseMicros + microsOf(r.end), kInterface, r.frame) << "\n";
        };

    // The application's start-up: catch-all reception on.
    dev->writeRegister(4, 0);
    // Each frame goes out no sooner than its time stamp, counted from the first
    // line's, and after the frame before it.
    sim::CanNode player(bus, "log");
    const sim::Time start = system.now() + sim::ms(1);
    const uint64_t first = frames.empty() ? 0 : frames.front().micros;
    sim::Time last = start;
    for (const CandumpFrame& f : frames) {
        const sim::Time at = start + sim::us(f.micros >= first ? f.micros - first : 0);
        last = std::max(last, at);
        const sim::CanFrame frame = f.frame;
        board.clock.at(last, [&player, frame] { player.send(frame); });
    }

    // Wait for the device as the application does, and read every record after
    // each wake-up until the read answers Failure.
    unsigned records = 0;
    auto drain = [&] {
        CanRxRecord r;
        while (dev->readStatus(1, &r, sizeof r) == Success) {
            printRecord(system.now(), r);
            ++records;
        }
    };
    // Frames nobody acknowledges are sent again and again: give up on them a
    // while after the last time stamp.
    const sim::Time end = last + Settle;
    const sim::Time limit = end + sim::ms(2) * (frames.size() + 1);
    while (!system.halted() && system.now() < limit && (system.now() < end || player.queued() > 0)) {
        const sim::Time until = system.now() < end ? end : limit;
        if (dev->wait(until - system.now())) drain();
    }
    drain();
    bus.onFrame = nullptr;
    std::printf("CanDev0: %llu frames played, %u records read\n", static_cast<unsigned long long>(player.sent()),
                records);
    if (player.queued() > 0)
        std::printf("CanDev0: %zu frames were never acknowledged on the bus\n", player.queued());
    return 0;
}

}  // namespace runner
