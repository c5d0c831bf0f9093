// The data cache between the processor and the SDRAM, and the memories'
// power-on content.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "sim/board.h"
#include "sim/dcache.h"

namespace {

constexpr uint32_t Base = sim::addr::SDRAM;
constexpr uint32_t Line = sim::DataCache::LineBytes;

class DataCacheTest : public ::testing::Test {
protected:
    void SetUp() override { cache().setEnabled(true); }
    sim::DataCache& cache() { return board.dcache; }
    // Memory itself, as a DMA engine or the uncached alias reads it.
    uint8_t memory(uint32_t address) { return uint8_t(*board.bus.peek(address, 1)); }
    uint8_t cpu(uint32_t address) { return *cache().cpuView(address, 1); }
    // The processor writes bytes that differ from one address to the next.
    void cpuWrites(uint32_t address, uint32_t bytes, uint8_t seed) {
        uint8_t* p = cache().cpuView(address, bytes);
        for (uint32_t i = 0; i < bytes; ++i) p[i] = uint8_t(seed + 7 * i);
    }
    void dmaWrites(uint32_t address, uint32_t bytes, uint8_t seed) {
        for (uint32_t i = 0; i < bytes; ++i) board.bus.write8(address + i, uint8_t(seed + 5 * i));
    }
    size_t errors() const { return board.bus.guestErrors().size(); }
    sim::Board board;
};

TEST_F(DataCacheTest, ProcessorWritesReachMemoryOnlyWhenTheirLinesAreCleaned) {
    const uint32_t a = Base + 0x1000;
    std::vector<uint8_t> before(4 * Line);
    for (uint32_t i = 0; i < before.size(); ++i) before[i] = memory(a + i);
    cpuWrites(a, 4 * Line, 0x31);
    for (uint32_t i = 0; i < 4 * Line; ++i) ASSERT_EQ(memory(a + i), before[i]) << "byte " << i << " before the clean";
    EXPECT_TRUE(cache().dirty(a, 4 * Line));
    // One byte of the second line to one byte of the third: both lines, and
    // no other.
    cache().clean(a + Line + Line - 1, 2);
    for (uint32_t i = 0; i < 4 * Line; ++i) {
        const bool cleaned = i >= Line && i < 3 * Line;
        EXPECT_EQ(memory(a + i), cleaned ? uint8_t(0x31 + 7 * i) : before[i]) << "byte " << i;
        EXPECT_EQ(cpu(a + i), uint8_t(0x31 + 7 * i)) << "byte " << i << " as the processor sees it";
    }
    EXPECT_FALSE(cache().dirty(a + Line, 2 * Line));
    EXPECT_TRUE(cache().dirty(a, 1));
    EXPECT_EQ(errors(), 0u);
}

TEST_F(DataCacheTest, DmaWritesReachTheProcessorOnlyWhenTheirLinesAreInvalidated) {
    const uint32_t a = Base + 0x2000;
    std::vector<uint8_t> stale(4 * Line);
    for (uint32_t i = 0; i < stale.size(); ++i) stale[i] = cpu(a + i);  // the processor holds the lines
    dmaWrites(a, 4 * Line, 0x52);
    for (uint32_t i = 0; i < 4 * Line; ++i) ASSERT_EQ(cpu(a + i), stale[i]) << "byte " << i << " before the invalidate";
    cache().invalidate(a + Line, Line + 1);
    for (uint32_t i = 0; i < 4 * Line; ++i) {
        const bool fresh = i >= Line && i < 3 * Line;
        EXPECT_EQ(cpu(a + i), fresh ? uint8_t(0x52 + 5 * i) : stale[i]) << "byte " << i;
    }
    EXPECT_EQ(errors(), 0u);
}

TEST_F(DataCacheTest, AFlushWritesBackWhatTheProcessorWroteAndFetchesWhatDmaWrote) {
    const uint32_t out = Base + 0x3000, in = Base + 0x3000 + 2 * Line;
    (void)cpu(in);
    cpuWrites(out, 2 * Line, 0x11);
    dmaWrites(in, 2 * Line, 0x77);
    cache().cleanInvalidate(out, 4 * Line);
    for (uint32_t i = 0; i < 2 * Line; ++i) {
        EXPECT_EQ(memory(out + i), uint8_t(0x11 + 7 * i)) << "written byte " << i;
        EXPECT_EQ(cpu(in + i), uint8_t(0x77 + 5 * i)) << "received byte " << i;
    }
    EXPECT_FALSE(cache().dirty(out, 4 * Line));
    EXPECT_EQ(errors(), 0u);
}

// Who wrote into two neighbouring lines between two maintenance steps.
struct ConflictCase {
    const char* name;
    uint32_t cpuOffset, dmaOffset;  // from a line's start
    bool conflict;
};
void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.name << " (processor +" << c.cpuOffset << ", DMA +" << c.dmaOffset << ")";
}

