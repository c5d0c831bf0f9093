// The reset hooks: static-memory timings, the page tables, the SDRAM size and
// address translation, and the board memory data as the platform reads it.
#include <gtest/gtest.h>

#include <vector>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "bsp/board.h"
#include "bsp/bsp.h"
#include "cpu/cpu.h"
#include "hw/at91sam9263.h"
#include "kernel/linkmap.h"
#include "platform/host/system.h"
#include "sim/mmu.h"
#include "support/board_fixture.h"

using fixture::R;
using fixture::W;

namespace {

host::Options withSdram(uint32_t mb) {
    host::Options o;
    o.board.sdramMB = mb;
    return o;
}

// Memory itself, as the processor's table walks read it.
uint8_t* sdramAt(host::System& sys, Address address, Value bytes = 0x4000) { return sys.board().bus.storage(address, bytes); }

TEST(StartUpHook, WritesTheStaticMemoryTimingsAndAssignsTheNandChipSelect) {
    host::System sys;
    // Whatever else the boot loader left in the chip-select assignment survives.
    sys.board().bus.write32(at91::matrix::EBI0CSA, 0x00010002);
    auto trace = fixture::traceStartup(sys, [] { BSP_StartUp(); });
    EXPECT_TRUE(fixture::sameAccesses(trace, {
                                                 W(0xFFFFEA00, 0x00030000),
                                                 W(0xFFFFEA04, 0x08050505),
                                                 W(0xFFFFEA08, 0x00090007),
                                                 W(0xFFFFEA0C, 0x00021000),
                                                 W(0xFFFFE430, 0x00000000),
                                                 W(0xFFFFE434, 0x04030403),
                                                 W(0xFFFFE438, 0x00050005),
                                                 W(0xFFFFE43C, 0x00000003),
                                                 R(0xFFFFED20),
                                                 W(0xFFFFED20, 0x0001000A),
                                             }));
    EXPECT_TRUE(sys.board().bus.guestErrors().empty());
}

// One virtual address and what the board's tables make of it.
struct Mapping {
    uint32_t va;
    std::optional<uint32_t> pa;  // nullopt: translation fault
    bool cached = false;
};

class SdramFitting : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SdramFitting, PageTablesMapTheBoardAsDescribed) {
    const uint32_t mb = GetParam();
    const uint32_t size = mb << 20;
    host::System sys(withSdram(mb));
    // Stale tables from before the reset must not leak through.
    std::memset(sdramAt(sys, linkmap::FirstLevelTable), 0xA5, FirstLevelTableSize);
    std::memset(sdramAt(sys, linkmap::VectorRemapTable), 0xA5, VectorRemapTableSize);
    std::memset(sdramAt(sys, linkmap::LastSectorRemapTable), 0xA5, LastSectorRemapTableSize);
    sys.resetHooks();
    ASSERT_FALSE(sys.halted());

