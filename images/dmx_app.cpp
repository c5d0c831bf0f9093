#include "images/dmx_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "images/dmx_script.h"
#include "images/runner_input.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"
#include "sim/rdm_controller.h"

namespace runner {

namespace {

constexpr uint32_t StatusBytes = 24;  // mode to errorCode
constexpr sim::Time Settle = sim::ms(3);  // an RDM answer can take 2.3 ms
constexpr uint8_t RdmStartCode = 0xCC;

bool splitPair(const std::string& text, std::string* a, std::string* b) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    *a = text.substr(0, colon);
    *b = text.substr(colon + 1);
    return !a->empty() && !b->empty();
}

double millis(sim::Time t) { return double(t) / 1e9; }

uint32_t pageWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t pageHalf(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// The decoded request the port copied to page offset 0x200.
void printRequest(const uint8_t* page) {
    const uint8_t* h = page + 0x200;
    std::printf(" request cc 0x%02X pid 0x%04X from %04X:%08X to %04X:%08X tn %u sub %u pdl %u", h[0x1A],
                pageHalf(h + 0x1C), pageHalf(h + 0x0C), pageWord(h + 0x10), pageHalf(h + 0x04), pageWord(h + 0x08),
                h[0x14], pageHalf(h + 0x18), h[0x1E]);
}

bool isDiscovery(const uint8_t* page) { return page[0x200 + 0x1A] == sim::rdm::Discovery; }

// What an application does with DISC_MUTE and DISC_UN_MUTE: register 14 set or
// cleared and, for its own UID (event 4), the mute response E1.20 defines
// through command 7 at once; a broadcast (event 6) gets no answer. Any other
// request is left unanswered, so the port sends its own ACK_TIMER. Returns
// what was done, for the event's line; empty when nothing.
std::string answerDiscovery(host::Device& dev, uint8_t* page, uint32_t event) {
    const uint8_t* h = page + 0x200;
    const uint16_t pid = uint16_t(pageHalf(h + 0x1C));
    if (!isDiscovery(page) || (pid != sim::rdm::DiscMute && pid != sim::rdm::DiscUnMute)) return "";
    const bool mute = pid == sim::rdm::DiscMute;
    dev.writeRegister(14, mute ? 1 : 0);
    std::string done = mute ? "; muted (register 14 = 1)" : "; unmuted (register 14 = 0)";
    if (event != 4) return done;
    sim::RdmRequest r;  // the response has the request's layout, the UIDs swapped
    r.destination = {uint16_t(pageHalf(h + 0x0C)), pageWord(h + 0x10)};
    r.source = {uint16_t(pageHalf(h + 0x04)), pageWord(h + 0x08)};
    r.transaction = h[0x14];
    r.portId = sim::rdm::Ack;  // the response type stands in the port ID's place
    r.subDevice = uint16_t(pageHalf(h + 0x18));
    r.commandClass = sim::rdm::DiscoveryResponse;
    r.parameterId = pid;
    r.data = {0x00, 0x00};  // control field: no proxy, no sub-devices, no boot-loader
    const std::vector<uint8_t> bytes = r.encode();
    std::memcpy(page + 0x400, bytes.data(), bytes.size());
    dev.writeRegister(3, 7);
    return done + ", answered with the mute response";
}

}  // namespace

std::string dmxUsage() {
    return std::string("  --dmx PORT:SCRIPT plays the line script SCRIPT into DmxDevPORT (1 or 2) after the boot and\n"
           "                    prints what the application sees (script format: README)\n"
           "  --dmx-slots FIRST:COUNT  the footprint the application sets (default 1:16)\n"
           "  --dmx-every N     slot values on every N-th accepted frame (default 1)\n"
           "  --vcd FILE        writes the DMX line's levels as a VCD file\n"
           "  --uid MANUFACTURER:DEVICE  the port's RDM UID (e.g. 0x4D4C:0x12345678); switches RDM on\n") +
           firmwareUsage();
}

bool parseDmxOption(const std::string& arg, const char* value, DmxRunOptions* o, std::string* error) {
    if (parseFirmwareOption(arg, value, o, error)) return true;
    if (arg != "--dmx" && arg != "--vcd" && arg != "--dmx-slots" && arg != "--dmx-every" && arg != "--uid")
        return false;
    std::string v = value ? value : "", a, b;
    bool ok = value != nullptr;
    std::string why;  // what a bad value lacks, when it helps
    if (ok && arg == "--dmx") {
        uint32_t port = 0;
        ok = splitPair(v, &a, &b) && toUnsigned(a, &port) && (port == 1 || port == 2);
        o->port = port;
        o->scriptPath = b;
    } else if (ok && arg == "--vcd") {
        ok = !v.empty();
        o->vcdPath = v;
    } else if (ok && arg == "--dmx-slots") {
        // Compared so that no sum can wrap: FIRST 1 to 512, the last slot at
        // most 512.
        ok = splitPair(v, &a, &b) && toUnsigned(a, &o->firstSlot) && toUnsigned(b, &o->slotCount) &&
             o->firstSlot >= 1 && o->firstSlot <= 512 && o->slotCount <= 513 - o->firstSlot;
        o->slotsGiven = true;
        why = ": FIRST:COUNT with the slots FIRST to FIRST + COUNT - 1 inside 1 to 512";
    } else if (ok && arg == "--uid") {
        ok = splitPair(v, &a, &b) && toUnsigned(a, &o->uidManufacturer) && toUnsigned(b, &o->uidDevice) &&
             o->uidManufacturer <= 0xFFFF;
        o->rdm = ok;
    } else if (ok) {
        // 0 would have the port deliver no slot values at all.
        ok = toUnsigned(v, &o->every) && o->every >= 1;
        o->everyGiven = true;
        why = ": N from 1";
    }
    if (!ok) *error = "bad value for " + arg + (value ? " " + v : std::string()) + why;
    return true;
}

int runDmx(host::System& system, const DmxRunOptions& o) {
    const std::vector<DmxStep>& steps = o.steps;
    DmxRunPort port(system, o.port, o);
    if (!port.ok()) return 1;
    const std::string& index = port.index;
    auto& dev = port.dev;
    auto& page = port.page;
    sim::DmxController& controller = port.controller;
    port.start(o, o.rdm, false);
    if (o.rdm) {
        dev->writeRegister(12, o.uidManufacturer);
        dev->writeRegister(13, o.uidDevice);
        std::printf("DmxDev%s: RDM on, UID %04X:%08X\n", index.c_str(), o.uidManufacturer, o.uidDevice);
    }
    std::printf("DmxDev%s: slots %u to %u on every %u. accepted frame; %zu script steps\n", index.c_str(), o.firstSlot,
                o.firstSlot + o.slotCount - 1, o.every, steps.size());

    for (const DmxStep& s : steps) {
        if (s.isPause) {
            controller.pause(s.pause);
        } else if (o.rdm && !s.packet.bytes.empty() && s.packet.bytes[0] == RdmStartCode) {
            // An RDM controller lets go of the line after a request, for the answer.
            sim::DmxPacket request = s.packet;
            request.releaseAfter = true;
            controller.send(request);
        } else {
            controller.send(s.packet);
        }
    }
    const sim::Time end = controller.idleAt() + Settle;
    while (system.now() < end && !system.halted()) {
        if (!dev->wait(end - system.now())) continue;
        uint32_t st[StatusBytes / 4] = {};
        dev->readStatus(1, st, StatusBytes);
        const sim::Time woken = system.now();
        const uint32_t event = st[2];
        // The answer goes first, at once: the earliest an application can answer.
        std::string done;
        if (event == 4 || event == 6) done = answerDiscovery(*dev, page->data, event);
        std::printf("[%10.3f ms] event %u mode %u packet %u phase %u errors %u code %u", millis(woken), event, st[0],
                    st[1], st[3], st[4], st[5]);
        if (event == 1) {
            std::printf(" slots:");
            for (uint32_t i = 0; i < o.slotCount; ++i) std::printf(" %02X", page->data[i]);
        }
        // The turnaround of a request for the port ran out: a GET or SET got
        // the port's ACK_TIMER, a discovery command nothing.
        if (event == 5) std::printf(isDiscovery(page->data) ? " turnaround ended unanswered" : " ACK_TIMER sent");
        // A request for the port (4), a broadcast (6).
        if (event == 4 || event == 5 || event == 6) printRequest(page->data);
        std::printf("%s\n", done.c_str());
    }
    uint32_t c[8] = {};
    dev->readStatus(2, c, sizeof c);
    Value errors = 0;
    dev->readRegister(8, &errors);
    std::printf("DmxDev%s: %u frames accepted, %u breaks, frame length %u, %u errors\n",
                index.c_str(), c[2], c[4], c[5], errors);
    if (!port.writeVcd(o)) return 2;
    return system.halted() ? 1 : 0;
}

DmxRunPort::DmxRunPort(host::System& system, unsigned port, const DmxRunOptions& o)
    : index(std::to_string(port)),
      dev(system.procureDevice("DmxDev" + index, system.options().resourcePassword)),
      page(system.procureRegion("_dmxbuf" + index, system.options().resourcePassword)),
      line(system.board().clock),
      transceiver(system.board().pins, line, sim::dmxWiringOfUsart(port)),
      controller(system.board().clock, line) {
    if (!ok()) std::fprintf(stderr, "DmxDev%s or _dmxbuf%s cannot be procured\n", index.c_str(), index.c_str());
    if (!o.vcdPath.empty()) line.startCapture();
}

void DmxRunPort::start(const DmxRunOptions& o, bool rdm, bool firmware) {
    dev->writeRegister(3, 1);
    dev->writeRegister(7, o.every);
    dev->writeRegister(15, rdm ? 1 : 0);
    dev->writeRegister(16, firmware ? 1 : 0);
    dev->writeRegister(3, 1);
    dev->writeRegister(11, o.slotCount);
    dev->writeRegister(10, o.firstSlot + o.slotCount);
    dev->writeRegister(3, 3);
}

bool DmxRunPort::writeVcd(const DmxRunOptions& o) const {
    if (o.vcdPath.empty() || line.writeVcd(o.vcdPath)) return true;
    std::fprintf(stderr, "%s\n", fileError(o.vcdPath, 0, "cannot write the line capture").c_str());
    return false;
}

}  // namespace runner
