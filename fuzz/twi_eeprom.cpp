// Any EEPROM contents, then a boot and the parameter store driven through
// "TwiDev0": reads, writes, commits and fresh identifications. The first
// input byte says which sectors get a correct checksum for whatever their
// header claims (so good images are reached), the next 2048 are the chip's
// bytes (a shorter input leaves the rest erased), the rest are operations.
// Each input boots a new board, since the contents decide the boot. After
// every operation the RAM image must be one the format allows, nothing may
// reach past the page or a network field, and no access may go astray.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/board.h"
#include "platform/host/system.h"
#include "sim/eeprom_24lc16.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr size_t SectorChip[2] = {0, 512};

void seal(std::vector<uint8_t>& chip, size_t at) {
    const size_t total = size_t(chip[at + 2]) << 8 | chip[at + 3];
    if (total > 256) return;  // beyond one sector's chip bytes
    uint32_t sum = 0;
    for (size_t i = 0; i < total; ++i)
        if (i != 4 && i != 5) sum += chip[at + i];
    const uint16_t c = uint16_t(0x10000 - (sum & 0xFFFF));
    chip[at + 4] = uint8_t(c >> 8);
    chip[at + 5] = uint8_t(c);
}

// A RAM image the store may hold: after a write, well formed and within a
// sector; in any case a total it never walks beyond.
void checkImage(bool justWritten) {
    const uint8_t* p = eepromParameterStore.currentBuffer;
    check(p != nullptr && p != eepromParameterStore.scratchBuffer);
    if (!justWritten) return;
    const size_t total = size_t(p[2]) << 8 | p[3];
    check(total >= 8 && total <= params::CommitLimit);
    uint8_t copy[params::ImageSize];
    std::memcpy(copy, p, params::ImageSize);
    check(checkChkSum(copy) == 0);
    size_t at = 6;
    for (;;) {
        check(at + 2 <= total);
        uint16_t id = 0;
        uint8_t length = 0;
        decodeParam(p + at, &id, &length);
        if (id == params::EndMarkerId) break;
        at += 2 + length;
    }
    check(at + 2 == total);
}

constexpr Value Statuses[] = {0, 2, 4, 6, 9, 11, 13, 15, 16, 17, 19, 20, 22, 25, 27, 28, 31};

bool known(Value status) {
    for (Value s : Statuses)
        if (s == status) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> chip(2048, 0xFF);
    const size_t contents = std::min<size_t>(size - 1, 2048);
    std::memcpy(chip.data(), data + 1, contents);
    for (int s = 0; s < 2; ++s)
        if (flags & (1 << s)) seal(chip, SectorChip[s]);

    host::Options o;
    o.board.eepromContents = chip;
    host::System sys(o);
    sys.board().eeprom->writeCycle = sim::us(50);  // a fast chip keeps the run short
    check(sys.boot().completed);
    check(std::strcmp(NetDevs[0].hostName, "ctrl-5074") == 0);
    check(NetDevs[0].zero[0] == 0 && NetDevs[0].zero[1] == 0 && NetDevs[0].word20 == 0);
    std::optional<host::Device> dev = sys.procureDevice("TwiDev0", sys.options().resourcePassword);
    std::optional<host::Region> page = sys.procureRegion("_twibuf0", sys.options().resourcePassword);
    check(dev && page);
    checkImage(false);

    const uint8_t* op = data + 1 + contents;
    const uint8_t* end = data + size;
    while (end - op >= 4) {
        const uint8_t kind = op[0];
        const uint16_t id = uint16_t(op[1] << 8 | op[2]) & 0x0FFF;
        const uint8_t length = op[3];
        op += 4;
        std::memset(page->data, 0xA5, 64);
        TwiRequest r;
        std::memset(&r, 0, sizeof r);
        r.subAddress = id;
        r.count = length;
        Value value = 0;
        switch (kind % 5) {
        case 0: {  // parameter read
            check(dev->writeStatus(3, &r, sizeof r) == Success);
            for (size_t i = 15; i < 64; ++i) check(page->data[i] == 0xA5);
            break;
        }
        case 1: {  // parameter write, its bytes from the input
            const size_t n = std::min<size_t>(length % 20, size_t(end - op));
            std::memcpy(page->data, op, n);
            op += n;
            check(dev->writeStatus(6, &r, sizeof r) == Success);
            check(dev->readRegister(twidev::RegStatus, &value) == Success);
            checkImage(value == twidev::ParameterWriteDone);
            break;
        }
        case 2:
            check(dev->writeStatus(8, &r, sizeof r) == Success);
            sys.runFor(sim::us(60));
            break;
        case 3:
            check(dev->readRegister(twidev::RegIdentify, &value) == Success);
            check(value == 29 || value == 30 || value == 27);
            break;
        case 4:  // a raw EEPROM read
            r.subAddress = uint32_t(id) << 1;
            check(dev->writeStatus(2, &r, sizeof r) == Success);
            for (size_t i = length; i < 64; ++i) check(page->data[i] == 0xA5);
            break;
        }
        check(dev->readRegister(twidev::RegStatus, &value) == Success);
        check(known(value));
        checkImage(false);
    }
    check(!sys.halted());
    check(sys.board().bus.guestErrors().empty());
    return 0;
}
