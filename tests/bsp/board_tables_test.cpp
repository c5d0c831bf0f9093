// The network parameter record as the platform's Ethernet layer reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bsp/board.h"

namespace {

// The layout is the platform's: read the entries as bytes.
const uint8_t* entryBytes(Value n) { return reinterpret_cast<const uint8_t*>(&NetDevs[n]); }

// Copies the four bytes out because a byte pointer carries no promise of word alignment or type;
// the result is in the host's byte order.
uint32_t wordAt(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Checks entry 0 at fixed byte offsets: eight address bytes at 0, five words from 8 to 24, then
// text from 28 to the end of the record.
TEST(NetDevs, FirstEntryHoldsTheCompiledInDefaults) {
    const uint8_t* e = entryBytes(0);
    const uint8_t hardwareAddress[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    EXPECT_EQ(std::memcmp(e, hardwareAddress, 8), 0);
    // The first octet sits in the top byte of the number: 10 << 24 | 1 gives 0x0A000001.
    EXPECT_EQ(wordAt(e + 8), 0x0A000001u);   // 10.0.0.1
    EXPECT_EQ(wordAt(e + 12), 0u);
    EXPECT_EQ(wordAt(e + 16), 0xFFFFFF00u);  // 255.255.255.0
    EXPECT_EQ(wordAt(e + 20), 0u);
    EXPECT_EQ(wordAt(e + 24), 0u);
    const char* host = reinterpret_cast<const char*>(e + 28);
    // Compares the length alone; the text is printed if it differs. With nine characters from byte
    // 28, the terminator is byte 37, where the zero check below begins.
    EXPECT_EQ(std::strlen(host), 9u) << host;
    for (size_t i = 28 + 9; i < sizeof(NetDev); ++i) ASSERT_EQ(e[i], 0) << "byte " << i;
}

TEST(NetDevs, OtherEntriesAreZero) {
    // The platform steps through the table by record size, so a field added or resized must stop
    // the build: five records of 812 bytes make 4060.
    static_assert(sizeof(NetDevs) == 5 * 812);
    for (Value n = 1; n < NetDevCount; ++n)
        for (size_t i = 0; i < sizeof(NetDev); ++i) ASSERT_EQ(entryBytes(n)[i], 0) << "entry " << n << " byte " << i;
}

// The board's constant answers to the kernel: memory data, kernel-range
// clearing, the whole-chip flash range, and the physical-memory routines the
// board does not offer.
struct Answer {
    // A table flattened for comparison: its count first where it has one, then the fields of each
    // entry in order.
    std::vector<uint32_t> words;
    std::string text;
    bool operator==(const Answer& o) const { return words == o.words && text == o.text; }
};
// Must stay in the namespace of Answer, where googletest finds it by argument-dependent lookup. It
// switches back to decimal after each word so that later numbers in the message are not printed in
// hex.
void PrintTo(const Answer& a, std::ostream* os) {
    for (uint32_t w : a.words) *os << "0x" << std::hex << w << std::dec << " ";
    *os << '"' << a.text << '"';
}

struct ConstantCase {
    const char* name;
    // Called in the test body, so the board is not asked while the case list is being built.
    std::function<Answer()> actual;
    Answer expected;
};
void PrintTo(const ConstantCase& c, std::ostream* os) { *os << c.name; }

class BoardConstant : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(BoardConstant, IsWhatTheKernelExpects) { EXPECT_EQ(GetParam().actual(), GetParam().expected); }

Answer memoryProperties() {
    // The inner braces make a vector holding the count as its one element, not a vector of that
    // many zeros.
    Answer a{{BSP_NumberOfBoardMemoryProperties}, ""};
    for (Value i = 0; i < BSP_NumberOfBoardMemoryProperties; ++i) {
        const BoardMemoryProperty& p = BSP_BoardMemoryProperties[i];
        a.words.insert(a.words.end(), {p.kind, p.first, p.last, p.aliasOffset, p.zero});
    }
    return a;
}

// Six words an entry, the zero fields included, so two ranges after the count give 1 + 2 * 6 = 13
// expected words.
Answer physicalRanges() {
    Answer a{{BSP_PhysicalMemoryRangesLength}, ""};
    for (Value i = 0; i < BSP_PhysicalMemoryRangesLength; ++i) {
        const PhysicalMemoryRange& r = BSP_PhysicalMemoryRanges[i];
        a.words.insert(a.words.end(), {r.attributes, r.zero0, r.first, r.last, r.zero1, r.zero2});
    }
    return a;
}

Answer flashRanges() {
    Value count = 0;
    const FlashDeviceRange* r = BSP_GetFlashDeviceRanges(&count);
    Answer a{{count}, ""};
    for (Value i = 0; i < count; ++i) {
        a.words.insert(a.words.end(), {r[i].word0, r[i].firstBlock, r[i].lastBlock, r[i].kind, r[i].instance});
        // Appending a null pointer to a std::string is undefined, so a missing name becomes a text
        // that fails the comparison.
        a.text += r[i].boardInterfaceName ? r[i].boardInterfaceName : "(null)";
    }
    return a;
}

Answer physicalAccess() {
    Address first = 0x20000000;
    Value length = 4096;
    // A braced list is evaluated from left to right, so first and length are read after the fill
    // has had their addresses. Their expected values, 0x20000000 and 4096, show that it left both
    // alone.
    return {{uint32_t(BSP_PhysicalSafeRead(0x20000000, 0, 4, 0)), uint32_t(BSP_PhysicalSafeWrite(0x20000000, 0, 4, 0)),
             uint32_t(BSP_PhysicalFill(nullptr, &first, 0, &length)), first, length},
            ""};
}

// Expects each address back unchanged, 0xA0000000 included: the uncached alias of SDRAM plays no
// part in this direction.
Answer physicalToVirtual() {
    Answer a;
    for (Address x : {0x00000000u, 0x20001000u, 0xA0000000u, 0xFFFFF000u}) a.words.push_back(BSP_PhysicalToVirtual(x));
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Board, BoardConstant,
    ::testing::Values(
        ConstantCase{"MemoryProperties", memoryProperties, {{1, 1, 0x20000000, 0x23FFFFFF, 0x80000000, 0}, ""}},
        ConstantCase{"PhysicalMemoryRanges",
                     physicalRanges,
                     {{2, 0x407, 0, 0x00300000, 0x00313FFF, 0, 0, 0x00100017, 0, 0x20000000, 0x23FFFFFF, 0, 0}, ""}},
        ConstantCase{"EarlyKernelRangeSize", [] { return Answer{{__EarlyKernelRangeSize}, ""}; }, {{1000}, ""}},
        ConstantCase{"LateKernelRangeClearTaskPriority",
                     [] { return Answer{{__LateKernelRangeClearTaskPriority}, ""}; },
                     {{1}, ""}},
        ConstantCase{"FlashDeviceRanges", flashRanges, {{1, 0, 0, 0xFFFFFFFF, 2, 0}, "K9Fx NAND Flash Chip"}},
        // Nothing performed, and the fill's range left for the kernel to clear.
        ConstantCase{"PhysicalSafeAccessAndFill",
                     physicalAccess,
                     {{MemoryOperationNotPerformed, MemoryOperationNotPerformed, MemoryOperationNotPerformed,
                       0x20000000, 4096},
                      ""}},
        ConstantCase{"PhysicalToVirtual", physicalToVirtual, {{0x00000000, 0x20001000, 0xA0000000, 0xFFFFF000}, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
