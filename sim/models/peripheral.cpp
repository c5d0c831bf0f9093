#include "sim/models/peripheral.h"

#include <cstdio>
#include <limits>

namespace sim {

namespace {

struct U128 {
    uint64_t hi, lo;
};

U128 mul64(uint64_t a, uint64_t b) {
    uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return U128{p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
}

// Quotient and remainder of a 128-bit value by c; false when the quotient does
// not fit 64 bits.
bool div128(U128 n, uint64_t c, uint64_t& q, uint64_t& r) {
    if (n.hi == 0) {
        q = n.lo / c;
        r = n.lo % c;
        return true;
    }
    if (n.hi >= c) return false;
    r = n.hi;
    q = 0;
    for (int i = 63; i >= 0; --i) {
        bool carry = (r >> 63) != 0;
        r = (r << 1) | ((n.lo >> i) & 1u);
        if (carry || r >= c) {
            r -= c;
            q |= uint64_t(1) << i;
        }
    }
    return true;
}

constexpr uint64_t kPsPerSecond = 1000000000000ull;

}  // namespace

uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t q, r;
    if (!div128(mul64(a, b), c, q, r)) return std::numeric_limits<uint64_t>::max();
    return q;
}

uint64_t mulDivCeil(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t q, r;
    if (!div128(mul64(a, b), c, q, r)) return std::numeric_limits<uint64_t>::max();
    if (r != 0) {
        if (q == std::numeric_limits<uint64_t>::max()) return q;
        ++q;
    }
    return q;
}

Time cyclesToTime(uint64_t cycles, uint64_t hz) {
    if (hz == 0) return std::numeric_limits<Time>::max();
    return mulDivCeil(cycles, kPsPerSecond, hz);
}

uint64_t cyclesIn(Time t, uint64_t hz) { return mulDiv(t, hz, kPsPerSecond); }

uint32_t Peripheral::read(uint32_t offset, unsigned size) {
    uint32_t value = readRegister(offset & ~3u);
    if (size >= 4) return value;
    value >>= 8 * (offset & 3u);
    return size == 2 ? (value & 0xFFFFu) : (value & 0xFFu);
}

void Peripheral::write(uint32_t offset, uint32_t value, unsigned size) {
    if (offset & 3u) {
        guestError(offset, value, true, "write not at a register's address");
        return;
    }
    if (size < 4) value &= size == 2 ? 0xFFFFu : 0xFFu;
    writeRegister(offset, value);
}

void Peripheral::guestError(uint32_t offset, uint32_t value, bool write, const std::string& what) {
    char where[32];
    std::snprintf(where, sizeof where, "+0x%03X", static_cast<unsigned>(offset));
    bus_.guestError(base_ + offset, value, write, name_ + where + ": " + what);
}

uint32_t Peripheral::unknownRead(uint32_t offset) {
    guestError(offset, 0, false, "read of an unknown register");
    return 0;
}

void Peripheral::unknownWrite(uint32_t offset, uint32_t value) {
    guestError(offset, value, true, "write of an unknown register");
}

void Peripheral::readOnlyWrite(uint32_t offset, uint32_t value, const char* reg) {
    guestError(offset, value, true, std::string("write of read-only ") + reg);
}

}  // namespace sim
