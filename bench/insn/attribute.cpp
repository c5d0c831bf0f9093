// Attributes the instructions of a qemu execution log (-singlestep -d
// exec,nochain: one line per executed instruction) to the firmware's
// functions, and splits them into the units of work and handler runs that
// the scenario program marked.
//
//   insn_attribute ranges MAP SYMBOLS           the -dfilter ranges to log
//   insn_attribute report MAP SYMBOLS LOG LABELS
//
// MAP is the scenario program's linker map: the input sections of the
// firmware's objects are the firmware's code. SYMBOLS is `nm -n -S -C
// --defined-only` of the program. LABELS is the program's output: one label
// per call of insn_mark(), in order.
//
// Counted: the firmware's own instructions, and the instructions of the C
// library's memcpy/memmove/memset when the firmware called them (a library
// entry right after the host's fw_memcpy/fw_memmove/fw_memset forwarder).
// Not counted: the forwarders, the platform and the simulated board. A
// register access is the firmware's call of hw::read32/hw::write32, so it
// counts as the instructions that load the address and value and the call
// instruction itself, which stands for the target's load or store.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Range {
    uint32_t first, end;  // [first, end)
    std::string object;
};

struct Symbol {
    uint32_t address, size;
    std::string name;
};

bool firmwareObject(const std::string& path) {
    return path.find("/fw_common.dir/") != std::string::npos || path.find("/fw_late_") != std::string::npos ||
           path.find("/fw_early_") != std::string::npos;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    if (b.size() > 6 && b.compare(b.size() - 6, 6, ".cpp.o") == 0) b.resize(b.size() - 2);
    return b;
}

// The firmware's code sections from the linker map.
std::vector<Range> readMap(const std::string& file) {
    std::ifstream in(file);
    std::vector<Range> out;
    std::string line, pending;
    bool inMap = false;
    while (std::getline(in, line)) {
        if (!inMap) {
            inMap = line.rfind("Linker script and memory map", 0) == 0;
            continue;
        }
        std::istringstream s(line);
        std::string first;
        s >> first;
        if (line.size() > 1 && line[0] == ' ' && line[1] == '.') {
            // " .text.name 0xADDR 0xSIZE object", or the name alone when long.
            pending = first.rfind(".text", 0) == 0 ? first : "";
            std::string addr, size, object;
            if (!(s >> addr >> size)) continue;
            std::getline(s >> std::ws, object);
            if (!pending.empty() && firmwareObject(object)) {
                uint32_t a = uint32_t(std::stoul(addr, nullptr, 16)), n = uint32_t(std::stoul(size, nullptr, 16));
                if (a && n) out.push_back({a, a + n, baseName(object)});
            }
            pending.clear();
        } else if (!pending.empty() && first.rfind("0x", 0) == 0) {
            std::string size, object;
            s >> size;
            std::getline(s >> std::ws, object);
            if (firmwareObject(object)) {
                uint32_t a = uint32_t(std::stoul(first, nullptr, 16)), n = uint32_t(std::stoul(size, nullptr, 16));
                if (a && n) out.push_back({a, a + n, baseName(object)});
            }
            pending.clear();
        } else {
            pending.clear();
        }
    }
    std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    return out;
}

// Code symbols, sorted by address.
std::vector<Symbol> readSymbols(const std::string& file) {
    std::ifstream in(file);
    std::vector<Symbol> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string addr, second, third;
        if (!(s >> addr >> second)) continue;
        uint32_t size = 0;
        std::string type = second;
        if (second.size() > 1) {  // "ADDR SIZE TYPE NAME"
            size = uint32_t(std::stoul(second, nullptr, 16));
            s >> type;
        }
        if (type != "t" && type != "T" && type != "W" && type != "w" && type != "i") continue;
        std::string name;
        std::getline(s >> std::ws, name);
        if (name.empty() || name[0] == '$') continue;
        out.push_back({uint32_t(std::stoul(addr, nullptr, 16)), size, name});
    }
    std::sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    return out;
}

