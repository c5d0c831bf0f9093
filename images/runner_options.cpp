#include "images/runner_options.h"

#include <cctype>
#include <functional>
#include <map>

#include "images/runner_input.h"

namespace runner {

namespace {
// "PB12" -> PB12.
bool toPin(const std::string& text, sim::Pin* out) {
    if (text.size() < 3 || text.size() > 4 || text[0] != 'P' || text[1] < 'A' || text[1] > 'E') return false;
    uint32_t bit = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        bit = bit * 10 + uint32_t(text[i] - '0');
    }
    if (bit > 31) return false;
    *out = sim::pin(text[1], bit);
    return true;
}
// The EEPROM's bytes from a file: at most the chip's 2048 (a shorter file is
// padded with 0xFF by the chip, as erased).
bool loadEeprom(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, &bytes)) {
        *error = fileError(path, 0, "cannot read the EEPROM image");
        return false;
    }
    if (bytes.size() > 2048) {
        *error = fileError(path, 0, std::to_string(bytes.size()) + " bytes, more than the 24LC16's 2048");
        return false;
    }
    *out = std::move(bytes);
    return true;
}

// What the AT91SAM9263 allows of its clocks (electrical characteristics): the
// main oscillator 3 to 20 MHz, a PLL's input (main clock / DIV) 1 to 32 MHz
// and its output 80 to 240 MHz, the master clock at most 120 MHz. Computed in
// 64 bits, so that no setting wraps. Empty when the settings hold.
std::string clockError(const sim::BoardOptions& b) {
    constexpr uint64_t MHz = 1000000;
    if (b.crystalHz < 3 * MHz || b.crystalHz > 20 * MHz) return "--crystal: the main oscillator runs at 3 to 20 MHz";
    struct Pll {
        const char* name;
        uint32_t mul, div;
        uint64_t hz = 0;  // 0: off
    } plls[2] = {{"PLLA (--plla-mul, --plla-div)", b.pllaMula, b.pllaDiva}, {"PLLB (--pllb-mul, --pllb-div)", b.pllbMulb, b.pllbDivb}};
    for (Pll& p : plls) {
        if (p.mul == 0 || p.div == 0) continue;  // the PLL is off
        const uint64_t input = b.crystalHz / p.div;
        p.hz = uint64_t(b.crystalHz) * (p.mul + 1) / p.div;
        if (input < 1 * MHz || input > 32 * MHz)
            return std::string(p.name) + ": the PLL's input, the main clock / DIV, must be 1 to 32 MHz";
        if (p.hz < 80 * MHz || p.hz > 240 * MHz)
            return std::string(p.name) + ": the PLL's output, main clock x (MUL + 1) / DIV, must be 80 to 240 MHz";
    }
    const uint64_t sources[4] = {32768, b.crystalHz, plls[0].hz, plls[1].hz};
    const uint64_t processor = sources[b.mckrCss & 3] >> b.mckrPres;
    const uint64_t master = processor / (uint64_t(1) << b.mckrMdiv);
    if (master > 120 * MHz) return "--mck-source, --mck-pres, --mck-div: the master clock may run at 120 MHz at most";
    return "";
}

// An option given without the one it goes with, as a message; empty when
// none.
std::string missingCompanion(const Options& o) {
    const DmxRunOptions& d = o.dmx;
    const CanRunOptions& c = o.can;
    if (d.port && d.firmwarePort) return "--dmx and --fw cannot be combined";
    if (!c.playPath.empty() && d.port) return "--can and --dmx cannot be combined";
    if (!c.playPath.empty() && d.firmwarePort) return "--can and --fw cannot be combined";
    if (c.playPath.empty() && (c.rateGiven || !c.logPath.empty())) return "--can-rate and --can-log go with --can";
    if (!d.port && (d.rdm || d.slotsGiven || d.everyGiven)) return "--uid, --dmx-slots and --dmx-every go with --dmx";
    if (!d.firmwarePort && !d.firmwareOutPath.empty()) return "--fw-out goes with --fw";
    if (!d.port && !d.firmwarePort && !d.vcdPath.empty()) return "--vcd goes with --dmx or --fw";
    return "";
}
}  // namespace

