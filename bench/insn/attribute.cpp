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
// Counted: the firmware's own instructions, and the instructions of the
// library routines the firmware calls, when the firmware called them (a
// library entry right after the host's fw_ forwarder of that routine,
// cmake/fw-object.sh): the copies (memcpy/memmove/memset), counted apart as
// "copies", and the string compares (strcmp/strncmp) and the run-time
// library's division routines (the ARM926 has no divide instruction),
// counted with the handler's or the unit's own instructions, since the cost
// model charges only the copies by their bytes. Not counted: the forwarders,
// the platform and the simulated board. A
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

// The library routines the firmware calls through a forwarder.
enum class Library { None, Copy, Compare, Division };

Library libraryKind(const std::string& name) {
    if (name.rfind("fw_", 0) == 0) return Library::None;
    for (const char* n : {"memcpy", "memmove", "memset"})
        if (name.find(n) != std::string::npos) return Library::Copy;
    for (const char* n : {"strcmp", "strncmp"})
        if (name.find(n) != std::string::npos) return Library::Compare;
    // libgcc's: __aeabi_uidiv, __aeabi_uldivmod, __udivsi3, __udivmoddi4, ...
    if (name.rfind("__", 0) == 0 && name.find("div") != std::string::npos) return Library::Division;
    return Library::None;
}

const char* libraryLabel(Library k) {
    switch (k) {
    case Library::Copy: return "(library copy)";
    case Library::Compare: return "(library string compare)";
    case Library::Division: return "(library division)";
    case Library::None: break;
    }
    return "?";
}

bool isForwarder(const std::string& name) {
    for (const char* n : {"fw_memcpy", "fw_memmove", "fw_memset", "fw_strcmp", "fw_strncmp"})
        if (name == n) return true;
    return name.rfind("fw___aeabi_", 0) == 0;
}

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
            if (libraryKind(s.name) != Library::None) {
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
    Library countingKind = Library::None;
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
        if (const Range* lib = Image::find(img.copies, pc)) {
            // A routine entered from the firmware's forwarder, or from a
            // routine counted so far (a division calling another), counts
            // as a whole: the kind of the outermost routine decides how.
            if (std::binary_search(img.copyEntries.begin(), img.copyEntries.end(), pc)) {
                const bool was = prevCopy && counting;
                counting = prevForwarder || was;
                if (prevForwarder) countingKind = libraryKind(lib->object);
            }
            prevForwarder = false;
            prevCopy = true;
            if (!counting) continue;
            ++firmwareLines;
            const bool copy = countingKind == Library::Copy;
            if (vector >= 0) ++(copy ? runCopy : runOwn);
            if (unit) {
                ++(copy ? unitCopy : unitOwn);
                unit->functions[libraryLabel(countingKind)]++;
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
    std::printf("\n| unit of work | units | handler instructions | of them copies | interrupts | dispatch | task "
                "| x memcpy 16 | x memcpy 512 |\n|---|---|---|---|---|---|---|---|---|\n");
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
        if (!allRuns) {  // a yardstick, or work of the task side only
            if (u.own == 0)
                std::printf("| %s | %llu | | %.0f | 0 | | | | |\n", name.c_str(), (unsigned long long)u.count,
                            double(u.copy) / n);
            else
                std::printf("| %s | %llu | | | 0 | | %.0f | | |\n", name.c_str(), (unsigned long long)u.count,
                            double(u.own + u.copy) / n);
            continue;
        }
        const double handler = double(own + copy) / n;
        std::printf("| %s | %llu | %.0f | %.0f | %.1f | %.0f | %.0f | %.1f | %.2f |\n", name.c_str(),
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
    std::printf("\nHandler runs by vector (instructions of one run; copies apart)\n\n");
    std::printf("| vector | runs | mean | min | max | copy per run | max with copies |\n|---|---|---|---|---|---|---|\n");
    for (const auto& [v, s] : vectors)
        std::printf("| %d | %llu | %.0f | %llu | %llu | %.0f | %llu |\n", v, (unsigned long long)s.runs,
                    double(s.own) / double(s.runs), (unsigned long long)s.minOwn, (unsigned long long)s.maxOwn,
                    double(s.copy) / double(s.runs), (unsigned long long)s.maxAll);
    std::printf("\nFor platform/host/cost_model.cpp (mean instructions of one run, copies apart):\n");
    for (const auto& [v, s] : vectors)
        std::printf("        {%d, %.0f},\n", v, double(s.own) / double(s.runs));
    {
        // The DMX ports run one handler: the cost model charges both its mean
        // over every run of either port.
        uint64_t own = 0, runs = 0;
        for (int v : {13, 14})
            if (vectors.count(v)) {
                own += vectors[v].own;
                runs += vectors[v].runs;
            }
        if (runs) std::printf("        // 13 and 14 together (one handler): %.0f\n", double(own) / double(runs));
    }
    std::printf("\nFor bench/soak.cpp's longest-path run (the longest run of each vector, copies apart):\n");
    for (const auto& [v, s] : vectors) std::printf("        {%d, %llu},\n", v, (unsigned long long)s.maxOwn);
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