bool isCopyRoutine(const std::string& name) {
    if (name.rfind("fw_", 0) == 0) return false;
    for (const char* n : {"memcpy", "memmove", "memset"})
        if (name.find(n) != std::string::npos) return true;
    return false;
}

bool isForwarder(const std::string& name) { return name == "fw_memcpy" || name == "fw_memmove" || name == "fw_memset"; }

struct Image {
    std::vector<Range> firmware;
    std::vector<Symbol> symbols;
    std::vector<Range> copies, forwarders;
    uint32_t mark = 0;
    std::vector<uint32_t> copyEntries;

    Image(const std::string& map, const std::string& syms) : firmware(readMap(map)), symbols(readSymbols(syms)) {
        for (const Symbol& s : symbols) {
            if (s.name == "insn_mark") mark = s.address;
            if (!s.size) continue;
            if (isCopyRoutine(s.name)) {
                copies.push_back({s.address, s.address + s.size, s.name});
                copyEntries.push_back(s.address);
            }
            if (isForwarder(s.name)) forwarders.push_back({s.address, s.address + s.size, s.name});
        }
        std::sort(copyEntries.begin(), copyEntries.end());
    }
    static const Range* find(const std::vector<Range>& rs, uint32_t pc) {
        auto it = std::upper_bound(rs.begin(), rs.end(), pc, [](uint32_t v, const Range& r) { return v < r.first; });
        if (it == rs.begin()) return nullptr;
        --it;
        return pc < it->end ? &*it : nullptr;
    }
    const Symbol* function(uint32_t pc) const {
        auto it = std::upper_bound(symbols.begin(), symbols.end(), pc,
                                   [](uint32_t v, const Symbol& s) { return v < s.address; });
        if (it == symbols.begin()) return nullptr;
        return &*--it;
    }
};

