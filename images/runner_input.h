// What the runner reads from its command line and its files, and how it says
// what is wrong with them: FILE:LINE: what is wrong (FILE: what is wrong for a
// file as a whole).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace runner {

// A file's bytes; false when it cannot be read (missing, a directory, a read
// error).
bool readFile(const std::string& path, std::vector<uint8_t>* bytes);
bool readFile(const std::string& path, std::string* text);

// "FILE:LINE: what" (line 0: "FILE: what").
std::string fileError(const std::string& path, unsigned line, const std::string& what);

// Reads a text file and hands it to parse(text, &line, &what), which returns
// false with the bad line (from 1) and what is wrong with it. False with
// *error set, "FILE: cannot read the KIND" or "FILE:LINE: what", on a mistake.
template <typename Parse>
bool loadText(const std::string& path, const char* kind, Parse parse, std::string* error) {
    std::string text;
    if (!readFile(path, &text)) {
        *error = fileError(path, 0, std::string("cannot read the ") + kind);
        return false;
    }
    unsigned line = 0;
    std::string what;
    if (parse(text, &line, &what)) return true;
    *error = fileError(path, line, what);
    return false;
}

// A number as a user writes one: decimal, or hex with 0x; no sign, nothing
// after it, at most 0xFFFFFFFF (whatever the width of the host's long).
bool toUnsigned(const std::string& text, uint32_t* out);

}  // namespace runner