class Conflicts : public DataCacheTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(Conflicts, ALineWrittenByTheProcessorAndByDmaIsAGuestError) {
    const ConflictCase& c = GetParam();
    const uint32_t a = Base + 0x4000;
    cpuWrites(a + c.cpuOffset, 1, 0xC3);
    dmaWrites(a + c.dmaOffset, 1, 0x3C);
    cache().cleanInvalidate(a, 2 * Line);
    EXPECT_EQ(errors(), c.conflict ? 1u : 0u);
    EXPECT_EQ(cache().conflicts(), c.conflict ? 1u : 0u);
    // The processor's byte is written back either way.
    EXPECT_EQ(memory(a + c.cpuOffset), 0xC3);
    if (!c.conflict) {
        EXPECT_EQ(cpu(a + c.dmaOffset), 0x3C);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Conflicts,
                         ::testing::Values(ConflictCase{"one byte", 5, 5, true},
                                           ConflictCase{"two bytes of one line", 0, Line - 1, true},
                                           ConflictCase{"neighbouring lines", Line - 1, Line, false},
                                           ConflictCase{"lines apart", 0, Line + 9, false}),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             for (char& ch : s)
                                 if (ch == ' ') ch = '_';
                             return s;
                         });

TEST_F(DataCacheTest, AnOverlayIsTheProcessorsViewOfItsRange) {
    // Host memory the firmware owns (a static buffer) standing for the view.
    static uint8_t buffer[3 * Line + 8];
    for (uint32_t i = 0; i < sizeof buffer; ++i) buffer[i] = uint8_t(0xA0 + i);
    const uint32_t a = Base + 0x5000;
    cache().overlay(a, buffer, sizeof buffer);
    EXPECT_EQ(cache().cpuView(a + 4, 8), buffer + 4);
    EXPECT_EQ(memory(a + 3 * Line + 7), uint8_t(0xA0 + 3 * Line + 7)) << "memory takes the loaded content";
    EXPECT_FALSE(cache().dirty(a, sizeof buffer));
    // The overlay's last line is partial: its bytes after the buffer are the
    // shadow's.
    dmaWrites(a, sizeof buffer, 0x10);
    buffer[1] = 0xEE;  // and the processor writes one byte of the first line
    EXPECT_EQ(buffer[Line], uint8_t(0xA0 + Line));
    cache().cleanInvalidate(a + Line, sizeof buffer - Line);
    for (uint32_t i = Line; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], uint8_t(0x10 + 5 * i)) << "byte " << i;
    EXPECT_EQ(buffer[2], uint8_t(0xA2)) << "the first line was not maintained";
    EXPECT_EQ(errors(), 0u);
    cache().cleanInvalidate(a, 1);
    EXPECT_EQ(errors(), 1u) << "the first line: a processor and a DMA write";
}

TEST_F(DataCacheTest, WhileTheCacheIsOffTheProcessorReachesMemory) {
    cache().setEnabled(false);
    const uint32_t a = Base + 0x6000;
    cache().cpuView(a, 4)[0] = 0x5A;
    EXPECT_EQ(memory(a), 0x5A);
    EXPECT_EQ(cache().cpuView(a, 4), board.bus.storage(a, 4));
}

TEST_F(DataCacheTest, TheTableWalkReadsMemoryNotTheCache) {
    // A section descriptor for 0x00000000 -> 0x20000000 written through the
    // cache: the walk sees it once the line is cleaned.
    const uint32_t ttb = Base + 0x8000;
    board.cp15.ttb = ttb;
    board.cp15.control |= 1u;  // MMU on
    board.bus.write32(ttb, 0);  // memory: a fault entry
    cache().invalidate(ttb, 4);
    cache().cpuWrite(ttb, 0x20000000u | 0x41Eu, 4);
    EXPECT_EQ(board.translate(0x00001234u), std::nullopt);
    cache().clean(ttb, 4);
    EXPECT_EQ(board.translate(0x00001234u), std::optional<uint32_t>(0x20001234u));
}

// ---- power-on content -------------------------------------------------------

sim::BoardOptions seeded(uint64_t seed) {
    sim::BoardOptions o;
    o.powerOnSeed = seed;
    return o;
}

std::vector<uint8_t> bytesAt(sim::Board& b, uint32_t address, uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(*b.bus.peek(address + i, 1));
    return v;
}

TEST(PowerOn, SdramAndSramHoldTheSeedsPatternNotZeros) {
    sim::Board a(seeded(1)), b(seeded(1)), c(seeded(2));
    for (uint32_t address : {sim::addr::SDRAM + 0x123458u, sim::addr::SDRAM + 0x3FFFF00u, sim::addr::SRAM + 0x100u}) {
        const auto first = bytesAt(a, address, 64);
        EXPECT_EQ(first, bytesAt(b, address, 64)) << std::hex << address << ": the same seed";
        EXPECT_NE(first, bytesAt(c, address, 64)) << std::hex << address << ": another seed";
        EXPECT_NE(first, std::vector<uint8_t>(64, 0)) << std::hex << address;
        // No period of a page or of a word: a wrong address reads other bytes.
        EXPECT_NE(first, bytesAt(a, address + 0x1000, 64)) << std::hex << address;
        EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + 8), std::vector<uint8_t>(first.begin() + 8, first.begin() + 16));
    }
    // The alias reads the same memory; a pointer handed out first sees the
    // pattern as well.
    EXPECT_EQ(bytesAt(a, sim::addr::SDRAM_UNCACHED + 0x123458u, 64), bytesAt(a, sim::addr::SDRAM + 0x123458u, 64));
    const uint8_t* p = b.bus.storage(sim::addr::SDRAM + 0x200000u, 16);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 16), bytesAt(a, sim::addr::SDRAM + 0x200000u, 16));
}

}  // namespace
