// The DMX512 ports "DmxDev1" and "DmxDev2" driven by line traffic (frames of
// any length and timing, repeated frames that the port takes and delivers,
// faults) and by the application (the runner's start sequence with any
// footprint and divider, every register number and value, every status kind
// and length, waits and notifications), the two ports interleaved. Each input
// runs on a freshly booted board, checked whole after every operation; the
// page's slot area, whenever it changed, holds the footprint's slots (whose
// bounds registers 10 and 11 set) of a frame sent, and nothing past them
// changed; the status records stay the port's words.
#include <cstdint>
#include <cstring>

#include "fuzz/support/board.h"
#include "fuzz/support/dmx.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"

namespace {

using fuzz::check;

void readStatus(fuzz::DmxPortRig& p, fuzz::Input& in) {
    uint8_t record[32];
    const Value kind = fuzz::statusKind(in, 3), length = fuzz::statusLength(in);
    const Error e = fuzz::readStatusGuarded(p.dev, kind, length, record);
    if (e != Success || length < 4) return;
    Value first;
    std::memcpy(&first, record, sizeof first);
    if (kind == 1)
        check(first == DmxModeNotStarted || first == DmxModeResync || first == DmxModeDmx || first == DmxModeRdm ||
                  first == DmxModeTransmit || first == DmxModeFirmware,
              "DMX status kind 1: mode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    fuzz::DmxRig rig(board);
    host::System& sys = board.sys();
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        const uint8_t code = in.u8();
        fuzz::DmxPortRig& p = rig.ports[code >> 7];
        switch (code % 10) {
        case 0:
            p.send(fuzz::packetFrom(in));
            break;
        case 1: {  // the same frame several times, then a break: a frame the port takes
            const sim::DmxPacket packet = fuzz::packetFrom(in);
            const unsigned n = in.range(1, 4);
            for (unsigned i = 0; i < n; ++i) p.send(packet);
            p.dmx().sendBreak();
            break;
        }
        case 2: {
            const Value first = in.u16(), count = in.u16(), divider = in.u8() % 4;
            fuzz::startPort(p.dev, first, count, divider);
            break;
        }
        case 3: {
            const Value reg = fuzz::registerNumber(in, 20);
            Value value = fuzz::word(in);
            if (reg == 3 && (value & 0x100)) value &= 7;  // commands 0 to 7 often
            p.dev.writeRegister(reg, value);
            break;
        }
        case 4: {
            Value v = 0xA5A5A5A5;
            const Value reg = fuzz::registerNumber(in, 20);
            if (p.dev.readRegister(reg, &v) != Success) check(v == 0xA5A5A5A5, "DMX: a failed read stored a value");
            break;
        }
        case 5:
            readStatus(p, in);
            break;
        case 6: {
            const Value kind = fuzz::statusKind(in, 3), length = fuzz::statusLength(in);
            uint8_t buffer[32];
            for (auto& b : buffer) b = in.u8();
            p.dev.writeStatus(kind, buffer, length);
            break;
        }
        case 7:
            p.dmx().pause(sim::us(in.u16()));
            break;
        case 8:
            sys.runFor(sim::us(uint64_t(in.u16()) * 4));
            break;
        default:
            rig.drain(board, sim::us(200));
            break;
        }
        if (p.dev.notificationPending()) p.dev.wait(0);
        board.checkAll();
        rig.checkDelivery();
    }
    rig.drain(board, sim::us(200));
    board.checkAll();
    rig.checkDelivery();
    return 0;
}
