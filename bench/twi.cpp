// Two-wire bus figures in virtual time: the rate the software master clocks
// the bus at against the 24LC16's 400 kHz (with the shortest SCL phases
// against the chip's minimums), and the time a commit of a full 256-byte
// parameter image takes against the chip's physical limit: 16 page writes of
// up to 5 ms each plus their bus time at 400 kHz, the mark written last, and
// the old header's erase.
// The wall time is only the simulator's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "bsp/at91sam9263_sw_i2c.h"
#include "platform/host/system.h"
#include "sim/eeprom_24lc16.h"
#include "sim/twi_bus.h"
#include "support/param_image.h"

namespace {

constexpr double ChipMaxHz = 400e3;
constexpr double ChipMinLowNs = 1300, ChipMinHighNs = 600;  // fast mode
constexpr double WriteCycleMs = 5;

struct Board {
    Board() : sys(options()) {
        sys.boot();
        dev = sys.procureDevice("TwiDev0", sys.options().resourcePassword);
    }
    static host::Options options() {
        host::Options o;
        o.board.eepromContents = paramimage::fullImage();
        return o;
    }
    Error request(Value op, uint32_t sub, uint16_t count) {
        TwiRequest r;
        std::memset(&r, 0, sizeof r);
        r.subAddress = sub;
        r.count = count;
        return dev->writeStatus(op, &r, sizeof r);
    }
    host::System sys;
    std::optional<host::Device> dev;
};

// Rising edges of SCL per second over the capture, and the shortest low and
// high phases of SCL between its first and last rise.
struct Clocking {
    double hz = 0, minLowNs = 1e12, minHighNs = 1e12;
};
Clocking clocking(const std::vector<sim::TwiBus::Sample>& c) {
    Clocking k;
    sim::Time firstRise = 0, lastRise = 0, lastChange = 0;
    unsigned rises = 0;
    bool scl = c.empty() || c.front().scl;
    for (const auto& s : c) {
        if (s.scl == scl) continue;
        const double phaseNs = double(s.time - lastChange) / 1000.0;
        if (rises > 0) (s.scl ? k.minLowNs : k.minHighNs) = std::min(s.scl ? k.minLowNs : k.minHighNs, phaseNs);
        if (s.scl) {
            if (rises++ == 0) firstRise = s.time;
            lastRise = s.time;
        }
        scl = s.scl;
        lastChange = s.time;
    }
    if (rises > 1) k.hz = double(rises - 1) * 1e12 / double(lastRise - firstRise);
    return k;
}

void BM_BusRateOfAnEepromRead(benchmark::State& state) {
    Board b;
    sim::TwiBus& bus = *b.sys.board().twiBus;
    Clocking k;
    uint64_t bytes = 0;
    sim::Time elapsed = 0;
    for (auto _ : state) {
        bus.startCapture();
        const sim::Time start = b.sys.now();
        b.request(twidev::EepromRead, 0, 256);
        elapsed += b.sys.now() - start;
        bus.stopCapture();
        bytes += 256;
        k = clocking(bus.capture());
    }
    state.counters["scl_kHz"] = k.hz / 1e3;
    state.counters["chip_max_kHz"] = ChipMaxHz / 1e3;
    state.counters["min_scl_low_ns"] = k.minLowNs;
    state.counters["chip_min_low_ns"] = ChipMinLowNs;
    state.counters["min_scl_high_ns"] = k.minHighNs;
    state.counters["chip_min_high_ns"] = ChipMinHighNs;
    state.counters["read_bytes_per_s"] = double(bytes) * 1e12 / double(elapsed);
}
BENCHMARK(BM_BusRateOfAnEepromRead)->Unit(benchmark::kMillisecond);

void BM_CommitOf256ByteImage(benchmark::State& state) {
    Board b;
    const sim::Eeprom24lc16& chip = *b.sys.board().eeprom;
    sim::Time elapsed = 0;
    uint64_t commits = 0, accesses = 0, cycles = 0;
    for (auto _ : state) {
        b.sys.runFor(sim::ms(6));  // the previous commit's header erase is over
        const sim::Time start = b.sys.now();
        const uint64_t a = b.sys.registerAccesses();
        const unsigned c = chip.writeCycles();
        b.request(twidev::Commit, 0, 0);
        elapsed += b.sys.now() - start;
        accesses += b.sys.registerAccesses() - a;
        cycles += chip.writeCycles() - c;
        ++commits;
    }
    Value status = 0;
    b.dev->readRegister(twidev::RegStatus, &status);
    // The chip's limit: each page a START, control byte, word address, 16
    // data bytes and a STOP at 400 kHz, then its write cycle; the mark (2
    // bytes), written last, and its write cycle; then the old header's erase
    // (6 bytes) and its write cycle, which the commit waits for so that the
    // chip answers reads when it returns.
    const double bitUs = 1e6 / ChipMaxHz;
    const double pageUs = (18 * 9 + 2) * bitUs, markUs = (4 * 9 + 2) * bitUs, eraseUs = (8 * 9 + 2) * bitUs;
    const double limitMs = 16 * (pageUs / 1000 + WriteCycleMs) + markUs / 1000 + WriteCycleMs + eraseUs / 1000 +
                           WriteCycleMs;
    state.counters["commit_ms"] = double(elapsed) / 1e9 / double(commits);
    state.counters["chip_limit_ms"] = limitMs;
    state.counters["of_limit"] = double(elapsed) / 1e9 / double(commits) / limitMs;
    state.counters["write_cycles_per_commit"] = double(cycles) / double(commits);
    state.counters["register_accesses_per_commit"] = double(accesses) / double(commits);
    state.counters["status"] = status;
}
BENCHMARK(BM_CommitOf256ByteImage)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
