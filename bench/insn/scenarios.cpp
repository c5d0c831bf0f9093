// Units of work for the instruction-count bench (bench/insn/run.sh). The
// program boots the main image on the simulated board and runs a few units of
// each kind; every unit and every interrupt handler run is bracketed by a call
// of insn_mark(), and the label of each call is printed at the end, in order.
// Run under qemu-arm with the execution log filtered to the firmware's code,
// the marks split the firmware's instructions into units and handler runs.
#include <cstdio>
#include <string>
#include <vector>

#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/interrupt.h"
#include "kernel/5074-kernel/src/at91sam9263_can.h"
#include "kernel/5074-kernel/src/at91sam9263_gpio.h"
#include "kernel/5074-kernel/src/canHal.h"
#include "kernel/5074-kernel/src/nandflash_iodev_interface.h"
#include "platform/host/interrupts.h"
#include "platform/host/system.h"
#include "bench/rig.h"
#include "sim/models/pins.h"

extern "C" {
// What the firmware's memcpy calls reach on the host (cmake/fw-object.sh).
void* fw_memcpy(void* to, const void* from, size_t n);

// The mark: its first instruction in the log is the next label.
__attribute__((noinline, used)) void insn_mark() { asm volatile("" ::: "memory"); }
}

namespace {

std::vector<std::string> labels;

void mark(std::string label) {
    labels.push_back(std::move(label));
    insn_mark();
}

// Every installed handler runs inside a pair of marks.
struct Wrapped {
    ExceptionHandler handler;
    void* argument;
    Value vector;
};
Wrapped wrapped[host::InterruptFramework::NumVects];

Value markedHandler(void* frame, void* argument) {
    auto* w = static_cast<Wrapped*>(argument);
    mark("irq " + std::to_string(w->vector));
    Value r = w->handler(frame, w->argument);
    mark("irq end");
    return r;
}

void wrapHandlers(host::System& sys) {
    for (Value v = 0; v < host::InterruptFramework::NumVects; ++v) {
        const auto& info = sys.interrupts().vector(v);
        if (!info.handler || info.handler == markedHandler) continue;
        wrapped[v] = Wrapped{info.handler, info.argument, v};
        const std::string name = info.name;
        SetExceptionHandler(v, markedHandler, &wrapped[v], name.c_str());
    }
}

// One unit of work: the marks bracket `work`.
template <class Work>
void unit(const std::string& name, Work work) {
    mark("unit " + name);
    work();
    mark("unit end");
}

constexpr int Repeats = 2;

void copies() {
    static uint8_t from[520], to[512];
    for (unsigned n : {16u, 512u})
        for (int i = 0; i < Repeats; ++i) unit("memcpy " + std::to_string(n), [&] { fw_memcpy(to, from + 1, n); });
}

// One frame period each: from just after one break has been served to just
// after the next, so a unit holds the frame's header and body stages and its
// judgement and delivery at the next break.
void dmxFrames(host::System& sys, rig::DmxPort& port, Value footprint) {
    port.receive(footprint);
    std::vector<sim::Time> breaks;
    for (uint32_t k = 0; k < 4 + Repeats; ++k) breaks.push_back(port.dmx().send(rig::fastestFrame(k)));
    port.dmx().sendBreak(sim::us(92), sim::us(12));
    const sim::Time served = sim::us(150);
    sys.runUntil(breaks[3] + served);  // the length is established
    while (port.dev->wait(0)) {
    }
    for (int i = 0; i < Repeats; ++i) {
        unit("dmx frame footprint " + std::to_string(footprint), [&] {
            sys.runUntil(breaks[size_t(4 + i)] + served);
        });
        while (port.dev->wait(0)) {
        }
    }
    sys.runUntil(port.dmx().idleAt() + sim::ms(1));
}

void rdmRequests(host::System& sys, rig::DmxPort& port) {
    port.receive(16);
    port.respondAs(rig::Responder);
    sys.runFor(sim::ms(1));
    auto settle = [&] {
        while (port.dev->wait(0)) {
        }
    };
    for (int i = 0; i < Repeats; ++i) {
        unit("rdm DISC_UNIQUE_BRANCH answered", [&] {
            sim::Time end = port.rdm.send(rig::branch());
            sys.runUntil(end + sim::ms(3));
        });
        settle();
        unit("rdm GET, ACK_TIMER", [&] {
            sim::Time end = port.rdm.send(rig::get());
            sys.runUntil(end + sim::ms(4));
        });
        settle();
        unit("rdm GET, application answer", [&] {
            sim::Time end = port.rdm.send(rig::get());
            port.dev->wait(sim::ms(3));
            rig::writeAnswer(*port.page, rig::get());
            port.dev->writeRegister(3, 7);
            sys.runUntil(end + sim::ms(4));
        });
        settle();
        unit("rdm broadcast SET", [&] {
            sim::Time end = port.rdm.send(rig::broadcastSet());
            sys.runUntil(end + sim::ms(3));
        });
        settle();
    }
}

void canFrames(host::System& sys) {
    auto dev = sys.procureDevice("CanDev0", sys.options().resourcePassword);
    sim::CanNode module(*sys.board().canBus, "module");
    dev->writeRegister(4, 0);
    sys.runFor(sim::ms(1));
    CanRxRecord r;
    for (int i = 0; i < Repeats; ++i) {
        unit("can frame received", [&] {
            module.send(rig::fullCanFrame(0x100000 + uint32_t(i)));
            sys.runFor(sim::us(300));
            while (dev->readStatus(1, &r, sizeof r) == Success) {
            }
        });
    }
    canHal_Obj o{};
    o.id = 0x1ABCDEF;
    o.length = 8;
    for (int i = 0; i < Repeats; ++i) {
        unit("can frame sent", [&] {
            dev->writeStatus(1, &o, sizeof o);
            dev->writeRegister(1, 0);
            sys.runFor(sim::us(300));
        });
    }
}

void pinEvents(host::System& sys) {
    auto dev = sys.procureDevice("GpioDev0", sys.options().resourcePassword);
    const sim::Pin pa20 = sim::pin('A', 20);
    sys.board().pins.drive(pa20, true);
    dev->writeRegister(1, gpio::pinWord(0, 20, gpio::InterruptAnyChange));
    wrapHandlers(sys);  // the pin's handler is installed now
    sys.runFor(sim::ms(1));
    Value v = 0;
    while (dev->readRegister(2, &v) == Success) {
    }
    for (int i = 0; i < Repeats; ++i) {
        unit("pin event", [&] {
            sys.board().pins.drive(pa20, i % 2 != 0);
            sys.runFor(sim::us(100));
            dev->readRegister(2, &v);
        });
    }
}

// One page program and one page read of NfIodev0 (its task does the work; the
// chip's layer is the platform's). Busy is read outside the units.
void nandOperations(host::System& sys) {
    using namespace nandflash;
    auto dev = sys.procureDevice("NfIodev0", sys.options().resourcePassword);
    if (!dev) return;
    sys.runFor(sim::ms(1));
    auto idle = [&] {
        Value busy = 1;
        for (int i = 0; i < 100 && (dev->readRegister(ReadBusy, &busy) != Success || busy); ++i) sys.runFor(sim::ms(1));
        if (busy) std::fprintf(stderr, "NfIodev0 stayed busy\n");
    };
    for (int i = 0; i < Repeats; ++i) {
        const Value address[] = {10, Value(i), 0, PageDataBytes, 1, 1};
        for (Value r = RegBlock; r <= RegEndFlag; ++r) dev->writeRegister(r, address[r]);
        unit("nand program page (2048 bytes)", [&] {
            dev->writeRegister(RegGuard, ProgramGuard);
            dev->writeRegister(RegCommand, CmdProgramPage);
            sys.runFor(sim::ms(2));
        });
        idle();
        unit("nand read page (2048 bytes)", [&] {
            dev->writeRegister(RegCommand, CmdReadPage);
            sys.runFor(sim::ms(1));
        });
        idle();
    }
}

// TwiDev0: a raw EEPROM read and a page write of 16 bytes. The caller's
// kernel call clocks the bus itself; its delays are the platform's.
void twiOperations(host::System& sys) {
    auto dev = sys.procureDevice("TwiDev0", sys.options().resourcePassword);
    if (!dev) return;
    TwiRequest r{};
    r.count = 16;
    for (int i = 0; i < Repeats; ++i) {
        r.subAddress = 0;
        unit("twi EEPROM read (16 bytes)", [&] { dev->writeStatus(twidev::EepromRead, &r, sizeof r); });
        r.subAddress = 1024 + 16 * uint32_t(i);
        unit("twi EEPROM page write (16 bytes)", [&] { dev->writeStatus(twidev::EepromWrite, &r, sizeof r); });
        sys.runFor(sim::ms(6));  // the chip's write cycle
    }
}

}  // namespace

int main() {
    host::System sys;
    if (!sys.boot().completed) {
        std::fprintf(stderr, "the image did not boot\n");
        return 1;
    }
    wrapHandlers(sys);
    copies();
    // As in the soak: DmxDev1 (USART1, vector 13) answers RDM, DmxDev2
    // (USART2, vector 14) takes the DMX512 frames, so a vector means the same
    // work in both benches.
    rig::DmxPort rdm(sys, 1), dmx(sys, 2);
    wrapHandlers(sys);
    dmxFrames(sys, dmx, 16);
    dmxFrames(sys, dmx, 512);
    rdmRequests(sys, rdm);
    canFrames(sys);
    pinEvents(sys);
    nandOperations(sys);
    twiOperations(sys);
    for (const std::string& l : labels) std::printf("%s\n", l.c_str());
    return 0;
}
