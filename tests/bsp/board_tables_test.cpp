// The network parameter record as the platform's Ethernet layer reads it.
#include <gtest/gtest.h>

#include <cstring>

#include "bsp/board.h"

namespace {

// The layout is the platform's: read the entries as bytes.
const uint8_t* entryBytes(Value n) { return reinterpret_cast<const uint8_t*>(&NetDevs[n]); }

uint32_t wordAt(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST(NetDevs, FirstEntryHoldsTheCompiledInDefaults) {
    const uint8_t* e = entryBytes(0);
    const uint8_t hardwareAddress[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    EXPECT_EQ(std::memcmp(e, hardwareAddress, 8), 0);
    EXPECT_EQ(wordAt(e + 8), 0x0A000001u);   // 10.0.0.1
    EXPECT_EQ(wordAt(e + 12), 0u);
    EXPECT_EQ(wordAt(e + 16), 0xFFFFFF00u);  // 255.255.255.0
    EXPECT_EQ(wordAt(e + 20), 0u);
    EXPECT_EQ(wordAt(e + 24), 0u);
    const char* host = reinterpret_cast<const char*>(e + 28);
    EXPECT_EQ(std::strlen(host), 9u) << host;
    for (size_t i = 28 + 9; i < sizeof(NetDev); ++i) ASSERT_EQ(e[i], 0) << "byte " << i;
}

TEST(NetDevs, OtherEntriesAreZero) {
    static_assert(sizeof(NetDevs) == 5 * 812);
    for (Value n = 1; n < NetDevCount; ++n)
        for (size_t i = 0; i < sizeof(NetDev); ++i) ASSERT_EQ(entryBytes(n)[i], 0) << "entry " << n << " byte " << i;
}

}  // namespace
