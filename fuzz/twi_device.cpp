// "TwiDev0" driven by arbitrary requests: any status kind, any request bytes
// and length, any count, register calls (every number, in range, just out,
// huge) and status reads of any kind and length, against a bus with the EEPROM and one generic slave. Each input
// runs on a freshly booted board. Whatever a request holds, the device must
// touch no byte outside "_twibuf0" (the bytes around it are guarded), keep its
// page pointer, answer every status write of a legal length with Success and
// leave a status word of its table (checked with every device's invariants).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bsp/at91sam9263_sw_i2c.h"
#include "fuzz/support/board.h"
#include "sim/eeprom_24lc16.h"
#include "sim/twi_slave.h"

namespace {

using fuzz::check;

constexpr uint32_t Guard = 4096;  // guarded bytes on each side of the page

host::Options options() {
    host::Options o;
    // A small valid image in sector 0.
    o.board.eepromContents = {0x00, 0x01, 0x00, 0x0E, 0xFD, 0x54, 0x00, 0x94, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF};
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board(options(), false, [](sim::Board& b) { b.eeprom->writeCycle = sim::us(20); });
    host::Device dev = board.device("TwiDev0");
    host::Region page = board.region("_twibuf0");
    check(page.size() == twidev::PageSize, "TWI: page size");
    sim::TwiSlave slave(*board.hw().twiBus, 0x48, 2);
    uint8_t* const buffer = twiDevice.buffer;
    uint8_t* before = board.hw().bus.storage(page.first - Guard, Guard);
    uint8_t* after = board.hw().bus.storage(page.first + twidev::PageSize, Guard);
    check(before && after, "TWI: memory around the page");
    board.guard(before, Guard, "the bytes before _twibuf0");
    board.guard(after, Guard, "the bytes after _twibuf0");
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        switch (in.u8() % 5) {
        case 0: {  // operations 1 to 11, or any kind (kind 0 is the kernel's)
            uint8_t request[32];
            const uint8_t fill = in.u8();
            std::memset(request, fill, sizeof request);
            for (size_t i = 0; i < 12; ++i) request[i] = in.u8();
            // Counts up to the page are cut to keep transfers short; beyond it
            // they stay, and must be refused.
            uint16_t count;
            std::memcpy(&count, request + 8, 2);
            if (count <= twidev::PageSize) count %= 300;
            std::memcpy(request + 8, &count, 2);
            const Value kind = in.flag() ? fuzz::statusKind(in, 12) : 1 + in.u8() % 11;
            const Value length = fuzz::statusLength(in);
            const Error e = dev.writeStatus(kind, request, length);
            if (length >= 1 && length <= 32)
                check(e == (kind == 0 ? Failure : Success), "TWI: status write answer");
            else
                check(e != Success, "TWI: a status write of an illegal length answered Success");
            break;
        }
        case 1: {
            Value out = 0xC0FFEE;
            if (dev.readRegister(fuzz::registerNumber(in, 20), &out) != Success)
                check(out == 0xC0FFEE, "TWI: a failed read stored a value");
            break;
        }
        case 2: {
            const Value reg = fuzz::registerNumber(in, 22);
            const Error e = dev.writeRegister(reg, fuzz::word(in));
            check(e == (reg < twidev::FirstRefusedWrite ? Success : Failure), "TWI: register write answer");
            break;
        }
        case 4: {  // the device keeps no status to read: nothing may land past the length
            uint8_t record[32];
            const Value kind = fuzz::statusKind(in, 12), length = fuzz::statusLength(in);
            fuzz::readStatusGuarded(dev, kind, length, record);
            break;
        }
        default:
            board.sys().runFor(sim::us(in.u16() % 5000));
            break;
        }
        check(twiDevice.buffer == buffer, "TWI: the page pointer moved");
        board.sys().runFor(sim::us(30));
        board.checkAll();
    }
    return 0;
}