    const Mapping cases[] = {
        {0x00300000, 0x00300000},
        {0x00313FFC, 0x00313FFC},
        {0x00700000, 0x00700000},
        {0x00A00000, 0x00A00000},
        {0x00000000, std::nullopt},
        {0x00400000, std::nullopt},
        {0x20000000, 0x20000000, true},
        {0x20000000 + size - 4, 0x20000000 + size - 4, true},
        {0x20000000 + size, std::nullopt},
        {0x3FFFFFFC, std::nullopt},
        {0x40000000, 0x40000000},
        {0x43FFFFFC, 0x43FFFFFC},
        {0x44000000, 0x44000000},
        {0x440FFFFC, 0x440FFFFC},
        {0x44100000, std::nullopt},
        {0x70000000, 0x70000000},
        {0x704FFFFC, 0x704FFFFC},
        {0x70500000, std::nullopt},
        {0x80000000, std::nullopt},
        {0xA0000000, 0x20000000},
        {0xA0000000 + size - 4, 0x20000000 + size - 4},
        {0xA0000000 + size, std::nullopt},
        {0xFFF00000, std::nullopt},
        {0xFFF77FFC, std::nullopt},
        {0xFFF78000, 0xFFF78000},
        {0xFFFEFFFC, 0xFFFEFFFC},
        {0xFFFF0000, 0x20000000, true},
        {0xFFFF0FFC, 0x20000FFC, true},
        {0xFFFF1000, 0xFFFF1000},
        {0xFFFFF000, 0xFFFFF000},
        {0xFFFFFFFC, 0xFFFFFFFC},
    };
    sim::Board& b = sys.board();
    for (const Mapping& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "va 0x" << c.va << ", " << std::dec << mb << " MB");
        auto t = sim::translate(b.bus, b.cp15.ttb, c.va);
        ASSERT_EQ(t.has_value(), c.pa.has_value());
        if (!t) continue;
        EXPECT_EQ(t->physical, *c.pa) << std::hex << t->physical;
        // C and B are bits 3 and 2 in both descriptor kinds.
        EXPECT_EQ(t->descriptor & 0xC, c.cached ? 0xCu : 0u);
        // Privileged access only: AP = 01 (all four sub-pages of a small page).
        if (t->section) {
            EXPECT_EQ((t->descriptor >> 10) & 3, 1u);
            EXPECT_EQ((t->descriptor >> 5) & 0xF, 0u);  // domain 0
        } else {
            EXPECT_EQ((t->descriptor >> 4) & 0xFF, 0x55u);
        }
    }

    for (uint32_t i = 0; i < LastSectorRemapTableSize; ++i)
        ASSERT_EQ(sdramAt(sys, linkmap::LastSectorRemapTable)[i], 0) << "byte " << i;
}

TEST_P(SdramFitting, DomainsOpenEveryMappedRegionOnly) {
    const uint32_t mb = GetParam();
    host::System sys(withSdram(mb));
    sys.resetHooks();
    bool expected[128] = {};
    expected[0] = true;                         // LCD, USB host, SRAM
    for (uint32_t r = 0x20000000 >> 25; r < (0x20000000 + (mb << 20)) >> 25; ++r) expected[r] = true;
    for (uint32_t r = 0xA0000000 >> 25; r < (0xA0000000 + (mb << 20)) >> 25; ++r) expected[r] = true;
    expected[0x40000000 >> 25] = expected[0x42000000 >> 25] = expected[0x44000000 >> 25] = true;  // NAND
    expected[0x70000000 >> 25] = true;          // external bus 1
    expected[127] = true;                       // peripherals and vectors
    for (uint32_t r = 0; r < 128; ++r)
        EXPECT_EQ(Domains[r], expected[r] ? 0xFFFFFFFFu : 0u) << "region " << r;
}

TEST_P(SdramFitting, HighVectorsReadTheFirstPageOfSdram) {
    host::System sys(withSdram(GetParam()));
    sys.resetHooks();
    uint8_t* vectors = sdramAt(sys, 0x20000000);
    for (int i = 0; i < 64; ++i) vectors[i] = uint8_t(0x30 + i * 7);
    auto seen = sys.board().readVirtual(0xFFFF0000, 64);
    EXPECT_EQ(std::memcmp(seen.data(), vectors, 64), 0);
}

TEST_P(SdramFitting, BankSizeFollowsTheUpperDataBusPins) {
    host::System sys(withSdram(GetParam()));
    Value kb = 0;
    Error e = Failure;
    sys.runStartupCode([&] { e = BSP_GetMemoryBankSize(0, 0, &kb); });
    EXPECT_EQ(e, Success);
    EXPECT_EQ(kb, GetParam() * 1024);
}

