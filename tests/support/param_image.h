// Parameter images built the way the EEPROM format describes them, for tests,
// benchmarks and fuzz targets: header (mark, total length, checksum), records
// of (identifier << 4 | length) and their bytes, end marker FF FF.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace paramimage {

using Record = std::pair<uint16_t, std::vector<uint8_t>>;

// Bytes whose total length (bytes 2-3) and checksum (bytes 4-5) are set for
// what they hold, whatever their records say.
inline std::vector<uint8_t> sealed(std::vector<uint8_t> b) {
    b[2] = uint8_t(b.size() >> 8);
    b[3] = uint8_t(b.size());
    b[4] = b[5] = 0;
    uint32_t sum = 0;
    for (uint8_t v : b) sum += v;
    const uint16_t check = uint16_t(0x10000 - (sum & 0xFFFF));
    b[4] = uint8_t(check >> 8);
    b[5] = uint8_t(check);
    return b;
}

// A well-formed image.
inline std::vector<uint8_t> image(uint16_t mark, const std::vector<Record>& records) {
    std::vector<uint8_t> b = {uint8_t(mark >> 8), uint8_t(mark), 0, 0, 0, 0};
    for (const Record& r : records) {
        const uint16_t h = uint16_t(r.first << 4 | r.second.size());
        b.push_back(uint8_t(h >> 8));
        b.push_back(uint8_t(h));
        b.insert(b.end(), r.second.begin(), r.second.end());
    }
    b.push_back(0xFF);
    b.push_back(0xFF);
    return sealed(b);
}

// 256 bytes, as much as a sector's chip bytes hold: 14 records of 15 bytes
// (identifiers 20 to 33) and one of 8 (identifier 40).
inline std::vector<uint8_t> fullImage(uint16_t mark = 1) {
    std::vector<Record> r;
    for (uint16_t id = 20; id < 34; ++id) r.push_back({id, std::vector<uint8_t>(15, uint8_t(id))});
    r.push_back({40, std::vector<uint8_t>(8, 40)});
    return image(mark, r);
}

}  // namespace paramimage
