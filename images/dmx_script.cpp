#include "images/dmx_script.h"

#include "images/runner_input.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace runner {

namespace {

// The longest time a script may give: far beyond any DMX512 or RDM timing,
// and short enough for a run to end.
constexpr double MaxSeconds = 60;

bool toTime(const std::string& word, sim::Time* out) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    const std::string unit = end ? end : "";
    const double scale = unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : unit == "s" ? 1 : -1;
    // NaN fails every comparison: only a finite value inside the range passes.
    if (end == word.c_str() || scale < 0 || !std::isfinite(v) || !(v >= 0 && v * scale <= MaxSeconds)) return false;
    *out = sim::Time(v * scale * 1e12 + 0.5);
    return true;
}

bool toNumber(const std::string& word, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(word.c_str(), &end, 0);
    if (word.empty() || *end != '\0' || v > max || word[0] == '-') return false;
    *out = v;
    return true;
}

bool addBytes(const std::string& word, std::vector<uint8_t>* bytes) {
    size_t star = word.find('*');
    unsigned long value = 0, count = 1;
    if (!toNumber(word.substr(0, star), 255, &value)) return false;
    if (star != std::string::npos && !toNumber(word.substr(star + 1), 100000, &count)) return false;
    bytes->insert(bytes->end(), count, uint8_t(value));
    return true;
}

// At 250000 bit/s the first stop bit lies 36 to 40 us into a byte.
constexpr sim::Time StopBitLowFrom = sim::us(37), StopBitLowFor = sim::us(2);

// A `name=value` option of a packet line; false when the word is none.
bool addOption(const std::string& word, sim::DmxPacket* packet, bool* ok) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
    unsigned long byte = 0;
    if (name == "gap") {
        *ok = toTime(value, &packet->interSlotGap);
    } else if (name == "stop-low" && toNumber(value, 100000, &byte)) {
        packet->glitches.push_back({size_t(byte), StopBitLowFrom, StopBitLowFor, false});
        *ok = true;
    } else {
        *ok = false;
    }
    return true;
}

}  // namespace

bool parseDmxScript(const std::string& text, std::vector<DmxStep>* steps, unsigned* badLine, std::string* error) {
    std::istringstream in(text);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        auto fail = [&](const std::string& what) {
            *badLine = number;
            *error = what;
            return false;
        };
        DmxStep step;
        std::string word;
        if (command == "pause") {
            step.isPause = true;
            if (!(words >> word) || !toTime(word, &step.pause)) return fail("pause needs a time of 0 to 60 s (e.g. 5ms)");
            if (words >> word) return fail("pause takes one time");
        } else if (command == "packet") {
            std::string brk, mab;
            if (!(words >> brk >> mab) || !toTime(brk, &step.packet.breakLength) ||
                !toTime(mab, &step.packet.markAfterBreak))
                return fail("packet needs its break and mark-after-break lengths, 0 to 60 s each (e.g. 100us 12us)");
            while (words >> word) {
                bool ok = true;
                if (addOption(word, &step.packet, &ok)) {
                    if (!ok || !step.packet.bytes.empty()) return fail("bad option '" + word + "' (before the bytes; a gap of 0 to 60 s)");
                } else if (!addBytes(word, &step.packet.bytes)) {
                    return fail("bad byte '" + word + "'");
                }
            }
        } else {
            return fail("unknown command '" + command + "'");
        }
        steps->push_back(std::move(step));
    }
    return true;
}

bool loadDmxScript(const std::string& path, std::vector<DmxStep>* steps, std::string* error) {
    auto parse = [steps](const std::string& text, unsigned* line, std::string* what) {
        return parseDmxScript(text, steps, line, what);
    };
    return loadText(path, "DMX script", parse, error);
}

}  // namespace runner