std::string usage(const char* program) {
    return std::string("usage: ") + program +
           " [options]\n"
           "Boots this image on the simulated AT91SAM9263 controller board and prints its console.\n"
           "Exit status: 0 when the kernel image's main has ended its task and the run after it (if any)\n"
           "has ended; 1 when the board halted, a run failed or the board saw a guest error (an access\n"
           "of an address no model owns, printed on stderr); 2 for a command line or a file that\n"
           "cannot be used (FILE:LINE: what is wrong), before the boot, or an output file that cannot\n"
           "be written.\n"
           "\n"
           "  --sdram MB        SDRAM fitted: 32 or 64 (default 64)\n"
           "  --crystal HZ      main oscillator frequency, 3 to 20 MHz (default 16367667)\n"
           "  --plla-mul N      PLLA MULA field as the boot loader left it (default 109)\n"
           "  --plla-div N      PLLA DIVA field (default 9)\n"
           "  --pllb-mul N      PLLB MULB field (default 0: the boot loader leaves PLLB off)\n"
           "  --pllb-div N      PLLB DIVB field (default 0)\n"
           "                    a PLL that is on takes 1 to 32 MHz (crystal / DIV) and gives 80 to 240 MHz\n"
           "  --mck-source N    MCKR CSS: 0 slow clock, 1 main, 2 PLLA, 3 PLLB (needs --pllb-mul and\n"
           "                    --pllb-div) (default 2)\n"
           "  --mck-pres N      MCKR PRES: processor clock = source / 2^N (default 0)\n"
           "  --mck-div N       MCKR MDIV: master clock = processor / 1, 2, 4 for 0, 1, 2 (default 1);\n"
           "                    the master clock runs at 120 MHz at most\n"
           "  --jumper-pb12-pb13   fit the boot jumper between PB12 and PB13\n"
           "  --jumper-pb14-pb18   fit the boot jumper between PB14 and PB18\n"
           "  --hold-low PIN    something on the board holds PIN (e.g. PB12) low; repeatable\n"
           "  --eeprom FILE     the parameter EEPROM (24LC16) holds FILE's bytes (at most 2048;\n"
           "                    the rest reads 0xFF); default: an erased chip\n"
           "  --no-eeprom       a board without the parameter EEPROM\n"
           "  --twi-vcd FILE    write SDA and SCL of the two-wire bus, from power-on, as a VCD\n"
           "  --trace FILE      write every bus access from power-on to the end of the run, one a line:\n"
           "                    TIME_NS R|W SIZE ADDRESS VALUE OWNER (format: README)\n"
           "  --help            this text\n" +
           std::string(dmxUsage()) + canUsage();
}

Options parse(int argc, char** argv) {
    Options o;
    sim::BoardOptions& b = o.system.board;
    std::map<std::string, std::function<bool(uint32_t)>> numeric = {
        {"--sdram", [&](uint32_t v) { return (v == 32 || v == 64) && (b.sdramMB = v, true); }},
        {"--crystal", [&](uint32_t v) { return v > 0 && (b.crystalHz = v, true); }},
        {"--plla-mul", [&](uint32_t v) { return v < 2048 && (b.pllaMula = v, true); }},
        {"--plla-div", [&](uint32_t v) { return v < 256 && (b.pllaDiva = v, true); }},
        {"--pllb-mul", [&](uint32_t v) { return v < 2048 && (b.pllbMulb = v, true); }},
        {"--pllb-div", [&](uint32_t v) { return v < 256 && (b.pllbDivb = v, true); }},
        {"--mck-source", [&](uint32_t v) { return v < 4 && (b.mckrCss = v, true); }},
        {"--mck-pres", [&](uint32_t v) { return v < 7 && (b.mckrPres = v, true); }},
        {"--mck-div", [&](uint32_t v) { return v < 3 && (b.mckrMdiv = v, true); }},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--jumper-pb12-pb13" || arg == "--jumper-pb14-pb18") {
            (arg == "--jumper-pb12-pb13" ? b.jumperPB12PB13 : b.jumperPB14PB18) = true;
            continue;
        }
        if (arg == "--hold-low") {
            sim::Pin p{};
            if (i + 1 >= argc || !toPin(argv[i + 1], &p)) {
                o.error = "bad value for " + arg;
                return o;
            }
            b.heldLow.push_back(p);
            ++i;
            continue;
        }
        if (arg == "--no-eeprom") {
            b.eepromFitted = false;
            continue;
        }
        if (arg == "--eeprom" || arg == "--twi-vcd" || arg == "--trace") {
            if (i + 1 >= argc) {
                o.error = "bad value for " + arg;
                return o;
            }
            const std::string value = argv[++i];
            if (arg == "--twi-vcd")
                o.twiVcd = value;
            else if (arg == "--trace")
                o.tracePath = value;
            else if (!loadEeprom(value, &b.eepromContents, &o.error))
                return o;
            continue;
        }
        if (parseDmxOption(arg, i + 1 < argc ? argv[i + 1] : nullptr, &o.dmx, &o.error)) {
            if (!o.error.empty()) return o;
            ++i;
            continue;
        }
        if (parseCanOption(arg, i + 1 < argc ? argv[i + 1] : nullptr, &o.can, &o.error)) {
            if (!o.error.empty()) return o;
            ++i;
            continue;
        }
        auto it = numeric.find(arg);
        if (it == numeric.end()) {
            o.error = "unknown option " + arg;
            return o;
        }
        uint32_t v = 0;
        if (i + 1 >= argc || !toUnsigned(argv[i + 1], &v) || !it->second(v)) {
            o.error = "bad value for " + arg;
            return o;
        }
        ++i;
    }
    if (b.mckrCss == 3 && (b.pllbMulb == 0 || b.pllbDivb == 0)) {
        o.error = "--mck-source 3 runs the master clock from PLLB, which the boot loader leaves off: "
                  "give --pllb-mul and --pllb-div as well";
        return o;
    }
    if (!(o.error = clockError(b)).empty() || !(o.error = missingCompanion(o)).empty()) return o;
    // The files a run plays, read before the boot as --eeprom's is.
    if (o.dmx.port) loadDmxScript(o.dmx.scriptPath, &o.dmx.steps, &o.error);
    if (o.dmx.firmwarePort && !readFile(o.dmx.firmwarePath, &o.dmx.firmwareImage))
        o.error = fileError(o.dmx.firmwarePath, 0, "cannot read the firmware image");
    if (!o.can.playPath.empty()) loadCandumpLog(o.can.playPath, &o.can.frames, &o.error);
    return o;
}

}  // namespace runner
