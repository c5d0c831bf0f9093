// The parameter store: the image format, the choice of the valid sector,
// reads from the RAM image, writes in place and appended, commits into the
// other sector, the limits of the image, and power lost at every step of a
// commit.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "tests/twi/twi_fixture.h"

namespace {

using twitest::Board;
using twitest::chipWith;
using twitest::currentImage;
using twitest::image;
using twitest::sealed;
using twitest::withEeprom;

const std::vector<uint8_t> EmptyImage = {0x00, 0x01, 0x00, 0x08, 0xFD, 0xF9, 0xFF, 0xFF};
const std::vector<uint8_t> ImageWith9 = {0x00, 0x01, 0x00, 0x0E, 0xFD, 0x54, 0x00,
                                         0x94, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF};

int run(Board& b, const std::function<int()>& call) {
    int r = -1;
    b.run([&] { r = call(); });
    return r;
}

int write(Board& b, uint16_t id, std::vector<uint8_t> data) {
    return run(b, [&] { return WriteEEpromParameter(id, data.data(), uint8_t(data.size())); });
}

std::optional<std::vector<uint8_t>> read(Board& b, uint16_t id) {
    uint8_t data[15] = {};
    uint8_t length = 0xEE;
    if (run(b, [&] { return readEEpromParameter(id, data, &length); }) != 0) {
        EXPECT_EQ(length, 0xEE) << "a failed read stores no length";
        return std::nullopt;
    }
    return std::vector<uint8_t>(data, data + length);
}

TEST(ParameterImage, TheFormatsExamplesAreWhatTheStoreBuilds) {
    EXPECT_EQ(image(1, {}), EmptyImage);
    EXPECT_EQ(image(1, {{9, {0x0A, 0, 0, 1}}}), ImageWith9);
    std::vector<uint8_t> zeroed = ImageWith9;
    zeroed[4] = zeroed[5] = 0;
    EXPECT_EQ(generateChkSum(zeroed.data()), 0xFD54);
    std::vector<uint8_t> good = ImageWith9;
    EXPECT_EQ(checkChkSum(good.data()), 0);
    EXPECT_EQ(good, ImageWith9) << "the check puts bytes 4 and 5 back";
    good[9] ^= 1;
    EXPECT_EQ(checkChkSum(good.data()), 1);

    Board b(withEeprom(chipWith(EmptyImage, {})));
    EXPECT_EQ(eepromParameterStore.validSector, 0);
    EXPECT_EQ(eepromParameterStore.nextSector, 1024);
    EXPECT_EQ(currentImage(), EmptyImage);
    EXPECT_EQ(write(b, 9, {0x0A, 0, 0, 1}), 0);
    EXPECT_EQ(currentImage(), ImageWith9);
    EXPECT_EQ(run(b, [] { return CommitBuffer(); }), 0);
    b.sys.runFor(sim::ms(6));
    EXPECT_EQ(twitest::chipBytes(b.chip(), twitest::Sector1Chip, ImageWith9.size()), ImageWith9);
    EXPECT_EQ(twitest::chipBytes(b.chip(), 0, 8), std::vector<uint8_t>({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
        << "the old header erased (its end marker was FF FF already)";
    EXPECT_EQ(eepromParameterStore.validSector, 1024);
    EXPECT_EQ(eepromParameterStore.nextSector, 0);
}

TEST(ParameterImage, RecordHeadersKeepTwelveAndFourBits) {
    uint8_t h[2];
    encodeParam(h, 0x1234, 0x1F);
    EXPECT_EQ(h[0], 0x23);
    EXPECT_EQ(h[1], 0x4F);
    uint16_t id = 0;
    uint8_t length = 0;
    decodeParam(h, &id, &length);
    EXPECT_EQ(id, 0x234);
    EXPECT_EQ(length, 15);
}

// ---- the valid sector ------------------------------------------------------

struct Sector {
    enum Kind { Blank, Good, BadChecksum } kind;
    uint16_t mark;
};
std::vector<uint8_t> bytesOf(Sector s, uint8_t tag) {
    if (s.kind == Sector::Blank) return {};
    auto b = image(s.mark, {{9, {tag, tag, tag, tag}}});
    if (s.kind == Sector::BadChecksum) b[5] ^= 0x55;
    return b;
}

struct SectorCase {
    const char* name;
    Sector s0, s1;
    int result;
    uint16_t valid;
    bool s0Erased, s1Erased;
};
void PrintTo(const SectorCase& c, std::ostream* os) { *os << c.name; }
class SectorChoice : public ::testing::TestWithParam<SectorCase> {};

bool headerErased(const sim::Eeprom24lc16& chip, size_t at) {
    for (size_t i = 0; i < 6; ++i)
        if (chip.contents()[at + i] != 0xFF) return false;
    return true;
}

TEST_P(SectorChoice, FollowsTheMarksAndTheChecksums) {
    const SectorCase& c = GetParam();
    const auto s0 = bytesOf(c.s0, 0x10), s1 = bytesOf(c.s1, 0x20);
    Board b(withEeprom(chipWith(s0, s1)));
    b.sys.runFor(sim::ms(6));  // a header erase has finished
    EXPECT_EQ(eepromParameterStore.validSector, c.valid);
    EXPECT_EQ(eepromParameterStore.nextSector,
              c.valid == params::NoSector ? params::NoSector : uint16_t(c.valid == 0 ? 1024 : 0));
    EXPECT_EQ(headerErased(b.chip(), twitest::Sector0Chip), c.s0Erased || s0.empty());
    EXPECT_EQ(headerErased(b.chip(), twitest::Sector1Chip), c.s1Erased || s1.empty());
    if (c.valid != params::NoSector) {
        EXPECT_EQ(currentImage(), c.valid == 0 ? s0 : s1);
    }
    // Identifying again finds the same.
    EXPECT_EQ(run(b, [] { return IdentifyValidSector(); }), c.result);
    EXPECT_EQ(eepromParameterStore.validSector, c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, SectorChoice,
    ::testing::Values(
        SectorCase{"BothBlank", {Sector::Blank, 0}, {Sector::Blank, 0}, 9, params::NoSector, false, false},
        SectorCase{"OnlySector0", {Sector::Good, 1}, {Sector::Blank, 0}, 0, 0, false, false},
        SectorCase{"OnlySector1024", {Sector::Blank, 0}, {Sector::Good, 1}, 0, 1024, false, false},
        SectorCase{"HigherMarkIn1024Wins", {Sector::Good, 3}, {Sector::Good, 5}, 0, 1024, true, false},
        SectorCase{"HigherMarkIn0Wins", {Sector::Good, 5}, {Sector::Good, 3}, 0, 0, false, true},
        SectorCase{"TieGoesToSector0", {Sector::Good, 4}, {Sector::Good, 4}, 0, 0, false, true},
        SectorCase{"MarksCompareUnsigned", {Sector::Good, 0x8000}, {Sector::Good, 0x7FFF}, 0, 0, false, true},
        SectorCase{"BadPreferredFallsBackAndIsErased", {Sector::BadChecksum, 7}, {Sector::Good, 5}, 0, 1024, true,
                   false},
        SectorCase{"Mark0000IsEmpty", {Sector::Good, 0x0000}, {Sector::Good, 2}, 0, 1024, false, false},
        SectorCase{"MarkFFFFIsEmpty", {Sector::Good, 0xFFFF}, {Sector::Good, 2}, 0, 1024, false, false},
        SectorCase{"BothBadGiveTheSecondChecksResult", {Sector::BadChecksum, 3}, {Sector::BadChecksum, 2}, 1,
                   params::NoSector, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reads and writes ----------------------------------------------------------

TEST(ParameterStore, AWriteReplacesARecordInItsPlace) {
    Board b(withEeprom(chipWith(image(1, {{9, {1, 2, 3, 4}}, {10, {5, 6}}}), {})));
    const size_t total = currentImage().size();
    EXPECT_EQ(write(b, 9, {7, 8}), 0);
    EXPECT_EQ(currentImage(), image(1, {{9, {7, 8}}, {10, {5, 6}}}));
    EXPECT_EQ(currentImage().size(), total - 2);
    EXPECT_EQ(read(b, 9), std::vector<uint8_t>({7, 8}));
    EXPECT_EQ(read(b, 10), std::vector<uint8_t>({5, 6}));
}

TEST(ParameterStore, ANewParameterIsAppendedAndAnEmptyOneKeepsItsRecord) {
    Board b(withEeprom(chipWith(image(1, {{9, {1}}}), {})));
    EXPECT_EQ(write(b, 11, {0xAB, 0xCD}), 0);
    EXPECT_EQ(write(b, 12, {}), 0);
    EXPECT_EQ(currentImage(), image(1, {{9, {1}}, {11, {0xAB, 0xCD}}, {12, {}}}));
    EXPECT_EQ(read(b, 12), std::vector<uint8_t>());
    EXPECT_EQ(read(b, 13), std::nullopt);
}

TEST(ParameterStore, AnUncommittedWriteLivesInRamOnly) {
    std::vector<uint8_t> chip = chipWith(image(1, {{9, {1, 2, 3, 4}}}), {});
    {
        Board b(withEeprom(chip));
        EXPECT_EQ(write(b, 9, {9, 9, 9, 9}), 0);
        EXPECT_EQ(read(b, 9), std::vector<uint8_t>({9, 9, 9, 9}));
        EXPECT_EQ(b.chip().bytes(), chip);
    }
    Board rebooted(withEeprom(chip));
    EXPECT_EQ(read(rebooted, 9), std::vector<uint8_t>({1, 2, 3, 4}));
}

TEST(ParameterStore, IdentifierFFFIsTakenForTheEndMarker) {
    Board b(withEeprom(chipWith(image(1, {{9, {1}}}), {})));
    EXPECT_EQ(write(b, 0xFFF, {1, 2}), 0);
    EXPECT_EQ(read(b, 0xFFF), std::nullopt);
    // The next write ends the image at that record, which is then gone.
    EXPECT_EQ(write(b, 10, {3}), 0);
    EXPECT_EQ(currentImage(), image(1, {{9, {1}}, {10, {3}}}));
}

TEST(ParameterStore, AnIdentifierAbove0xFFFIsNeverFoundAndAppendsUnderItsLow12Bits) {
    Board b(withEeprom(chipWith(image(1, {}), {})));
    EXPECT_EQ(write(b, 0x1009, {1}), 0);
    EXPECT_EQ(write(b, 0x1009, {2}), 0);
    EXPECT_EQ(read(b, 0x1009), std::nullopt);
    EXPECT_EQ(currentImage(), image(1, {{9, {1}}, {9, {2}}}));
    EXPECT_EQ(read(b, 9), std::vector<uint8_t>({1}));
}

TEST(ParameterStore, AnEmptyStoreRefusesEverything) {
    Board b;
    EXPECT_EQ(eepromParameterStore.validSector, params::NoSector);
    EXPECT_EQ(read(b, 9), std::nullopt);
    EXPECT_EQ(write(b, 9, {1}), twi::ImageTooLong);
    EXPECT_EQ(run(b, [] { return CommitBuffer(); }), 1);
}

TEST(ParameterStore, ALengthAbove15IsRefusedAndTheImageStaysAsItWas) {
    Board b(withEeprom(chipWith(image(1, {{9, {1}}}), {})));
    const auto before = currentImage();
    std::vector<uint8_t> data(16, 0x77);
    EXPECT_EQ(write(b, 10, data), twi::ImageTooLong);
    EXPECT_EQ(currentImage(), before);
}

// Records of 15 bytes (17 with their header) up to the 256 bytes a sector
// holds on the chip: 6 + 14 * 17 + 10 + 2 = 256.
std::vector<twitest::Record> nearlyFull() {
    std::vector<twitest::Record> r;
    for (uint16_t id = 20; id < 34; ++id) r.push_back({id, std::vector<uint8_t>(15, uint8_t(id))});
    return r;
}

TEST(ParameterStore, NoWriteGrowsTheImagePastTheSectorsChipBytes) {
    Board b(withEeprom(chipWith(image(1, nearlyFull()), {})));
    EXPECT_EQ(write(b, 40, std::vector<uint8_t>(8, 1)), 0) << "exactly 256";
    EXPECT_EQ(currentImage().size(), 256u);
    const auto full = currentImage();
    EXPECT_EQ(write(b, 41, {}), twi::ImageTooLong);
    EXPECT_EQ(write(b, 40, std::vector<uint8_t>(9, 1)), twi::ImageTooLong);
    EXPECT_EQ(currentImage(), full);
    EXPECT_EQ(write(b, 40, {2}), 0) << "a shorter value still fits";
    // And the full image commits whole.
    EXPECT_EQ(write(b, 40, std::vector<uint8_t>(8, 3)), 0);
    EXPECT_EQ(run(b, [] { return CommitBuffer(); }), 0);
    b.sys.runFor(sim::ms(6));
    EXPECT_EQ(twitest::chipBytes(b.chip(), twitest::Sector1Chip, 256), currentImage());
}

// Longer than a sector's chip bytes, or shorter than a header and an end
// marker: only a chip's mirror, or a chip that changed between the two reads
// of an identification, could give such an image; put one in RAM.
TEST(ParameterStore, OnlyAnImageThatASectorHoldsIsCommitted) {
    std::vector<uint8_t> big = image(1, nearlyFull());
    big.insert(big.end() - 2, {0x02, 0x8F});  // record 40, 15 bytes
    big.insert(big.end() - 2, 15, 0x40);
    big = sealed(big);
    ASSERT_GT(big.size(), 256u);
    const std::vector<uint8_t> shortImage = sealed({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    for (const auto& bad : {big, shortImage}) {
        SCOPED_TRACE(bad.size());
        Board b(withEeprom(chipWith(image(1, {}), {})));
        std::copy(bad.begin(), bad.end(), eepromParameterStore.currentBuffer);
        const auto chip = b.chip().bytes();
        EXPECT_EQ(run(b, [] { return CommitBuffer(); }), 1);
        EXPECT_EQ(b.chip().bytes(), chip);
        EXPECT_EQ(eepromParameterStore.validSector, 0);
    }
}

struct BrokenCase {
    const char* name;
    std::vector<uint8_t> sector;
    bool nineFound;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
class BrokenImage : public ::testing::TestWithParam<BrokenCase> {};

// Images with a good checksum whose records do not end in an end marker.
TEST_P(BrokenImage, IsWalkedOnlyInsideItsTotalAndNotWritten) {
    const BrokenCase& c = GetParam();
    Board b(withEeprom(chipWith(c.sector, {})));
    ASSERT_EQ(eepromParameterStore.validSector, 0);
    EXPECT_EQ(read(b, 9).has_value(), c.nineFound);
    EXPECT_EQ(read(b, 0x123), std::nullopt);
    const auto before = currentImage();
    EXPECT_EQ(write(b, 10, {1}), 1);
    EXPECT_EQ(currentImage(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Images, BrokenImage,
    ::testing::Values(
        // Record 9 ends exactly at the total: no room for an end marker.
        BrokenCase{"NoEndMarker", sealed({0, 1, 0, 0, 0, 0, 0x00, 0x94, 1, 2, 3, 4}), true},
        // Record 9 claims 4 bytes, the total ends after 2 of them.
        BrokenCase{"RecordRunsPastTheTotal", sealed({0, 1, 0, 0, 0, 0, 0x00, 0x94, 1, 2}), false},
        // A total that ends inside a record header.
        BrokenCase{"TotalEndsInAHeader", sealed({0, 1, 0, 0, 0, 0, 0x00, 0x91, 1, 0x00}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- commits --------------------------------------------------------------------

TEST(ParameterStore, CommitsAlternateBetweenTheSectors) {
    Board b(withEeprom(chipWith(image(2, {{9, {1}}}), {})));
    for (uint16_t sector : {1024, 0, 1024}) {
        EXPECT_EQ(write(b, 9, {uint8_t(sector >> 8)}), 0);
        EXPECT_EQ(run(b, [] { return CommitBuffer(); }), 0);
        EXPECT_EQ(eepromParameterStore.validSector, sector);
        b.sys.runFor(sim::ms(6));
        const size_t at = sector ? twitest::Sector1Chip : twitest::Sector0Chip;
        EXPECT_EQ(twitest::chipBytes(b.chip(), at, currentImage().size()), image(2, {{9, {uint8_t(sector >> 8)}}}));
        EXPECT_TRUE(headerErased(b.chip(), sector ? twitest::Sector0Chip : twitest::Sector1Chip));
    }
}

// Someone wrote a newer image into the next sector behind the store's back
// and identification took it: the next commit must not write over it.
TEST(ParameterStore, ACommitNeverWritesOverTheValidSector) {
    Board b(withEeprom(chipWith(image(1, {{9, {1}}}), {})));
    std::vector<uint8_t> newer = image(2, {{9, {2}}});
    uint16_t length = uint16_t(newer.size());
    EXPECT_EQ(run(b, [&] { return WriteEEprom_24LC16(1024, newer.data(), &length); }), 0);
    b.sys.runFor(sim::ms(6));
    EXPECT_EQ(run(b, [] { return IdentifyValidSector(); }), 0);
    ASSERT_EQ(eepromParameterStore.validSector, 1024);
    ASSERT_EQ(eepromParameterStore.nextSector, 1024) << "identification keeps the next sector of start-up";
    b.sys.runFor(sim::ms(6));
    const auto chip = b.chip().bytes();
    EXPECT_EQ(write(b, 9, {3}), 0);
    EXPECT_EQ(run(b, [] { return CommitBuffer(); }), 1);
    EXPECT_EQ(b.chip().bytes(), chip);
}

// ---- power cut in a commit -----------------------------------------------------------

using twitest::App;
using Page = sim::Eeprom24lc16::PageInFlight;

// Three versions of one image: the same records with the same lengths, mark 1,
// 73 bytes (five pages). Parameter 9, the network address, goes 10.0.0.2,
// 10.0.0.7, 10.0.1.1. Versions 0 and 2 differ in every page, yet each page
// sums to the same in both: a body of version 0 behind any number of pages of
// version 2 carries version 2's checksum.
std::vector<twitest::Record> version(int v) {
    static const uint8_t address[3][4] = {{10, 0, 0, 2}, {10, 0, 0, 7}, {10, 0, 1, 1}};
    std::vector<twitest::Record> r;
    r.push_back({8, {0x02, 0x20, 0x30, 0x40, 0x50, 0x09}});
    r.push_back({9, std::vector<uint8_t>(address[v], address[v] + 4)});
    for (uint16_t id = 20; id < 23; ++id) {
        std::vector<uint8_t> d(15);
        for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(0x20 + (id * 37 + i * 13) % 0xC0);
        r.push_back({id, d});
    }
    if (v == 1) return r;
    // Two data bytes of each page move by +4 and -4 (version 0) or the other
    // way round (version 2), none of them past 0 or 0xFF; parameter 9 keeps
    // its values.
    std::vector<std::pair<size_t, size_t>> perPage[5];
    size_t at = params::HeaderSize;
    for (size_t k = 0; k < r.size(); ++k) {
        at += params::RecordHeaderSize;
        for (size_t i = 0; i < r[k].second.size(); ++i, ++at)
            if (r[k].first != 9 && r[k].second[i] >= 4 && r[k].second[i] <= 0xFB) perPage[at / 16].push_back({k, i});
    }
    const int d = v == 0 ? 4 : -4;
    for (auto& bytes : perPage) {
        if (bytes.size() < 2) continue;
        r[bytes[0].first].second[bytes[0].second] = uint8_t(r[bytes[0].first].second[bytes[0].second] + d);
        r[bytes[1].first].second[bytes[1].second] = uint8_t(r[bytes[1].first].second[bytes[1].second] - d);
    }
    return r;
}

std::vector<uint8_t> versionImage(int v) { return image(1, version(v)); }

// The application sets every parameter of a version, and commits.
void put(App& app, int v) {
    for (const auto& rec : version(v)) {
        std::copy(rec.second.begin(), rec.second.end(), app.page->data);
        app.request(twidev::ParameterWrite, 0, 0, rec.first, uint16_t(rec.second.size()));
        ASSERT_EQ(app.reg(twidev::RegStatus), twidev::ParameterWriteDone);
    }
    ASSERT_EQ(currentImage(), versionImage(v));
}
void commit(App& app) {
    app.request(twidev::Commit, 0, 0, 0, 0);
    ASSERT_EQ(app.reg(twidev::RegStatus), twidev::CommitStatus);
}

enum class Body { Blank, Stale };
struct CutCase {
    uint16_t sector;  // the sector the cut commit writes
    Body body;        // what lies in it beneath its erased header
    unsigned cycle;   // the commit's write cycle that is running when the power fails
    Page page;        // what becomes of the page in flight
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << "sector " << c.sector << ", " << (c.body == Body::Blank ? "blank" : "stale") << " body, cycle " << c.cycle
        << ", page " << (c.page == Page::Lost ? "lost" : "half-written");
}
class PowerCut : public ::testing::TestWithParam<CutCase> {};

// The last committed image (version 1) lies in the other sector. A stale
// body is left by the commit before it: version 0 committed into the sector,
// then version 1 into the other one, which erased this sector's header only.
// Version 2 is committed and the power fails at one of its write cycles. The
// next start, and an identification after it, must find version 1 or
// version 2, each in its own sector.
TEST_P(PowerCut, LeavesTheLastCommittedImageOrTheNewOne) {
    const CutCase& c = GetParam();
    const uint16_t other = c.sector == params::Sector0 ? params::Sector1 : params::Sector0;
    auto chipAt = [](uint16_t sector) { return sector ? twitest::Sector1Chip : twitest::Sector0Chip; };
    const std::vector<uint8_t> last = versionImage(1), fresh = versionImage(2), stale = versionImage(0);
    for (size_t end = 0; end < fresh.size(); end += 16) {
        uint32_t a = 0, b = 0;
        for (size_t i = end; i < fresh.size(); ++i) a += fresh[i], b += stale[i];
        ASSERT_EQ(a, b) << "the stale tail from " << end << " sums as the new one";
    }

    std::vector<uint8_t> chip;
    {
        App app(withEeprom(other ? chipWith({}, last) : chipWith(last, {})));
        ASSERT_EQ(eepromParameterStore.nextSector, c.sector);
        if (c.body == Body::Stale) {
            ASSERT_NO_FATAL_FAILURE(put(app, 0));
            ASSERT_NO_FATAL_FAILURE(commit(app));
            ASSERT_NO_FATAL_FAILURE(put(app, 1));
            ASSERT_NO_FATAL_FAILURE(commit(app));
            app.sys.runFor(sim::ms(6));
            const auto inSector = twitest::chipBytes(app.chip(), chipAt(c.sector), stale.size());
            ASSERT_EQ(std::vector<uint8_t>(inSector.begin(), inSector.begin() + 6), std::vector<uint8_t>(6, 0xFF));
            ASSERT_EQ(std::vector<uint8_t>(inSector.begin() + 6, inSector.end()),
                      std::vector<uint8_t>(stale.begin() + 6, stale.end()));
            ASSERT_EQ(eepromParameterStore.nextSector, c.sector);
        }
        ASSERT_NO_FATAL_FAILURE(put(app, 2));
        const unsigned first = app.chip().writeCycles();
        app.chip().onWriteCycleStart = [&](unsigned n) {
            if (n != first + c.cycle) return;
            app.chip().losePower(c.page);
            app.sys.losePower();
        };
        app.request(twidev::Commit, 0, 0, 0, 0);
        ASSERT_TRUE(app.sys.halted()) << "the commit ended before its cycle " << c.cycle;
        chip = app.chip().bytes();
    }

    App next(withEeprom(chip));
    const std::vector<uint8_t> found = currentImage();
    const bool isNew = found == fresh;
    EXPECT_TRUE(isNew || found == last) << ::testing::PrintToString(found);
    EXPECT_EQ(eepromParameterStore.validSector, isNew ? c.sector : other);
    EXPECT_EQ(eepromParameterStore.nextSector, isNew ? other : c.sector);
    EXPECT_EQ(next.reg(twidev::RegIdentify), twidev::SectorLoaded);
    EXPECT_EQ(currentImage(), found);
    EXPECT_EQ(eepromParameterStore.validSector, isNew ? c.sector : other);
}

// Every write cycle of the commit: the image's five pages, the mark, the old
// header's erase.
std::vector<CutCase> cuts() {
    std::vector<CutCase> v;
    for (uint16_t sector : {params::Sector0, params::Sector1})
        for (Body body : {Body::Blank, Body::Stale})
            for (unsigned cycle = 1; cycle <= 7; ++cycle)
                for (Page page : {Page::Lost, Page::HalfWritten}) v.push_back({sector, body, cycle, page});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Commit, PowerCut, ::testing::ValuesIn(cuts()), [](const auto& info) {
    const CutCase& c = info.param;
    return "Sector" + std::to_string(c.sector) + (c.body == Body::Blank ? "Blank" : "Stale") + "Cycle" +
           std::to_string(c.cycle) + (c.page == Page::Lost ? "Lost" : "HalfWritten");
});

}  // namespace
