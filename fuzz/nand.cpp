// "NfIodev0"'s register interface as the application drives it, in the build
// this target is linked with (fuzz_nand: the full build; fuzz_nand_upgrade:
// the upgrade build without block and geometry checks), with the flash file
// system asking for the chip in between. One board is booted for the whole
// run; each input runs operations of 6 bytes: an operation byte, a register
// selector and a 32-bit value. Whatever the words say, the registers keep
// their bounds, busy returns to 0, nothing outside the page buffer's first
// 2048 bytes is written, and neither the NAND layer nor the chip model is
// driven outside the chip or the page (no guest error).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "kernel/5074-kernel/src/nandflash_iodev.h"
#include "platform/host/flashfs.h"
#include "platform/host/nand.h"
#include "platform/host/system.h"

namespace {

using namespace nandflash;

#if defined(FW_IMAGE_UPGRADE)
constexpr bool UpgradeBuild = true;
#else
constexpr bool UpgradeBuild = false;
#endif

constexpr Value Guards[] = {0, ProgramGuard, EraseGuard, MarkBadGuard, 0x12345678};
constexpr Value Blocks[] = {2, 3, 511, 512, 513, 0, 1, 2047, 2048, 4096, 0xFFFFFFFF, 0x80000000};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Rig {
    host::System sys;
    std::optional<host::Device> dev;
    std::optional<host::Region> buffer;
};

Rig& rig() {
    static Rig* r = [] {
        auto* x = new Rig;
        if (!x->sys.boot().completed) __builtin_trap();
        x->dev = x->sys.procureDevice("NfIodev0", x->sys.options().resourcePassword);
        x->buffer = x->sys.procureRegion("_nandflashbuf", x->sys.options().resourcePassword);
        if (!x->dev || !x->buffer) __builtin_trap();
        x->sys.runFor(sim::ms(1));
        return x;
    }();
    return *r;
}

bool waitIdle(Rig& r) {
    for (int i = 0; i < 30000; ++i) {
        Value busy = 1;
        check(r.dev->readRegister(ReadBusy, &busy) == Success);
        check(busy <= 1);
        if (!busy) return true;
        r.sys.runFor(sim::us(1));
    }
    return false;
}

void checkDevice(Rig& r) {
    const NandFlashDevice& d = nandFlashDevice;
    check(d.page < PagesPerBlock || d.page == 0xFFFFFFFF);
    check(d.column < PageDataBytes || d.column == 2048);  // mark bad leaves 2048
    check(d.length <= PageDataBytes);
    if (!UpgradeBuild) check((d.block >= FirstBlock && d.block <= LastBlock) || d.block == 0xFFFFFFFF);
    check(d.badBlockResult <= 1);
    check(!r.sys.halted());
    check(r.sys.board().bus.guestErrors().empty());
    // Beyond the device's 2048 bytes the region is never written.
    for (Value i = PageDataBytes; i < 2 * PageDataBytes; ++i) check(r.buffer->data[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    for (size_t at = 0; at + 6 <= size; at += 6) {
        const uint8_t op = data[at];
        const uint8_t sel = data[at + 1];
        Value v;
        std::memcpy(&v, data + at + 2, 4);
        switch (op % 8) {
        case 0:  // any register write, also out of the map
            (void)r.dev->writeRegister(sel % 12, v);
            break;
        case 1: {
            Value out = 0;
            const Error e = r.dev->readRegister(sel % 12, &out);
            check(e == Success || e == NoSuchRegister);
            break;
        }
        case 2:  // a block the window may or may not take
            (void)r.dev->writeRegister(RegBlock, Blocks[sel % (sizeof Blocks / sizeof Blocks[0])]);
            break;
        case 3:  // a command behind a guard word
            (void)r.dev->writeRegister(RegGuard, Guards[sel % 5]);
            (void)r.dev->writeRegister(RegCommand, v % 7 == 6 ? v : v % 7);
            break;
        case 4:
            r.sys.runFor(sim::us(v % 3000));
            break;
        case 5:
            host::flashfs::requestMount();
            break;
        case 6:  // page bytes from the application
            r.buffer->data[v % PageDataBytes] = sel;
            break;
        default:
            check(waitIdle(r));
            break;
        }
        checkDevice(r);
    }
    // Leave no command running and no access open for the next input.
    check(waitIdle(r));
    if (r.sys.nand().holder() == &nandFlashDevice.chip) {
        const Value close[] = {2, 0, 0, 0, 0, 1};
        for (Value reg = RegBlock; reg <= RegEndFlag; ++reg) check(r.dev->writeRegister(reg, close[reg]) == Success);
        check(r.dev->writeRegister(RegCommand, CmdReadPage) == Success);
        check(waitIdle(r));
    }
    r.sys.runFor(sim::ms(10));
    check(r.sys.nand().holder() == nullptr);
    checkDevice(r);
    return 0;
}
