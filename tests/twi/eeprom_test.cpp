// The 24LC16 access: reads in chunks that never wrap the word address, writes
// in pages with acknowledge polling, the address mirror of the control byte,
// requests outside the EEPROM, and a board without the chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "tests/twi/twi_fixture.h"

namespace {

using twitest::Board;

// Chip contents that differ from block to block at every offset, so a read
// of the wrong block shows.
std::vector<uint8_t> pattern() {
    std::vector<uint8_t> c(2048);
    for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 7 + 3 + (i >> 8) * 0x35);
    return c;
}

// The chip byte behind an EEPROM address: bit 8 never reaches the chip.
size_t chipByteOf(uint32_t address) { return 256 * (address >> 9) + (address & 0xFF); }

// The transfers seen on the bus: "r A0@C8:56" a read of 56 bytes from word
// address 0xC8 with control byte A0, "w A0@0A:6" a page write of 6 bytes,
// "busy" for control bytes left unanswered (counted in *unanswered).
std::string transfers(const std::vector<fixture::I2cSegment>& segs, unsigned* unanswered = nullptr) {
    std::string out;
    unsigned busy = 0;
    auto add = [&](const std::string& t) {
        if (!out.empty()) out += ' ';
        out += t;
    };
    for (size_t i = 0; i < segs.size(); ++i) {
        const auto& s = segs[i];
        char t[32];
        if (s.bytes.size() == 1 && !s.bytes[0].ack) {
            if (busy++ == 0) add("busy");
            continue;
        }
        if (s.bytes.size() < 2) {
            add("?");
            continue;
        }
        if (i + 1 < segs.size() && segs[i + 1].repeated) {
            std::snprintf(t, sizeof t, "r %02X@%02X:%zu", s.bytes[0].value, s.bytes[1].value,
                          segs[i + 1].bytes.size() - 1);
            ++i;
        } else {
            std::snprintf(t, sizeof t, "w %02X@%02X:%zu", s.bytes[0].value, s.bytes[1].value, s.bytes.size() - 2);
        }
        add(t);
    }
    if (unanswered) *unanswered = busy;
    return out;
}

std::string traced(Board& b, const std::function<void()>& code, unsigned* unanswered = nullptr) {
    b.bus().startCapture();
    b.run(code);
    b.bus().stopCapture();
    return transfers(fixture::decodeI2c(b.bus().capture()), unanswered);
}

TEST(Eeprom, AReadNeverWrapsTheWordAddressAndFollowsTheMirror) {
    Board b(twitest::withEeprom(pattern()));
    std::vector<uint8_t> data(300);
    uint16_t length = 300;
    int r = -1;
    // 56 bytes from 200, then 244 from 256, which are chip bytes 0 to 243.
    EXPECT_EQ(traced(b, [&] { r = ReadEEprom_24LC16(200, data.data(), &length); }), "r A0@C8:56 r A0@00:244");
    EXPECT_EQ(r, twi::Ok);
    EXPECT_EQ(length, 300);
    std::vector<uint8_t> expected = twitest::chipBytes(b.chip(), 200, 56);
    auto low = twitest::chipBytes(b.chip(), 0, 244);
    expected.insert(expected.end(), low.begin(), low.end());
    EXPECT_EQ(data, expected);
}

TEST(Eeprom, AWriteGoesInPagesThatEndAtMultiplesOf16) {
    Board b;
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x40 + i);
    uint16_t length = 20;
    int r = -1;
    unsigned unanswered = 0;
    EXPECT_EQ(traced(b, [&] { r = WriteEEprom_24LC16(10, data.data(), &length); }, &unanswered),
              "w A0@0A:6 busy w A0@10:14");
    EXPECT_EQ(r, twi::Ok);
    EXPECT_EQ(length, 20);
    b.sys.runFor(sim::ms(6));
    EXPECT_EQ(twitest::chipBytes(b.chip(), 10, 20), data);
    // Polling ends with the chip's write cycle: each attempt is a START and
    // one address byte, about 24 us.
    EXPECT_GT(unanswered, 100u);
    EXPECT_LT(unanswered, 300u);
}

struct MirrorCase {
    uint32_t address;
    size_t chipByte;
};
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << "address " << c.address; }

TEST(Eeprom, EveryAddressLandsOnItsChipByte) {
    const MirrorCase cases[] = {{0, 0},      {255, 255},  {256, 0},    {511, 255},  {512, 256},
                                {768, 256},  {1023, 511}, {1024, 512}, {1280, 512}, {1536, 768},
                                {1792, 768}, {2047, 1023}};
    Board b;
    uint8_t value = 1;
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        uint16_t length = 1;
        int r = -1;
        b.run([&] { r = WriteEEprom_24LC16(c.address, &value, &length); });
        ASSERT_EQ(r, twi::Ok);
        b.sys.runFor(sim::ms(6));
        EXPECT_EQ(b.chip().contents()[c.chipByte], value);
        ++value;
    }
    for (size_t i = 1024; i < 2048; ++i) ASSERT_EQ(b.chip().contents()[i], 0xFF) << "chip byte " << i;
}

