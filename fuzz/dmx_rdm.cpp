// The DMX port's RDM responder driven by arbitrary RDM traffic on the line
// (any length, any bytes, any header, right or wrong checksums, any break and
// pause timing, the controller letting go of the line after each request as
// an RDM controller does) interleaved with the application's register writes
// (UID, mute, RDM switch, commands 3, 5 and 7) and its response in the page.
// One board is booted for the whole run. After each input the port's record
// must make sense, the page must be untouched outside the areas the driver
// and the application write, and no access may have gone astray.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/dmx_rig.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/system.h"
#include "sim/dmx_controller.h"
#include "sim/dmx_line.h"

namespace {

using dmxfuzz::check;
using dmxfuzz::Input;

constexpr uint8_t Sentinel = 0x5A;
// Page bytes that neither the driver (slots, request copy 0x200-0x326) nor
// this application (its response, 0x400-0x501) ever writes.
constexpr size_t QuietFrom = 0x327, QuietTo = 0x400, QuietAfter = 0x502;
constexpr unsigned MaxOperations = 8;

dmxfuzz::Rig& rig() {
    static dmxfuzz::Rig* r = [] {
        auto* created = new dmxfuzz::Rig;
        uint8_t* page = created->page->data;
        std::memset(page + QuietFrom, Sentinel, QuietTo - QuietFrom);
        std::memset(page + QuietAfter, Sentinel, created->page->size() - QuietAfter);
        for (auto [reg, v] : {std::pair<Value, Value>{15, 1}, {3, 3}, {12, 0x4D4C}, {13, 0x12345678}})
            created->dev->writeRegister(reg, v);
        return created;
    }();
    return *r;
}

// An RDM packet: mostly well formed so that it reaches the decoding, with the
// destination, header, data and checksum under the input's control.
sim::DmxPacket requestFrom(Input& in, const DmxPort& port) {
    sim::DmxPacket p;
    p.breakLength = sim::us(88 + in.byte());
    p.markAfterBreak = sim::us(8 + in.byte() % 32);
    p.releaseAfter = true;
    const uint8_t flags = in.byte();
    const size_t dataLength = in.byte() % 40;
    std::vector<uint8_t>& b = p.bytes;
    b = {0xCC, 0x01, uint8_t(24 + dataLength)};
    const uint32_t device = (flags & 3) == 0 ? port.uidDevice : (flags & 3) == 1 ? 0xFFFFFFFF : in.word();
    const uint16_t manufacturer = (flags & 4) ? port.uidManufacturer : uint16_t(in.word());
    b.push_back(uint8_t(manufacturer >> 8));
    b.push_back(uint8_t(manufacturer));
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(device >> s));
    for (int i = 0; i < 6 + 5; ++i) b.push_back(in.byte());  // source UID, transaction, port, count, sub-device
    b.push_back(flags & 8 ? 0x10 : in.byte());              // command class
    b.push_back(0);
    b.push_back(flags & 16 ? 0x01 : in.byte());  // parameter ID: DISC_UNIQUE_BRANCH often
    b.push_back(uint8_t(dataLength));
    for (size_t i = 0; i < dataLength; ++i) b.push_back(in.byte());
    if (flags & 32) b[2] = in.byte();  // any message length
    uint16_t sum = 0;
    for (size_t i = 0; i < b.size() && i < b[2]; ++i) sum = uint16_t(sum + b[i]);
    b.push_back(uint8_t(sum >> 8));
    b.push_back(uint8_t(sum));
    if (flags & 64) b.resize(in.byte() % (b.size() + 1));  // cut short
    if (flags & 128) b[b.size() > 1 ? b.size() - 1 : 0] ^= 1;
    return p;
}

sim::DmxPacket rawFrom(Input& in) {
    sim::DmxPacket p;
    p.breakLength = sim::us(in.byte() * 2);
    p.markAfterBreak = sim::us(in.byte() / 4);
    p.releaseAfter = in.byte() & 1;
    size_t length = (size_t(in.byte()) << 8 | in.byte()) % 270;
    p.bytes.resize(length);
    if (length) p.bytes[0] = 0xCC;
    for (size_t i = 1; i < length; ++i) p.bytes[i] = in.byte();
    if (in.byte() & 1) p.interSlotGap = sim::us(in.byte() % 16);
    return p;
}

void checkPort(dmxfuzz::Rig& r) {
    const DmxPort& port = dmxPorts[2];
    check(port.phase <= DmxPhaseSendingData);
    check(port.mode == DmxModeNotStarted || port.mode == DmxModeResync || port.mode == DmxModeDmx ||
          port.mode == DmxModeRdm || port.mode == DmxModeTransmit);
    check(port.txLength <= 257);
    check(port.endTxSeen <= 1 && port.ackTimerSent <= 1);
    check(port.rxBuffer != port.lastRxBuffer);
    for (size_t i = QuietFrom; i < QuietTo; ++i) check(r.page->data[i] == Sentinel);
    for (size_t i = QuietAfter; i < r.page->size(); ++i) check(r.page->data[i] == Sentinel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dmxfuzz::Rig& r = rig();
    Input in{data, size};
    for (unsigned op = 0; op < MaxOperations && !in.done(); ++op) {
        switch (in.byte() % 7) {
        case 0:
        case 1:
            r.controller->send(requestFrom(in, dmxPorts[2]));
            break;
        case 2:
            r.controller->send(rawFrom(in));
            break;
        case 3: {
            static const Value regs[] = {3, 12, 13, 14, 15, 3, 7, 10, 11};
            const Value reg = regs[in.byte() % 9];
            Value value = in.word();
            if (reg == 3) value = (value & 1) ? 7 : value % 9;  // command 7 often
            r.dev->writeRegister(reg, value);
            break;
        }
        case 4: {
            // The application's response: any length byte, any bytes.
            uint8_t* response = r.page->data + 0x400;
            const size_t n = in.byte();
            for (size_t i = 0; i < n && 0x400 + i < QuietAfter; ++i) response[i] = in.byte();
            response[2] = in.byte();
            break;
        }
        case 5:
            r.sys.runFor(sim::us(uint64_t(in.byte()) * 8));
            break;
        default: {
            uint8_t buffer[32];
            Value v = 0;
            r.dev->readStatus(1 + in.byte() % 2, buffer, 1 + in.byte() % 32);
            r.dev->readRegister(in.byte() % 20, &v);
            break;
        }
        }
        if (r.dev->notificationPending()) r.dev->wait(0);
    }
    r.sys.runUntil(r.controller->idleAt() + sim::ms(3));
    check(!r.sys.halted());
    check(r.sys.board().bus.guestErrors().empty());
    checkPort(r);
    return 0;
}
