#include "support/i2c_decoder.h"

#include <cstdio>

namespace fixture {

std::vector<I2cSegment> decodeI2c(const std::vector<sim::TwiBus::Sample>& capture) {
    std::vector<I2cSegment> out;
    bool open = false;  // a START was seen and no STOP since
    unsigned bits = 0;
    unsigned word = 0;
    for (size_t i = 1; i < capture.size(); ++i) {
        const sim::TwiBus::Sample& prev = capture[i - 1];
        const sim::TwiBus::Sample& s = capture[i];
        if (prev.scl && s.scl && prev.sda != s.sda) {
            bits = 0;
            word = 0;
            if (!s.sda) {
                I2cSegment seg;
                seg.repeated = open;
                out.push_back(seg);
                open = true;
            } else {
                if (open && !out.empty()) out.back().stopped = true;
                open = false;
            }
            continue;
        }
        if (!prev.scl && s.scl && open) {
            word = word << 1 | (s.sda ? 1u : 0u);
            if (++bits == 9) {
                out.back().bytes.push_back(I2cByte{uint8_t(word >> 1), (word & 1) == 0});
                bits = 0;
                word = 0;
            }
        }
    }
    return out;
}

std::string i2cText(const std::vector<I2cSegment>& segments) {
    std::string text;
    for (const I2cSegment& seg : segments) {
        if (!text.empty()) text += ' ';
        text += seg.repeated ? "Sr" : "S";
        for (const I2cByte& b : seg.bytes) {
            char t[8];
            std::snprintf(t, sizeof t, " %02X%c", b.value, b.ack ? '+' : '-');
            text += t;
        }
        if (seg.stopped) text += " P";
    }
    return text;
}

unsigned sclRises(const std::vector<sim::TwiBus::Sample>& capture) {
    unsigned n = 0;
    for (size_t i = 1; i < capture.size(); ++i)
        if (!capture[i - 1].scl && capture[i].scl) ++n;
    return n;
}

}  // namespace fixture
