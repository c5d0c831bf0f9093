#include "images/runner_options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace runner {

namespace {
bool toNumber(const std::string& text, uint32_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = uint32_t(v);
    return true;
}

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
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "--eeprom: cannot read " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        *error = "--eeprom: cannot read " + path;
        return false;
    }
    if (bytes.size() > 2048) {
        *error = "--eeprom: " + path + " holds " + std::to_string(bytes.size()) +
                 " bytes, more than the 24LC16's 2048";
        return false;
    }
    *out = std::move(bytes);
    return true;
}
}  // namespace

std::string usage(const char* program) {
    return std::string("usage: ") + program +
           " [options]\n"
           "Boots this image on the simulated AT91SAM9263 controller board and prints its console.\n"
           "Exits 0 when the kernel image's main has ended its task, 1 when the board halted.\n"
           "\n"
           "  --sdram MB        SDRAM fitted: 32 or 64 (default 64)\n"
           "  --crystal HZ      main oscillator frequency (default 16367667)\n"
           "  --plla-mul N      PLLA MULA field as the boot loader left it (default 109)\n"
           "  --plla-div N      PLLA DIVA field (default 9)\n"
           "  --pllb-mul N      PLLB MULB field (default 0: the boot loader leaves PLLB off)\n"
           "  --pllb-div N      PLLB DIVB field (default 0)\n"
           "  --mck-source N    MCKR CSS: 0 slow clock, 1 main, 2 PLLA, 3 PLLB (needs --pllb-mul and\n"
           "                    --pllb-div) (default 2)\n"
           "  --mck-pres N      MCKR PRES: processor clock = source / 2^N (default 0)\n"
           "  --mck-div N       MCKR MDIV: master clock = processor / 1, 2, 4 for 0, 1, 2 (default 1)\n"
           "  --jumper-pb12-pb13   fit the boot jumper between PB12 and PB13\n"
           "  --jumper-pb14-pb18   fit the boot jumper between PB14 and PB18\n"
           "  --hold-low PIN    something on the board holds PIN (e.g. PB12) low; repeatable\n"
           "  --eeprom FILE     the parameter EEPROM (24LC16) holds FILE's bytes (at most 2048;\n"
           "                    the rest reads 0xFF); default: an erased chip\n"
           "  --no-eeprom       a board without the parameter EEPROM\n"
           "  --twi-vcd FILE    write SDA and SCL of the two-wire bus, from power-on, as a VCD\n"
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
        if (arg == "--eeprom" || arg == "--twi-vcd") {
            if (i + 1 >= argc) {
                o.error = "bad value for " + arg;
                return o;
            }
            const std::string value = argv[++i];
            if (arg == "--twi-vcd")
                o.twiVcd = value;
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
        if (i + 1 >= argc || !toNumber(argv[i + 1], &v) || !it->second(v)) {
            o.error = "bad value for " + arg;
            return o;
        }
        ++i;
    }
    if (b.mckrCss == 3 && (b.pllbMulb == 0 || b.pllbDivb == 0))
        o.error = "--mck-source 3 runs the master clock from PLLB, which the boot loader leaves off: "
                  "give --pllb-mul and --pllb-div as well";
    else if (o.can.playPath.empty() && (o.can.rateGiven || !o.can.logPath.empty()))
        o.error = "--can-rate and --can-log go with --can";
    else if (!o.can.playPath.empty() && o.dmx.port)
        o.error = "--can and --dmx cannot be combined";
    return o;
}

}  // namespace runner