TEST_P(SdramFitting, MemoryMapHasTheSdramSizeAndTheNetworkBuffers) {
    const uint32_t mb = GetParam();
    host::System sys(withSdram(mb));
    fixture::reset(sys);
    Value count = 0, kernel = 0;
    MemoryMapEntry* map = nullptr;
    sys.runStartupCode([&] { map = BSP_GetMemoryMap(&count, &kernel); });
    ASSERT_NE(map, nullptr);
    const MemoryMapEntry* sram = nullptr;
    const MemoryMapEntry* sdram = nullptr;
    const MemoryMapEntry* tcpip = nullptr;
    for (Value i = 0; i < count; ++i) {
        if (map[i].first == 0x00300000) sram = &map[i];
        if (map[i].first == 0x20000000 && !map[i].name) sdram = &map[i];
        if (map[i].name && std::string(map[i].name) == "__ghs_tcpip_buffers") tcpip = &map[i];
    }
    ASSERT_TRUE(sram && sdram && tcpip);
    EXPECT_EQ(sram->attributes, 0x407u);
    EXPECT_EQ(sram->last, 0x00313FFFu);
    EXPECT_EQ(sdram->attributes, 0x00100017u);
    EXPECT_EQ(sdram->last, 0x20000000u + (mb << 20) - 1);
    EXPECT_EQ(&map[kernel], sdram);
    EXPECT_EQ(tcpip->attributes, 0x407u);
    EXPECT_EQ(tcpip->first % 4096, 0u);
    EXPECT_EQ(tcpip->last - tcpip->first + 1, 0xC000u);
}

INSTANTIATE_TEST_SUITE_P(Sdram, SdramFitting, ::testing::Values(32u, 64u),
                         [](const auto& info) { return std::to_string(info.param) + "MB"; });

TEST(MmuHook, FlushesBothTablesThenTurnsOnMmuCachesAndHighVectors) {
    host::System sys;
    // A control bit the hook has no business with (round-robin replacement).
    sys.board().cp15.control = sim::Cp15::ResetControl | (1u << 14);
    sys.resetHooks();
    ASSERT_EQ(sys.flushes().size(), 2u);
    EXPECT_EQ(sys.flushes()[0].address, linkmap::FirstLevelTable);
    EXPECT_EQ(sys.flushes()[0].length, 16u * 1024);
    EXPECT_EQ(sys.flushes()[1].address, linkmap::VectorRemapTable);
    EXPECT_EQ(sys.flushes()[1].length, 1024u);
    // The kernel's reset code turned the MMU and caches off; the hook writes
    // the register three times: MMU and high vectors, then the caches, then
    // alignment checking, the write buffer and bit 30.
    const Value off = (sim::Cp15::ResetControl | (1u << 14)) & ~(cpu::ControlMmu | cpu::ControlDCache | cpu::ControlICache);
    const Value first = off | cpu::ControlMmu | cpu::ControlHighVectors;
    const Value second = first | cpu::ControlDCache | cpu::ControlICache;
    const Value third = second | cpu::ControlAlignment | cpu::ControlWriteBuffer | (1u << 30);
    EXPECT_EQ(sys.board().cp15.controlWrites, (std::vector<uint32_t>{first, second, third}));
    EXPECT_EQ(sys.board().cp15.control, third);
}

TEST(MemoryBankSize, AnyOtherBankFailsAndLeavesTheSizeAlone) {
    host::System sys;
    const Value banks[][2] = {{0, 1}, {1, 0}, {1, 1}, {7, 0}, {0, 0xFFFFFFFF}};
    for (const auto& bank : banks) {
        Value kb = 0x12345678;
        Error e = Success;
        sys.runStartupCode([&] { e = BSP_GetMemoryBankSize(bank[0], bank[1], &kb); });
        EXPECT_EQ(e, Failure) << bank[0] << "," << bank[1];
        EXPECT_EQ(kb, 0x12345678u) << bank[0] << "," << bank[1];
    }
}

struct BusPinsCase {
    const char* name;
    uint32_t onPeripheralB;  // PIOD pins given to peripheral B on a 64 MB board
    Value sizeKB;
};
void PrintTo(const BusPinsCase& c, std::ostream* os) { *os << c.name; }

