// Firmware upload figures in virtual time: the throughput of an upload from
// the stream's first start bit to the last full block in the application's
// hands, against the line's limit at the firmware rate (10 bits a byte), and
// the port's cost per 500-byte block (interrupts, USART and PDC accesses in
// the handler). The application takes every block as soon as it is told.
#include <benchmark/benchmark.h>

#include <optional>

#include "dmx/fw_app.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/interrupts.h"
#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace {

constexpr size_t Blocks = 100;
constexpr unsigned BitsPerByte = 10;  // start, 8 data, 1 stop

void BM_UploadThroughput(benchmark::State& state) {
    for (auto _ : state) {
        host::System sys;
        sys.boot();
        sim::DmxLine line(sys.board().clock);
        sim::DmxTransceiver transceiver(sys.board().pins, line, sim::dmxWiringOfUsart(1));
        sim::DmxController controller(sys.board().clock, line);
        auto dev = sys.procureDevice("DmxDev1", sys.options().resourcePassword);
        auto page = sys.procureRegion("_dmxbuf1", sys.options().resourcePassword);
        dev->writeRegister(16, 1);
        dev->writeRegister(3, 3);

        sim::DmxUpload upload;
        upload.image = dmxtest::testImage(Blocks * 500);
        const sim::Time streamStart = controller.sendUpload(upload);
        uint64_t accessesInHandler = 0;
        int observer = sys.board().bus.addObserver([&](const sim::Access& a) {
            if (sys.inInterrupt() && a.address >= 0xFFF90000 && a.address < 0xFFF94000) ++accessesInHandler;
        });
        sys.runUntil(streamStart);
        const auto& vector = sys.interrupts().vector(13);
        const uint64_t interrupts0 = vector.taken, accesses0 = accessesInHandler;
        dmxtest::Taken taken;
        sim::Time lastBlockAt = 0;
        dmxtest::takeBlocks(sys, *dev, *page, controller.idleAt() + sim::ms(2), &taken,
                            [&](size_t) { lastBlockAt = sys.now(); });
        sys.board().bus.removeObserver(observer);

        const double seconds = double(lastBlockAt - streamStart) / 1e12;
        const double lineLimit = double(sim::DmxUpload::FirmwareRate) / BitsPerByte;
        state.counters["throughput_bytes_per_s"] = double(taken.bytes.size()) / seconds;
        state.counters["line_limit_bytes_per_s"] = lineLimit;
        state.counters["of_line_limit"] = double(taken.bytes.size()) / seconds / lineLimit;
        state.counters["blocks"] = double(taken.lengths.size());
        state.counters["interrupts_per_block"] = double(vector.taken - interrupts0) / double(Blocks);
        state.counters["handler_accesses_per_block"] = double(accessesInHandler - accesses0) / double(Blocks);
        if (taken.bytes != upload.image) state.SkipWithError("the image did not arrive whole");
    }
}
BENCHMARK(BM_UploadThroughput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
