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

// A number as a user writes one: decimal, or hex with 0x; no sign, nothing
// after it, at most 0xFFFFFFFF (whatever the width of the host's long).
bool toUnsigned(const std::string& text, uint32_t* out);

}  // namespace runner
