// Any EEPROM contents, then a boot (board initialisation reads the EEPROM:
// the device's start, the store's identification and the network
// parameters) and the parameter store driven through "TwiDev0"'s calls:
// reads, writes, commits and fresh identifications. Input: a flags byte
// (which sectors get a correct checksum for whatever their header claims, so
// good images are reached; whether sector 1024 gets a copy of sector 0's
// bytes, with a higher mark), the length of the operations, the operations,
// then the chip's bytes from address 0 (up to 2048; the rest stays erased).
// Each input boots a new board with its contents. After every operation the
// RAM image must be one the format allows, nothing may reach past the page
// or a network field, a parameter read back is the value written (or
// committed, after a fresh identification), and the whole board is checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/board.h"
#include "fuzz/support/board.h"
#include "sim/eeprom_24lc16.h"

namespace {

using fuzz::check;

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
    check(p != nullptr && p != eepromParameterStore.scratchBuffer, "EEPROM store: image buffers");
    if (!justWritten) return;
    const size_t total = size_t(p[2]) << 8 | p[3];
    check(total >= 8 && total <= params::CommitLimit, "EEPROM store: image total");
    uint8_t copy[params::ImageSize];
    std::memcpy(copy, p, params::ImageSize);
    check(checkChkSum(copy) == 0, "EEPROM store: image checksum");
    size_t at = 6;
    for (;;) {
        check(at + 2 <= total, "EEPROM store: a parameter past the total");
        uint16_t id = 0;
        uint8_t length = 0;
        decodeParam(p + at, &id, &length);
        if (id == params::EndMarkerId) break;
        at += 2 + length;
    }
    check(at + 2 == total, "EEPROM store: the end marker is not last");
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
    // A fast chip keeps the run short.
    fuzz::Board board(o, false, [](sim::Board& b) { b.eeprom->writeCycle = sim::us(50); });
    check(std::strcmp(NetDevs[0].hostName, "ctrl-5074") == 0, "EEPROM store: host name");
    check(NetDevs[0].zero[0] == 0 && NetDevs[0].zero[1] == 0 && NetDevs[0].word20 == 0, "EEPROM store: network fields");
    checkImage(false);
    host::Device dev = board.device("TwiDev0");
    host::Region region = board.region("_twibuf0");
    uint8_t* const page = region.data;
    Value value = 0;
    auto status = [&] {
        check(dev.readRegister(twidev::RegStatus, &value) == Success, "TWI: status register");
        return value;
    };

    // The reference of the parameters this input wrote: their values in the
    // store's RAM image (`current`) and on the chip after the latest commit
    // that answered success (`committed`). A read that succeeds returns the
    // value written; a fresh identification brings back the committed ones.
    // Anything the input made uncertain (a write or commit that failed, the
    // end marker's identifier) is dropped from the reference, not guessed.
    std::map<uint16_t, std::vector<uint8_t>> current, committed;
    bool chipKnown = true;  // `committed` is what the chip's newest sector holds of these ids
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
            check(dev.writeStatus(3, &r, sizeof r) == Success, "TWI: parameter read refused");
            for (size_t i = 15; i < 64; ++i) check(page[i] == 0xA5, "EEPROM store: a parameter read past 15 bytes");
            auto known = current.find(id);
            if (known != current.end() && status() == twidev::ParameterReadDone && length >= known->second.size()) {
                check(dev.readRegister(twidev::RegReadCount, &value) == Success, "TWI: read count register");
                check((value & 0xFF) == known->second.size() &&
                          (known->second.empty() || std::memcmp(page, known->second.data(), known->second.size()) == 0),
                      "EEPROM store: a parameter read back is not the value written");
            }
            break;
        }
        case 1: {  // parameter write, its bytes from the input
            const size_t n = std::min<size_t>(length % 20, size_t(end - op));
            std::memcpy(page, op, n);
            op += n;
            const std::vector<uint8_t> written(page, page + std::min<size_t>(length, 64));
            check(dev.writeStatus(6, &r, sizeof r) == Success, "TWI: parameter write refused");
            // Identifier 0xFFF is the end marker's: its record ends the image
            // early (the next write drops it), so only other writes must leave
            // the image whole.
            const bool done = status() == twidev::ParameterWriteDone;
            checkImage(done && id != params::EndMarkerId);
            if (id == params::EndMarkerId) {
                current.clear();
                chipKnown = false;
            } else if (done) {
                current[id] = written;
            } else {
                current.erase(id);
                chipKnown = false;  // what a failed write left is not known
            }
            break;
        }
        case 2:
            check(dev.writeStatus(8, &r, sizeof r) == Success, "TWI: commit refused");
            board.sys().runFor(sim::us(60));
            if (status() == twidev::CommitStatus) {
                committed = current;
            } else {
                committed.clear();
                chipKnown = false;
            }
            break;
        case 3:
            check(dev.readRegister(twidev::RegIdentify, &value) == Success, "TWI: identify refused");
            check(value == twidev::SectorLoaded || value == twidev::NoSectorImage || value == twidev::Failed,
                  "TWI: identify answer");
            if (value == twidev::SectorLoaded && chipKnown)
                current = committed;
            else
                current.clear();
            break;
        case 4:  // a raw EEPROM read
            r.subAddress = uint32_t(id) << 1;
            check(dev.writeStatus(2, &r, sizeof r) == Success, "TWI: EEPROM read refused");
            for (size_t i = length; i < 64; ++i) check(page[i] == 0xA5, "TWI: an EEPROM read past its count");
            break;
        }
        board.checkAll();
    }
    return 0;
}
