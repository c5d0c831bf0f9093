#include "images/runner_input.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace runner {

namespace {
template <typename Bytes>
bool readInto(const std::string& path, Bytes* out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    Bytes bytes;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // A directory opens on Linux, and its first read fails.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (ok) *out = std::move(bytes);
    return ok;
}
}  // namespace

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) { return readInto(path, bytes); }
bool readFile(const std::string& path, std::string* text) { return readInto(path, text); }

std::string fileError(const std::string& path, unsigned line, const std::string& what) {
    std::string out = path;
    if (line) {
        out += ':';
        out += std::to_string(line);
    }
    out += ": ";
    out += what;
    return out;
}

bool toUnsigned(const std::string& text, uint32_t* out) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace runner
