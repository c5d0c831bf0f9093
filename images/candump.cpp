#include "images/candump.h"

#include "images/runner_input.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace runner {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
}

// "(SECONDS.MICROS)"
bool parseStamp(const std::string& field, uint64_t* micros, std::string* error) {
    const std::string shape = "the time stamp must read (SECONDS.MICROSECONDS) with six decimals";
    if (field.size() < 4 || field.front() != '(' || field.back() != ')') return fail(error, shape);
    const std::string inner = field.substr(1, field.size() - 2);
    const size_t dot = inner.find('.');
    if (dot == std::string::npos) return fail(error, shape);
    const std::string whole = inner.substr(0, dot), fraction = inner.substr(dot + 1);
    if (!allDigits(whole) || whole.size() > 12 || fraction.size() != 6 || !allDigits(fraction))
        return fail(error, shape);
    *micros = std::stoull(whole) * 1000000ull + std::stoull(fraction);
    return true;
}

bool parseFrame(const std::string& field, sim::CanFrame* f, std::string* error) {
    const size_t hash = field.find('#');
    if (hash == std::string::npos) return fail(error, "the frame must read IDENTIFIER#DATA");
    const std::string id = field.substr(0, hash);
    std::string rest = field.substr(hash + 1);
    if (!rest.empty() && rest[0] == '#') return fail(error, "CAN FD frames (##) are not supported");
    if (id.size() != 3 && id.size() != 8)
        return fail(error, "the identifier must have 3 hex digits (standard) or 8 (extended)");
    uint32_t value = 0;
    for (char c : id) {
        const int h = hexValue(c);
        if (h < 0) return fail(error, "the identifier '" + id + "' is not hexadecimal");
        value = value << 4 | uint32_t(h);
    }
    *f = sim::CanFrame{};
    f->extended = id.size() == 8;
    if (f->extended && value > 0x1FFFFFFF)
        return fail(error, "the identifier " + id + " has flag bits set (error frames are not supported)");
    if (!f->extended && value > 0x7FF) return fail(error, "the standard identifier " + id + " is above 7FF");
    f->id = value;
    if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
        // R, R0 to R8, or R8_X: a raw length code of 9 to F, as candump writes it.
        f->remote = true;
        if (rest.size() == 1) return true;
        const int dlc = hexValue(rest[1]);
        if (dlc < 0 || dlc > 8) return fail(error, "a remote frame's length code must be 0 to 8");
        f->dlc = uint8_t(dlc);
        if (rest.size() == 2) return true;
        const int raw = rest.size() == 4 && rest[2] == '_' ? hexValue(rest[3]) : -1;
        if (dlc != 8 || raw < 9) return fail(error, "a remote frame takes a length code after R, and _X (9 to F) after R8");
        f->dlc = uint8_t(raw);
        return true;
    }
    unsigned bytes = 0;
    size_t i = 0;
    while (i < rest.size() && rest[i] != '_') {
        if (rest[i] == '.') {
            ++i;
            continue;
        }
        if (i + 1 >= rest.size() || hexValue(rest[i]) < 0 || hexValue(rest[i + 1]) < 0)
            return fail(error, "the data must be pairs of hex digits");
        if (bytes == 8) return fail(error, "a classic CAN frame carries at most 8 data bytes");
        f->data[bytes++] = uint8_t(hexValue(rest[i]) << 4 | hexValue(rest[i + 1]));
        i += 2;
    }
    f->dlc = uint8_t(bytes);
    if (i < rest.size()) {  // "_X": the length code of an 8-byte frame
        const int dlc = i + 2 == rest.size() ? hexValue(rest[i + 1]) : -1;
        if (bytes != 8 || dlc < 9) return fail(error, "_X gives a length code of 9 to F after 8 data bytes");
        f->dlc = uint8_t(dlc);
    }
    return true;
}

}  // namespace

bool parseCandumpLine(const std::string& line, CandumpFrame* out, std::string* error) {
    std::istringstream in(line);
    std::string stamp, interface, frame, extra;
    in >> stamp >> interface >> frame;
    if (frame.empty()) return fail(error, "a line must read (SECONDS.MICROSECONDS) INTERFACE IDENTIFIER#DATA");
    if (in >> extra) return fail(error, "unexpected '" + extra + "' after the frame");
    if (!parseStamp(stamp, &out->micros, error)) return false;
    out->interface = interface;
    return parseFrame(frame, &out->frame, error);
}

bool parseCandumpLog(const std::string& text, std::vector<CandumpFrame>* frames, unsigned* badLine,
                     std::string* error) {
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // As canplayer reads a log: a line that does not begin with '(' is a
        // comment.
        if (line.empty() || line[0] != '(') continue;
        CandumpFrame f;
        if (!parseCandumpLine(line, &f, error)) {
            *badLine = number;
            return false;
        }
        frames->push_back(f);
    }
    return true;
}

bool loadCandumpLog(const std::string& path, std::vector<CandumpFrame>* frames, std::string* error) {
    auto parse = [frames](const std::string& text, unsigned* line, std::string* what) {
        return parseCandumpLog(text, frames, line, what);
    };
    return loadText(path, "CAN log", parse, error);
}

std::string formatCandump(uint64_t micros, const std::string& interface, const sim::CanFrame& f) {
    char head[64];
    std::snprintf(head, sizeof head, "(%llu.%06llu) %s ", static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000), interface.c_str());
    char id[16];
    std::snprintf(id, sizeof id, f.extended ? "%08X#" : "%03X#", static_cast<unsigned>(f.id));
    std::string out = std::string(head) + id;
    char byte[4];
    if (f.remote) {
        out += 'R';
        if (f.dlc > 0 && f.dlc <= 8) out += char('0' + f.dlc);
        if (f.dlc > 8) {  // the raw length code, after R8 as candump writes it
            out += "8_";
            out += "0123456789ABCDEF"[f.dlc & 0xF];
        }
        return out;
    }
    for (unsigned i = 0; i < f.dataBytes(); ++i) {
        std::snprintf(byte, sizeof byte, "%02X", f.data[i]);
        out += byte;
    }
    if (f.dlc > 8) {
        std::snprintf(byte, sizeof byte, "_%X", f.dlc);
        out += byte;
    }
    return out;
}

}  // namespace runner
