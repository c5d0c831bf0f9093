#include "images/runner_options.h"

#include <cstdlib>
#include <cstring>
#include <functional>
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
           "  --mck-source N    MCKR CSS: 0 slow clock, 1 main, 2 PLLA, 3 PLLB (default 2)\n"
           "  --mck-pres N      MCKR PRES: processor clock = source / 2^N (default 0)\n"
           "  --mck-div N       MCKR MDIV: master clock = processor / 1, 2, 4 for 0, 1, 2 (default 1)\n"
           "  --help            this text\n";
}

Options parse(int argc, char** argv) {
    Options o;
    sim::BoardOptions& b = o.system.board;
    std::map<std::string, std::function<bool(uint32_t)>> numeric = {
        {"--sdram", [&](uint32_t v) { return (v == 32 || v == 64) && (b.sdramMB = v, true); }},
        {"--crystal", [&](uint32_t v) { return v > 0 && (b.crystalHz = v, true); }},
        {"--plla-mul", [&](uint32_t v) { return v < 2048 && (b.pllaMula = v, true); }},
        {"--plla-div", [&](uint32_t v) { return v < 256 && (b.pllaDiva = v, true); }},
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
    return o;
}

}  // namespace runner
