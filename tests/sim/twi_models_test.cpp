// The two-wire bus and the 24LC16 model, driven by a master written here
// (not the firmware's): open-drain wires, the chip's page buffer, its write
// cycle, sequential reads, block bits, an aborted write, power loss, and the
// capture's export.
#include <gtest/gtest.h>

#include <regex>

#include "sim/board.h"
#include "sim/eeprom_24lc16.h"
#include "sim/twi_bus.h"

namespace {

using sim::TwiBus;

// A plain master on the bus, 1 us per step.
class Master {
public:
    explicit Master(sim::Board& b) : b_(b), bus_(*b.twiBus), me_(bus_.join(nullptr)) {}
    void start() {
        set(TwiBus::Wire::Sda, true);
        set(TwiBus::Wire::Scl, true);
        set(TwiBus::Wire::Sda, false);
        set(TwiBus::Wire::Scl, false);
    }
    void stop() {
        set(TwiBus::Wire::Sda, false);
        set(TwiBus::Wire::Scl, true);
        set(TwiBus::Wire::Sda, true);
    }
    bool write(uint8_t byte) {
        for (int i = 7; i >= 0; --i) clock((byte >> i) & 1);
        return !clock(true);  // acknowledge: the slave pulls SDA low
    }
    uint8_t read(bool ack) {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) v = uint8_t(v << 1 | (clock(true) ? 1 : 0));
        clock(!ack);
        return v;
    }

private:
    bool clock(bool bit) {
        set(TwiBus::Wire::Sda, bit);
        set(TwiBus::Wire::Scl, true);
        const bool level = bus_.sda();
        set(TwiBus::Wire::Scl, false);
        return level;
    }
    void set(TwiBus::Wire w, bool high) {
        bus_.pull(me_, w, !high);
        b_.clock.advance(sim::us(1));
    }
    sim::Board& b_;
    TwiBus& bus_;
    TwiBus::PartyId me_;
};

std::vector<uint8_t> counting() {
    std::vector<uint8_t> c(2048);
    for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i ^ (i >> 8));
    return c;
}

sim::BoardOptions withChip(std::vector<uint8_t> contents = {}) {
    sim::BoardOptions o;
    o.eepromContents = std::move(contents);
    return o;
}

TEST(TwiBus, AWireIsLowWhileAnyPartyPullsIt) {
    sim::Board b(withChip());
    TwiBus& bus = *b.twiBus;
    const auto one = bus.join(nullptr), two = bus.join(nullptr);
    EXPECT_TRUE(bus.sda() && bus.scl()) << "the pull-ups hold both high";
    bus.pull(one, TwiBus::Wire::Sda, true);
    bus.pull(two, TwiBus::Wire::Sda, true);
    bus.pull(one, TwiBus::Wire::Sda, false);
    EXPECT_FALSE(bus.sda());
    EXPECT_FALSE(b.pins.level(TwiBus::SDA));
    bus.pull(two, TwiBus::Wire::Sda, false);
    EXPECT_TRUE(bus.sda());
    EXPECT_EQ(b.pins.contentions(), 0u);
}

TEST(Eeprom24lc16, APageWriteWrapsInsideItsPageAndStartsTheWriteCycleAtTheStop) {
    sim::Board b(withChip(counting()));
    Master m(b);
    m.start();
    EXPECT_TRUE(m.write(0xA2));  // block 1
    EXPECT_TRUE(m.write(0x0E));
    for (uint8_t v : {1, 2, 3, 4}) EXPECT_TRUE(m.write(v));
    EXPECT_FALSE(b.eeprom->busy());
    m.stop();
    EXPECT_TRUE(b.eeprom->busy());
    EXPECT_EQ(b.eeprom->contents()[0x10E], counting()[0x10E]) << "programmed only at the cycle's end";
    // No answer to a control byte during the cycle.
    m.start();
    EXPECT_FALSE(m.write(0xA0));
    m.stop();
    b.clock.advance(sim::ms(5));
    EXPECT_FALSE(b.eeprom->busy());
    const auto& c = b.eeprom->contents();
    EXPECT_EQ(c[0x10E], 1);
    EXPECT_EQ(c[0x10F], 2);
    EXPECT_EQ(c[0x100], 3);
    EXPECT_EQ(c[0x101], 4);
    EXPECT_EQ(c[0x110], counting()[0x110]);
    m.start();
    EXPECT_TRUE(m.write(0xA0));
    m.stop();
}

TEST(Eeprom24lc16, SequentialReadsRollOverFrom7FFTo000) {
    sim::Board b(withChip(counting()));
    Master m(b);
    m.start();
    EXPECT_TRUE(m.write(0xAE));  // block 7
    EXPECT_TRUE(m.write(0xFE));
    m.start();  // repeated START: a random read
    EXPECT_TRUE(m.write(0xAF));
    const uint8_t r0 = m.read(true), r1 = m.read(true), r2 = m.read(false);
    m.stop();
    EXPECT_EQ(r0, counting()[0x7FE]);
    EXPECT_EQ(r1, counting()[0x7FF]);
    EXPECT_EQ(r2, counting()[0x000]);
    EXPECT_FALSE(b.eeprom->busy()) << "a read starts no write cycle";
}