class UpperDataBus : public ::testing::TestWithParam<BusPinsCase> {};

// Any one of PD16 to PD31 on peripheral B means the upper half of the data bus
// is not wired to SDRAM: a 32 MB board.
TEST_P(UpperDataBus, AnyPinOnPeripheralBMakesA32MBBoard) {
    host::System sys(withSdram(64));
    sys.board().bus.write32(at91::pio::PIOD + at91::pio::BSR, GetParam().onPeripheralB);
    Value kb = 0;
    sys.runStartupCode([&] { BSP_GetMemoryBankSize(0, 0, &kb); });
    EXPECT_EQ(kb, GetParam().sizeKB);
}

INSTANTIATE_TEST_SUITE_P(Pins, UpperDataBus,
                         ::testing::Values(BusPinsCase{"none", 0, 65536}, BusPinsCase{"PD15", 1u << 15, 65536},
                                           BusPinsCase{"PD16", 1u << 16, 32768}, BusPinsCase{"PD23", 1u << 23, 32768},
                                           BusPinsCase{"PD31", 1u << 31, 32768},
                                           BusPinsCase{"PD16_to_PD31", 0xFFFF0000, 32768}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Translation {
    uint32_t sdramMB;
    Address in;
    Address out;
};
void PrintTo(const Translation& c, std::ostream* os) {
    *os << c.sdramMB << " MB, 0x" << std::hex << c.in;
}

class VirtualToPhysical : public ::testing::TestWithParam<Translation> {};

TEST_P(VirtualToPhysical, MapsTheAliasBackOntoSdram) {
    const Translation& c = GetParam();
    host::System sys(withSdram(c.sdramMB));
    Address out = 0;
    ASSERT_TRUE(sys.runStartupCode([&] { out = BSP_VirtualToPhysical(c.in); }));
    EXPECT_EQ(out, c.out) << std::hex << "0x" << c.in << " gave 0x" << out;
}

INSTANTIATE_TEST_SUITE_P(Addresses, VirtualToPhysical,
                         ::testing::Values(Translation{64, 0xA3FFFFFC, 0x23FFFFFC},
                                           Translation{64, 0xA0000000, 0x20000000},
                                           Translation{64, 0xA4000000, 0xA4000000},
                                           Translation{32, 0xA1FFFFFC, 0x21FFFFFC},
                                           Translation{32, 0xA2000000, 0xA2000000},
                                           Translation{64, 0x20001000, 0x20001000},
                                           Translation{64, 0xFFFFF000, 0xFFFFF000},
                                           Translation{64, 0x00300000, 0x00300000},
                                           // Nothing maps 0x80000000 below the alias; it follows the rule.
                                           Translation{64, 0x90000000, 0x10000000},
                                           Translation{64, 0x80000000, 0x00000000},
                                           Translation{64, 0x7FFFFFFF, 0x7FFFFFFF}),
                         [](const auto& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "MB%u_%08X", info.param.sdramMB, info.param.in);
                             return std::string(name);
                         });

TEST(VirtualToPhysicalEnd, IsWorkedOutOnceOnTheFirstCall) {
    host::System sys(withSdram(64));
    Address first = 0, later = 0;
    Value kbLater = 0;
    sys.runStartupCode([&] {
        first = BSP_VirtualToPhysical(0xA3FFFFFC);
        // PD16 to PD31 now read as peripheral B: the bank query says 32 MB...
        sys.board().bus.write32(at91::pio::PIOD + at91::pio::BSR, 0xFFFF0000);
        BSP_GetMemoryBankSize(0, 0, &kbLater);
        // ...but the end of SDRAM stays where the first call put it.
        later = BSP_VirtualToPhysical(0xA3FFFFFC);
    });
    EXPECT_EQ(first, 0x23FFFFFCu);
    EXPECT_EQ(kbLater, 32768u);
    EXPECT_EQ(later, 0x23FFFFFCu);
}

}  // namespace
