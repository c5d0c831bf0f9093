// Any EEPROM contents, then a boot as far as board initialisation (the part
// that reads the EEPROM: the device's start, the store's identification and
// the network parameters) and the parameter store driven through "TwiDev0"'s
// calls: reads, writes, commits and fresh identifications. Input: a flags
// byte (which sectors get a correct checksum for whatever their header
// claims, so good images are reached; whether sector 1024 gets a copy of
// sector 0's bytes, with a higher mark), the length of the operations, the
// operations, then the chip's bytes from address 0 (up to 2048; the rest
// stays erased).
// Each input starts a new board, since the contents decide the start. After
// every operation the RAM image must be one the format allows, nothing may
// reach past the page or a network field, and no access may go astray.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/board.h"
#include "kernel/linkmap.h"
#include "platform/host/application.h"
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
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const size_t opBytes = std::min<size_t>(data[1], size - 2);
    const uint8_t* op = data + 2;
    const uint8_t* const end = op + opBytes;
    std::vector<uint8_t> chip(2048, 0xFF);
    const size_t contents = std::min<size_t>(size - 2 - opBytes, 2048);
    std::memcpy(chip.data(), end, contents);
    if (flags & 4) {
        std::copy_n(chip.begin(), 256, chip.begin() + SectorChip[1]);
        chip[SectorChip[1] + 1] = uint8_t(chip[SectorChip[1] + 1] + (flags >> 4));
    }
    for (int s = 0; s < 2; ++s)
        if (flags & (1 << s)) seal(chip, SectorChip[s]);

    host::Options o;
    o.board.eepromContents = chip;
    host::System sys(o);
    sys.board().eeprom->writeCycle = sim::us(50);  // a fast chip keeps the run short
    sys.resetHooks();
    sys.runtimeInit();
    check(sys.runStartupCode([] { BSP_Initialize(); }));
    check(std::strcmp(NetDevs[0].hostName, "ctrl-5074") == 0);
    check(NetDevs[0].zero[0] == 0 && NetDevs[0].zero[1] == 0 && NetDevs[0].word20 == 0);
    checkImage(false);
    host::Application& app = sys.application();
    IODeviceVector* const dev = &twiDevice.vector;
    uint8_t* const page = sys.board().bus.storage(linkmap::TwiBuffer, twidev::PageSize);
    check(page != nullptr);
    Value value = 0;
    auto status = [&] {
        check(app.readRegister(dev, twidev::RegStatus, &value) == Success);
        return value;
    };

    while (end - op >= 4) {
        const uint8_t kind = op[0];
        const uint16_t id = uint16_t(op[1] << 8 | op[2]) & 0x0FFF;
        const uint8_t length = op[3];
        op += 4;
        std::memset(page, 0xA5, 64);
        TwiRequest r;
        std::memset(&r, 0, sizeof r);
        r.subAddress = id;
        r.count = length;
        switch (kind % 5) {
        case 0: {  // parameter read
            check(app.writeStatus(dev, 3, &r, sizeof r) == Success);
            for (size_t i = 15; i < 64; ++i) check(page[i] == 0xA5);
            break;
        }
        case 1: {  // parameter write, its bytes from the input
            const size_t n = std::min<size_t>(length % 20, size_t(end - op));
            std::memcpy(page, op, n);
            op += n;
            check(app.writeStatus(dev, 6, &r, sizeof r) == Success);
            checkImage(status() == twidev::ParameterWriteDone);
            break;
        }
        case 2:
            check(app.writeStatus(dev, 8, &r, sizeof r) == Success);
            sys.runFor(sim::us(60));
            break;
        case 3:
            check(app.readRegister(dev, twidev::RegIdentify, &value) == Success);
            check(value == 29 || value == 30 || value == 27);
            break;
        case 4:  // a raw EEPROM read
            r.subAddress = uint32_t(id) << 1;
            check(app.writeStatus(dev, 2, &r, sizeof r) == Success);
            for (size_t i = length; i < 64; ++i) check(page[i] == 0xA5);
            break;
        }
        check(known(status()));
        checkImage(false);
    }
    check(!sys.halted());
    check(sys.board().bus.guestErrors().empty());
    return 0;
}