TEST(Eeprom24lc16, AStartBeforeTheStopDropsTheBytesLoaded) {
    sim::Board b(withChip());
    Master m(b);
    m.start();
    EXPECT_TRUE(m.write(0xA0));
    EXPECT_TRUE(m.write(0x20));
    EXPECT_TRUE(m.write(0x55));
    m.start();
    EXPECT_FALSE(m.write(0x90)) << "not the chip's control code";
    m.stop();
    EXPECT_FALSE(b.eeprom->busy());
    EXPECT_EQ(b.eeprom->writeCycles(), 0u);
    EXPECT_EQ(b.eeprom->contents()[0x20], 0xFF);
}

TEST(Eeprom24lc16, PowerLostInAWriteCycleKeepsHalfThePageOrNone) {
    for (auto page : {sim::Eeprom24lc16::PageInFlight::Lost, sim::Eeprom24lc16::PageInFlight::HalfWritten}) {
        sim::Board b(withChip());
        Master m(b);
        m.start();
        m.write(0xA0);
        m.write(0x00);
        for (uint8_t v = 1; v <= 8; ++v) m.write(v);
        m.stop();
        b.eeprom->losePower(page);
        const auto& c = b.eeprom->contents();
        const bool half = page == sim::Eeprom24lc16::PageInFlight::HalfWritten;
        for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(c[i], half && i < 4 ? i + 1 : 0xFF) << "byte " << i;
        m.start();
        EXPECT_FALSE(m.write(0xA0)) << "a chip without power answers nothing";
        m.stop();
    }
}

// A capture of a START, the control byte 0xA0 and a STOP.
void captureAControlByte(sim::Board& b) {
    b.twiBus->startCapture();
    Master m(b);
    m.start();
    m.write(0xA0);
    m.stop();
}

TEST(TwiBus, TheCaptureExportsAsAValueChangeDump) {
    sim::Board b;
    captureAControlByte(b);
    const std::string vcd = b.twiBus->vcd();
    EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 d sda $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 c scl $end"), std::string::npos);
    // Times only grow, so changes at one instant keep their order.
    std::regex stamp("#([0-9]+)\n");
    long long last = -1;
    unsigned stamps = 0;
    for (auto it = std::sregex_iterator(vcd.begin(), vcd.end(), stamp); it != std::sregex_iterator(); ++it) {
        const long long t = std::stoll((*it)[1]);
        EXPECT_GT(t, last);
        last = t;
        ++stamps;
    }
    // One stamp per change, and a last one with no change that ends the
    // recording, so a decoder sees the level after the final STOP.
    EXPECT_EQ(stamps, b.twiBus->capture().size() + 1);
    const sim::Time lastChange = b.twiBus->capture().back().time;
    EXPECT_GT(last, (long long)(lastChange / 1000));
    // Appended, not summed: GCC 12 takes "#" + string for an overlapping copy
    // (a false -Wrestrict report in optimised builds).
    std::string finalStamp = "#";
    finalStamp += std::to_string(last);
    finalStamp += '\n';
    ASSERT_GE(vcd.size(), finalStamp.size());
    EXPECT_EQ(vcd.compare(vcd.size() - finalStamp.size(), finalStamp.size(), finalStamp), 0)
        << "the final stamp carries no change";
    // START: SDA falls at 2 us while SCL is still high.
    EXPECT_NE(vcd.find("#2000\n0d\n"), std::string::npos) << vcd.substr(0, 300);
}

// The recording ends where the capture stopped, or 1 ns after the last
// change when it stopped at that very instant; a running capture ends now.
TEST(TwiBus, TheValueChangeDumpEndsWhereTheCaptureStopped) {
    sim::Board b;
    captureAControlByte(b);
    const sim::Time stopAt = b.clock.now();
    auto finalStamp = [](const std::string& vcd) {
        const size_t hash = vcd.rfind('#');
        return std::stoull(vcd.substr(hash + 1));
    };
    b.clock.advance(sim::us(7));
    EXPECT_EQ(finalStamp(b.twiBus->vcd()), (stopAt + sim::us(7)) / 1000) << "running: ends now";
    b.twiBus->stopCapture();
    b.clock.advance(sim::us(50));
    EXPECT_EQ(finalStamp(b.twiBus->vcd()), (stopAt + sim::us(7)) / 1000) << "stopped: ends at the stop";

    sim::Board c;
    c.twiBus->startCapture();
    c.clock.advance(sim::us(3));
    const auto party = c.twiBus->join(nullptr);
    c.twiBus->pull(party, TwiBus::Wire::Sda, true);  // SDA low, and the capture stops at once
    c.twiBus->stopCapture();
    ASSERT_EQ(c.twiBus->capture().back().time, sim::us(3));
    EXPECT_EQ(finalStamp(c.twiBus->vcd()), c.twiBus->capture().back().time / 1000 + 1);
}

}  // namespace