TEST(Eeprom, AWriteAt256IsReadBackAt0) {
    Board b;
    std::vector<uint8_t> data(16), back(16);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
    uint16_t length = 16, backLength = 16;
    int w = -1, r = -1;
    b.run([&] { w = WriteEEprom_24LC16(256, data.data(), &length); });
    b.sys.runFor(sim::ms(5));  // the chip answers nothing during its write cycle
    b.run([&] { r = ReadEEprom_24LC16(0, back.data(), &backLength); });
    EXPECT_EQ(w, twi::Ok);
    EXPECT_EQ(r, twi::Ok);
    EXPECT_EQ(back, data);
}

struct RangeCase {
    const char* name;
    uint32_t address;
    uint16_t length;
    int result;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
class EepromRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(EepromRange, IsCheckedBeforeAnyBusActivity) {
    const RangeCase& c = GetParam();
    Board b;
    std::vector<uint8_t> data(c.length + 1u, 0x5A);
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        uint16_t length = c.length;
        int r = -1;
        b.bus().startCapture();
        b.run([&] {
            r = write ? WriteEEprom_24LC16(c.address, data.data(), &length)
                      : ReadEEprom_24LC16(c.address, data.data(), &length);
        });
        b.bus().stopCapture();
        EXPECT_EQ(r, c.result);
        if (c.result != twi::Ok) {
            EXPECT_EQ(b.bus().capture().size(), 1u) << "the bus moved";
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(data[0], 0x5A);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, EepromRange,
                         ::testing::Values(RangeCase{"RunsPastTheEnd", 2040, 16, 1},
                                           RangeCase{"StartsPastTheEnd", 2049, 0, 1},
                                           RangeCase{"LengthZeroAtTheEnd", 2048, 0, 0},
                                           RangeCase{"LongerThanTheEeprom", 0, 2049, 1},
                                           RangeCase{"TheLastByte", 2047, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Eeprom, AckPollingGivesUpAfter10000UnansweredControlBytesInOneCall) {
    Board b;
    b.chip().writeCycle = sim::seconds(100);  // a chip that never finishes
    std::vector<uint8_t> data(32, 0x11);
    uint16_t length = 32;
    int r = -1;
    unsigned unanswered = 0;
    EXPECT_EQ(traced(b, [&] { r = WriteEEprom_24LC16(0, data.data(), &length); }, &unanswered), "w A0@00:16 busy");
    EXPECT_EQ(r, twi::AddressNack);
    EXPECT_EQ(unanswered, eeprom::AckPollLimit);
    EXPECT_EQ(length, 16) << "the first page went through";
}

struct CrossingCase {
    const char* name;
    bool write;
    uint32_t address;
    uint16_t length;
    const char* bus;
};
void PrintTo(const CrossingCase& c, std::ostream* os) { *os << c.name; }
class BlockCrossing : public ::testing::TestWithParam<CrossingCase> {};

// Each transfer takes its control byte from the address it starts at, so a
// request that runs into the next block of 256 reaches that block.
TEST_P(BlockCrossing, ReachesEachBlockWithItsOwnControlByte) {
    const CrossingCase& c = GetParam();
    const std::vector<uint8_t> before = pattern();
    Board b(twitest::withEeprom(before));
    std::vector<uint8_t> data(c.length, 0);
    if (c.write)
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xC5 ^ (i * 29));
    uint16_t length = c.length;
    int r = -1;
    EXPECT_EQ(traced(b,
                     [&] {
                         r = c.write ? WriteEEprom_24LC16(c.address, data.data(), &length)
                                     : ReadEEprom_24LC16(c.address, data.data(), &length);
                     }),
              c.bus);
    EXPECT_EQ(r, twi::Ok);
    EXPECT_EQ(length, c.length);
    b.sys.runFor(sim::ms(6));
    std::vector<uint8_t> expected = before;
    for (size_t i = 0; i < c.length; ++i) {
        const size_t at = chipByteOf(c.address + uint32_t(i));
        if (c.write)
            expected[at] = data[i];
        else
            EXPECT_EQ(data[i], before[at]) << "byte " << i;
    }
    EXPECT_EQ(b.chip().bytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BlockCrossing,
    ::testing::Values(CrossingCase{"ReadFrom511Into512", false, 480, 64, "r A0@E0:32 r A2@00:32"},
                      CrossingCase{"ReadFrom1023Into1024", false, 1000, 300, "r A2@E8:24 r A4@00:256 r A4@00:20"},
                      CrossingCase{"ReadFrom1535ToTheEnd", false, 1520, 528, "r A4@F0:16 r A6@00:256 r A6@00:256"},
                      CrossingCase{"WriteFrom511Into512", true, 504, 24, "w A0@F8:8 busy w A2@00:16"},
                      CrossingCase{"WriteFrom1023Into1024", true, 1016, 16, "w A2@F8:8 busy w A4@00:8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every page's write cycle lasts 60 ms, some 2500 attempts of polling: no
// page alone reaches the limit, the pages of one call together do.
TEST(Eeprom, AckPollingCountsItsAttemptsForTheWholeCall) {
    Board b;
    b.chip().writeCycle = sim::ms(60);
    std::vector<uint8_t> data(128);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + 5);
    uint16_t length = 128;
    int r = -1;
    unsigned unanswered = 0;
    traced(b, [&] { r = WriteEEprom_24LC16(0, data.data(), &length); }, &unanswered);
    EXPECT_EQ(r, twi::AddressNack);
    EXPECT_EQ(unanswered, eeprom::AckPollLimit);
    EXPECT_GT(length, 16);
    EXPECT_LT(length, 128);
    EXPECT_EQ(length % 16, 0);
    b.sys.runFor(sim::ms(70));
    EXPECT_EQ(twitest::chipBytes(b.chip(), 0, length), std::vector<uint8_t>(data.begin(), data.begin() + length));
    EXPECT_EQ(twitest::chipBytes(b.chip(), length, 128u - length), std::vector<uint8_t>(128u - length, 0xFF));
}

struct ChunkTimeOutCase {
    const char* name;
    unsigned fromFall;  // SCL held from this falling edge of the first chunk on
    int result;
};
void PrintTo(const ChunkTimeOutCase& c, std::ostream* os) { *os << c.name; }
class ChunkTimeOut : public ::testing::TestWithParam<ChunkTimeOutCase> {};

// A read of 300 bytes at 200 whose first chunk meets a clock held past the
// stretch limit in its data phase; the chunk's STOP goes through.
TEST_P(ChunkTimeOut, EndsTheReadOnlyWhenNothingWasRead) {
    const ChunkTimeOutCase& c = GetParam();
    Board b(twitest::withEeprom(pattern()));
    b.bus().holdSclLow(c.fromFall, sim::us(45));
    std::vector<uint8_t> data(300, 0);
    uint16_t length = 300;
    int r = -1;
    b.run([&] { r = ReadEEprom_24LC16(200, data.data(), &length); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(length, 300);
    if (c.result != twi::Ok) return;
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], pattern()[chipByteOf(200 + uint32_t(i))]) << i;
}

// Falls of the first chunk: START, 8 bits of the control byte and its
// acknowledge, the same for the word address, the repeated START, the
// control byte with R (29th); then each data byte's 8 bits and acknowledge.
INSTANTIATE_TEST_SUITE_P(
    Holds, ChunkTimeOut,
    ::testing::Values(ChunkTimeOutCase{"InTheFirstByteGives2", 29, twi::ClockStretchTimeout},
                      ChunkTimeOutCase{"InTheThirdByteGoesOnFromIt", 47, twi::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    int result;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
class FailedStop : public ::testing::TestWithParam<StopCase> {};

// A page of 6 bytes, all acknowledged, whose STOP fails: it is not counted.
// The STOP's clock is the 73rd rise of SCL (control byte, word address and
// six bytes, nine clocks each) and follows the 73rd fall.
TEST_P(FailedStop, CountsNoPage) {
    const StopCase& c = GetParam();
    Board b;
    if (c.result == twi::SclHeldAtStop)
        b.bus().holdSclLow(73, std::nullopt);
    else
        b.bus().holdSdaLow(73, -1);
    const uint8_t data[6] = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66};
    uint16_t length = 6;
    int r = -1;
    b.run([&] { r = WriteEEprom_24LC16(10, data, &length); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(length, 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, FailedStop,
                         ::testing::Values(StopCase{"SclHeldAtTheStop", twi::SclHeldAtStop},
                                           StopCase{"SdaHeldAfterTheStop", twi::SdaHeldAfterStop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Eeprom, ABoardWithoutTheChipAnswers5) {
    Board b(twitest::withEeprom({}, false));
    std::vector<uint8_t> data(16, 0x11);
    uint16_t length = 16;
    int w = -1, r = -1;
    unsigned unanswered = 0;
    traced(b, [&] { w = WriteEEprom_24LC16(0, data.data(), &length); }, &unanswered);
    EXPECT_EQ(w, twi::AddressNack);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(unanswered, eeprom::AckPollLimit);
    uint16_t readLength = 16;
    b.run([&] { r = ReadEEprom_24LC16(0, data.data(), &readLength); });
    EXPECT_EQ(r, twi::AddressNack);
    EXPECT_EQ(readLength, 16);
}

}  // namespace