// Merged ranges as qemu's -dfilter takes them.
void printRanges(const Image& img) {
    std::vector<std::pair<uint32_t, uint32_t>> all;
    for (const auto* rs : {&img.firmware, &img.copies, &img.forwarders})
        for (const Range& r : *rs) all.push_back({r.first, r.end});
    if (img.mark) all.push_back({img.mark, img.mark + 4});
    std::sort(all.begin(), all.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (auto r : all) {
        if (!merged.empty() && r.first <= merged.back().second + 64)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    for (size_t i = 0; i < merged.size(); ++i)
        std::printf("%s0x%x..0x%x", i ? "," : "", merged[i].first, merged[i].second - 1);
    std::printf("\n");
}

constexpr int TickVector = 6;
const std::string DispatchSource = "qn_at91sam926x_interrupt.cpp";

struct Stats {
    uint64_t runs = 0, own = 0, copy = 0, maxOwn = 0, minOwn = UINT64_MAX, maxAll = 0;
    void add(uint64_t o, uint64_t c) {
        ++runs;
        own += o;
        copy += c;
        maxOwn = std::max(maxOwn, o);
        minOwn = std::min(minOwn, o);
        maxAll = std::max(maxAll, o + c);
    }
};

struct UnitKind {
    uint64_t count = 0, own = 0, copy = 0;
    std::map<int, Stats> vectors;                // handler runs inside the unit
    std::map<std::string, uint64_t> outside;     // by source file: not inside a handler
    std::map<std::string, uint64_t> functions;   // every firmware instruction
};

int report(const Image& img, const std::string& logFile, const std::string& labelFile) {
    std::vector<std::string> labels;
    {
        std::ifstream in(labelFile);
        std::string l;
        while (std::getline(in, l)) labels.push_back(l);
    }
    std::ifstream log(logFile);
    std::map<std::string, UnitKind> units;
    std::vector<std::string> unitOrder;
    std::map<int, Stats> vectors;  // every handler run, in units or not
    std::string unitName;
    UnitKind* unit = nullptr;
    uint64_t unitOwn = 0, unitCopy = 0;
    int vector = -1;
    uint64_t runOwn = 0, runCopy = 0;
    size_t next = 0;
    bool prevForwarder = false, prevCopy = false, counting = false;
    uint64_t lines = 0, firmwareLines = 0;
    std::string line;
    while (std::getline(log, line)) {
        // "Trace 0: 0xHOST [CSBASE/PC/FLAGS/CFLAGS] symbol"
        size_t open = line.find('[');
        size_t slash = line.find('/', open);
        if (line.rfind("Trace", 0) != 0 || open == std::string::npos || slash == std::string::npos) continue;
        ++lines;
        uint32_t pc = uint32_t(std::stoul(line.substr(slash + 1, 8), nullptr, 16));
        if (pc == img.mark) {
            if (next >= labels.size()) {
                std::fprintf(stderr, "more marks in the log than labels\n");
                return 1;
            }
            const std::string& l = labels[next++];
            if (l.rfind("unit end", 0) == 0) {
                if (unit) {
                    ++unit->count;
                    unit->own += unitOwn;
                    unit->copy += unitCopy;
                }
                unit = nullptr;
            } else if (l.rfind("unit ", 0) == 0) {
                unitName = l.substr(5);
                if (!units.count(unitName)) unitOrder.push_back(unitName);
                unit = &units[unitName];
                unitOwn = unitCopy = 0;
            } else if (l == "irq end") {
                if (vector >= 0) {
                    vectors[vector].add(runOwn, runCopy);
                    if (unit) unit->vectors[vector].add(runOwn, runCopy);
                }
                vector = -1;
            } else if (l.rfind("irq ", 0) == 0) {
                vector = std::atoi(l.c_str() + 4);
                runOwn = runCopy = 0;
            }
            prevForwarder = prevCopy = counting = false;
            continue;
        }
        if (Image::find(img.forwarders, pc)) {
            prevForwarder = true;
            prevCopy = false;
            continue;
        }
        if (Image::find(img.copies, pc)) {
            if (std::binary_search(img.copyEntries.begin(), img.copyEntries.end(), pc))
                counting = prevForwarder || (prevCopy && counting);
            prevForwarder = false;
            prevCopy = true;
            if (!counting) continue;
            ++firmwareLines;
            if (vector >= 0) ++runCopy;
            if (unit) {
                ++unitCopy;
                unit->functions["(library copy)"]++;
            }
            continue;
        }
        const Range* fw = Image::find(img.firmware, pc);
        prevForwarder = prevCopy = counting = false;
        if (!fw) continue;  // between two ranges: not the firmware's
        ++firmwareLines;
        if (vector >= 0) ++runOwn;
        if (unit) {
            ++unitOwn;
            const Symbol* f = img.function(pc);
            unit->functions[f ? f->name : "?"]++;
            if (vector < 0) unit->outside[fw->object]++;
        }
    }
    if (next != labels.size()) std::fprintf(stderr, "note: %zu labels without a mark in the log\n", labels.size() - next);

    std::printf("Firmware instructions on the ARM926 (qemu-arm -cpu arm926, one instruction per block)\n");
    std::printf("%llu logged instructions, %llu of them the firmware's\n\n", (unsigned long long)lines,
                (unsigned long long)firmwareLines);
    // The yardsticks: the library's memcpy of a footprint, measured alike.
    auto copyOf = [&](const char* name) {
        auto it = units.find(name);
        return it != units.end() && it->second.count ? double(it->second.copy) / double(it->second.count) : 0.0;
    };
    const double copy16 = copyOf("memcpy 16"), copy512 = copyOf("memcpy 512");
    std::printf("Per unit of work: the unit's handler runs (the kernel tick's, vector %d, apart), their copies,\n"
                "the controllers' dispatch per interrupt (the board's interrupt-controller routines), the task\n"
                "side (the application's kernel calls into the drivers), and the handlers as multiples of the\n"
                "memcpy yardsticks (16 bytes: %.0f, 512 bytes: %.0f instructions)\n",
                TickVector, copy16, copy512);
    std::printf("%-34s %5s %8s %8s %6s %9s %6s %7s %7s\n", "unit of work", "units", "handler", "copies", "irqs",
                "dispatch", "task", "x cp16", "x cp512");
    for (const std::string& name : unitOrder) {
        const UnitKind& u = units[name];
        if (!u.count) continue;
        const double n = double(u.count);
        uint64_t own = 0, copy = 0, runs = 0, allRuns = 0;
        for (const auto& [v, st] : u.vectors) {
            allRuns += st.runs;
            if (v == TickVector) continue;
            own += st.own;
            copy += st.copy;
            runs += st.runs;
        }
        uint64_t dispatch = 0, task = 0;
        for (const auto& [file, k] : u.outside) (file == DispatchSource ? dispatch : task) += k;
        if (!allRuns) {  // a yardstick
            std::printf("%-34s %5llu %8s %8.0f\n", name.c_str(), (unsigned long long)u.count, "-", double(u.copy) / n);
            continue;
        }
        const double handler = double(own + copy) / n;
        std::printf("%-34s %5llu %8.0f %8.0f %6.1f %9.0f %6.0f %7.1f %7.2f\n", name.c_str(),
                    (unsigned long long)u.count, handler, double(copy) / n, double(runs) / n,
                    double(dispatch) / double(allRuns), double(task) / n, copy16 ? handler / copy16 : 0,
                    copy512 ? handler / copy512 : 0);
    }
    std::printf("\nPer unit, the instructions outside handler runs, by source file (task side and dispatch)\n");
    for (const std::string& name : unitOrder) {
        const UnitKind& u = units[name];
        if (!u.count || u.outside.empty()) continue;
        std::printf("  %s:", name.c_str());
        for (const auto& [file, n] : u.outside) std::printf(" %s %.0f;", file.c_str(), double(n) / double(u.count));
        std::printf("\n");
    }
    std::printf("\nPer unit, the firmware functions that ran (instructions per unit, largest first)\n");
    for (const std::string& name : unitOrder) {
        const UnitKind& u = units[name];
        if (!u.count) continue;
        std::vector<std::pair<uint64_t, std::string>> fs;
        for (const auto& [f, n] : u.functions) fs.push_back({n, f});
        std::sort(fs.rbegin(), fs.rend());
        std::printf("  %s\n", name.c_str());
        for (size_t i = 0; i < fs.size() && i < 8; ++i)
            std::printf("    %8.0f  %s\n", double(fs[i].first) / double(u.count), fs[i].second.c_str());
    }
    std::printf("\nHandler runs by vector (instructions of one run; copies apart)\n");
    std::printf("%6s %6s %8s %8s %8s %10s %12s\n", "vector", "runs", "mean", "min", "max", "copy/run", "max w/ copy");
    for (const auto& [v, s] : vectors)
        std::printf("%6d %6llu %8.0f %8llu %8llu %10.0f %12llu\n", v, (unsigned long long)s.runs,
                    double(s.own) / double(s.runs), (unsigned long long)s.minOwn, (unsigned long long)s.maxOwn,
                    double(s.copy) / double(s.runs), (unsigned long long)s.maxAll);
    std::printf("\nFor platform/host/cost_model.cpp (mean instructions of one run, copies apart):\n");
    for (const auto& [v, s] : vectors)
        std::printf("        {%d, %.0f},\n", v, double(s.own) / double(s.runs));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "ranges") {
        Image img(argv[2], argv[3]);
        if (img.firmware.empty() || !img.mark) {
            std::fprintf(stderr, "no firmware code or no insn_mark in the map and symbols\n");
            return 1;
        }
        printRanges(img);
        return 0;
    }
    if (argc == 6 && std::string(argv[1]) == "report") {
        Image img(argv[2], argv[3]);
        return report(img, argv[4], argv[5]);
    }
    std::fprintf(stderr, "usage: %s ranges MAP SYMBOLS | report MAP SYMBOLS LOG LABELS\n", argv[0]);
    return 2;
}
