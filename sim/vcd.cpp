#include "sim/vcd.h"

#include <fstream>
#include <utility>

namespace sim {

VcdWriter::VcdWriter(const std::string& module, std::vector<Wire> wires) : wires_(std::move(wires)) {
    out_ << "$timescale 1ns $end\n$scope module " << module << " $end\n";
    for (const Wire& w : wires_) out_ << "$var wire 1 " << w.id << ' ' << w.name << " $end\n";
    out_ << "$upscope $end\n$enddefinitions $end\n";
}

void VcdWriter::sample(Time time, const std::string& values) {
    uint64_t ns = time / 1000;
    if (!first_ && ns <= lastNs_) ns = lastNs_ + 1;
    out_ << '#' << ns << '\n';
    for (size_t i = 0; i < wires_.size() && i < values.size(); ++i)
        if (first_ || values[i] != last_[i]) out_ << values[i] << wires_[i].id << '\n';
    last_ = values;
    lastNs_ = ns;
    first_ = false;
}

void VcdWriter::end(Time time) {
    uint64_t ns = time / 1000;
    if (!first_ && ns <= lastNs_) ns = lastNs_ + 1;
    out_ << '#' << ns << '\n';
    lastNs_ = ns;
    first_ = false;
}

bool writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    if (!file) return false;
    file << text;
    return bool(file);
}

}  // namespace sim
