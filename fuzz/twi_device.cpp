// "TwiDev0" driven by arbitrary requests: any status kind, any request bytes
// and length, any count, and register calls, against a bus with the EEPROM
// and one generic slave. One board is booted for the whole run. Whatever a
// request holds, the device must touch no byte outside "_twibuf0" (the bytes
// around it are watched), keep its page pointer, answer every status write
// with Success and leave a status word of its table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bsp/at91sam9263_sw_i2c.h"
#include "platform/host/system.h"
#include "sim/eeprom_24lc16.h"
#include "sim/twi_slave.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr Value Statuses[] = {0, 2, 4, 6, 9, 11, 13, 15, 16, 17, 19, 20, 22, 25, 27, 28, 31};
constexpr uint32_t Guard = 4096;  // watched bytes on each side of the page

struct Rig {
    Rig() : sys(options()) {
        sys.board().eeprom->writeCycle = sim::us(20);
        check(sys.boot().completed);
        dev = sys.procureDevice("TwiDev0", sys.options().resourcePassword);
        page = sys.procureRegion("_twibuf0", sys.options().resourcePassword);
        check(dev && page && page->size() == twidev::PageSize);
        slave = std::make_unique<sim::TwiSlave>(*sys.board().twiBus, 0x48, 2);
        buffer = twiDevice.buffer;
        before = sys.board().bus.storage(page->first - Guard, Guard);
        after = sys.board().bus.storage(page->first + twidev::PageSize, Guard);
        check(before && after);
        std::memset(before, 0x5A, Guard);
        std::memset(after, 0x5A, Guard);
    }
    static host::Options options() {
        host::Options o;
        // A small valid image in sector 0.
        o.board.eepromContents = {0x00, 0x01, 0x00, 0x0E, 0xFD, 0x54, 0x00, 0x94, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF};
        return o;
    }
    host::System sys;
    std::optional<host::Device> dev;
    std::optional<host::Region> page;
    std::unique_ptr<sim::TwiSlave> slave;
    uint8_t* buffer = nullptr;
    uint8_t* before = nullptr;
    uint8_t* after = nullptr;
};

Rig& rig() {
    static Rig* r = new Rig;
    return *r;
}

bool guardsIntact(const Rig& r) {
    for (uint32_t i = 0; i < Guard; ++i)
        if (r.before[i] != 0x5A || r.after[i] != 0x5A) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    const size_t guestErrors = r.sys.board().bus.guestErrors().size();
    size_t at = 0;
    while (size - at >= 16) {
        const uint8_t* op = data + at;
        at += 16;
        uint8_t request[32];
        std::memset(request, op[15], sizeof request);
        std::memcpy(request, op + 2, 12);
        // Counts up to the page are cut to keep transfers short; beyond it
        // they stay, and must be refused.
        uint16_t count;
        std::memcpy(&count, request + 8, 2);
        if (count <= twidev::PageSize) count %= 300;
        std::memcpy(request + 8, &count, 2);
        const Value length = 1 + op[1] % 32;
        Value value = 0;
        switch (op[0] % 4) {
        case 0:
        case 1:
        {
            // Operations 1 to 11, or any kind (kind 0 is the kernel's).
            const Value kind = op[0] % 2 ? op[14] : op[14] % 11 + 1;
            check(r.dev->writeStatus(kind, request, length) == (kind == 0 ? Failure : Success));
            break;
        }
        case 2: {
            Value out = 0xC0FFEE;
            const Value reg = op[14] < 32 ? op[14] : uint32_t(op[14]) << 24;
            if (r.dev->readRegister(reg, &out) != Success) check(out == 0xC0FFEE);
            break;
        }
        case 3:
            check(r.dev->writeRegister(op[14] % 24, 0) == (op[14] % 24 < 20 ? Success : Failure));
            break;
        }
        check(r.dev->readRegister(twidev::RegStatus, &value) == Success);
        bool known = false;
        for (Value s : Statuses) known = known || s == value;
        check(known);
        check(twiDevice.buffer == r.buffer);
        check(guardsIntact(r));
        r.sys.runFor(sim::us(30));
    }
    check(!r.sys.halted());
    check(r.sys.board().bus.guestErrors().size() == guestErrors);
    return 0;
}
