// The board's boot settings and "CpuDev". An input starts with the settings a
// boot loader and the board leave (SDRAM size, crystal, PLLA, MCKR, the boot
// jumpers, pins held low from power-on); the board boots with them, and the
// application then drives "CpuDev" (every register number and value, the
// reset and shutdown commands, status kinds and lengths). A boot may end in a
// panic for settings the firmware refuses, and a reset or shutdown command
// halts the board; neither may leave a guest error, a stray write or a
// sanitizer finding, and a boot must never hang.
#include <cstdint>
#include <cstring>

#include "fuzz/support/board.h"
#include "kernel/5074-kernel/src/at91sam9263_cpu.h"

namespace {

using fuzz::check;

// Crystals a board of this kind may carry; any other lies in the main
// oscillator's range, 3 to 20 MHz. (Settings outside what the chip can run
// are not boot settings: a crystal above 134 MHz, say, overflows the
// oscillator's 16-bit frequency count, so the clock the firmware computes is
// not the one the models run at.)
constexpr uint32_t Crystals[] = {16367667, 18432000, 12000000, 16000000, 20000000, 3000000};
constexpr uint32_t CrystalMin = 3000000, CrystalMax = 20000000;
// PLLA's output at most; a multiplier above it is brought down to it.
constexpr uint64_t PllMaxHz = 240000000;

host::Options settingsFrom(fuzz::Input& in) {
    host::Options o;
    const uint8_t flags = in.u8();
    sim::BoardOptions& b = o.board;
    b.sdramMB = flags & 1 ? 32 : 64;
    b.jumperPB12PB13 = flags & 2;
    b.jumperPB14PB18 = flags & 4;
    if (flags & 8) {
        const uint8_t c = in.u8();
        b.crystalHz = c < sizeof Crystals / sizeof Crystals[0] ? Crystals[c] : in.range(CrystalMin, CrystalMax);
        b.pllaMula = in.u16() % 2048;
        b.pllaDiva = in.u8();
        if (b.pllaDiva && uint64_t(b.crystalHz) * (b.pllaMula + 1) / b.pllaDiva > PllMaxHz)
            b.pllaMula = uint32_t(PllMaxHz * b.pllaDiva / b.crystalHz) - 1;
        b.mckrCss = in.u8() % 4;
        b.mckrPres = in.u8() % 7;
        b.mckrMdiv = in.u8() % 3;
    }
    const unsigned held = in.u8() % 4;
    for (unsigned i = 0; i < held; ++i) b.heldLow.push_back({uint8_t(in.u8() % 5), uint8_t(in.u8() % 32)});
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    host::Options options = settingsFrom(in);
    const bool defaultClocks = (data && size && !(data[0] & 8));
    fuzz::Board board(options, true);
    if (!board.booted()) {
        check(board.sys().halted(), "the boot neither completed nor halted");
        check(!defaultClocks || !options.board.heldLow.empty(), "the boot halted with the default clocks");
        board.checkAll(true);
        return 0;
    }
    host::Device dev = board.device("CpuDev");
    bool ended = false;  // a reset or shutdown command was given
    for (int op = 0; op < fuzz::MaxOperations && !in.done() && !board.sys().halted(); ++op) {
        switch (in.u8() % 4) {
        case 0: {
            const Value reg = fuzz::registerNumber(in, 6);
            const Error e = dev.writeRegister(reg, fuzz::word(in));
            check(e == (reg >= 1 && reg <= 5 ? Success : Failure) || board.sys().halted(), "CpuDev: write answer");
            ended = ended || reg == 1 || reg == 3 || reg == 5;
            break;
        }
        case 1: {
            Value v = 0xA5A5A5A5;
            const Value reg = fuzz::registerNumber(in, 3);
            const Error e = dev.readRegister(reg, &v);
            check(e == (reg <= 2 ? Success : Failure), "CpuDev: read answer");
            if (reg == 1 && options.board.heldLow.empty()) {
                const Value jumpers = (options.board.jumperPB12PB13 ? CpuBootPinJumper1 : 0) |
                                      (options.board.jumperPB14PB18 ? CpuBootPinJumper2 : 0);
                check(v == jumpers, "CpuDev: register 1 does not name the jumpers fitted");
            }
            if (reg != 1) check(v == 0xA5A5A5A5, "CpuDev: a read of a register without a value stored one");
            break;
        }
        case 2:
            board.sys().runFor(sim::us(in.u16()));
            break;
        default: {
            uint8_t record[32];
            const Value kind = fuzz::statusKind(in, 2), length = fuzz::statusLength(in);
            fuzz::readStatusGuarded(dev, kind, length, record);
            break;
        }
        }
        board.checkAll(ended);
    }
    board.sys().runFor(sim::ms(1));
    if (ended) check(board.sys().halted(), "a reset or shutdown command left the board running");
    board.checkAll(ended);
    return 0;
}
