// The AIC model: sources, priorities, the in-service stack, EOICR, spurious
// reads, edge and level sources, FIQ, protect mode and the general mask.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/models/aic.h"

namespace {

using sim::Aic;

constexpr uint32_t BASE = 0xFFFFF000;
constexpr uint32_t LEVEL = 0, EDGE = Aic::SMR_SRCTYPE_EDGE;
constexpr uint32_t SPURIOUS = 0xFFFFFFFF;

class AicTest : public ::testing::Test {
protected:
    AicTest() : bus(clock), aic(bus, BASE) {
        bus.map(BASE, Aic::SIZE, aic, "AIC");
        aic.onIrqChange = [this](bool l) { irqChanges.push_back(l); };
        // As the firmware sets it up: SVR[n] = n, spurious vector -1.
        for (unsigned n = 0; n < 32; ++n) wr(Aic::SVR + 4 * n, n);
        wr(Aic::SPU, SPURIOUS);
    }
    void TearDown() override { EXPECT_TRUE(bus.guestErrors().empty()); }

    uint32_t rd(uint32_t off) { return bus.read32(BASE + off); }
    void wr(uint32_t off, uint32_t v) { bus.write32(BASE + off, v); }
    void source(unsigned s, uint32_t type, unsigned prio) {
        wr(Aic::SMR + 4 * s, type | prio);
        wr(Aic::IECR, 1u << s);
    }
    uint32_t ivr() { return rd(Aic::IVR); }
    void eoi() { wr(Aic::EOICR, 0); }
    void pulse(unsigned s) {
        aic.setSourceLevel(s, true);
        aic.setSourceLevel(s, false);
    }

    sim::Clock clock;
    sim::Bus bus;
    Aic aic;
    std::vector<bool> irqChanges;
};

TEST_F(AicTest, ResetState) {
    aic.reset();
    for (unsigned n = 0; n < 32; ++n) {
        EXPECT_EQ(rd(Aic::SMR + 4 * n), 0u);
        EXPECT_EQ(rd(Aic::SVR + 4 * n), 0u);
    }
    // External sources (FIQ, IRQ0, IRQ1) are pulled high: not pending in
    // low-level mode; internal ones are low.
    EXPECT_EQ(rd(Aic::IPR), 0u);
    EXPECT_EQ(rd(Aic::IMR), 0u);
    EXPECT_EQ(rd(Aic::ISR), 0u);
    EXPECT_EQ(rd(Aic::CISR), 0u);
    EXPECT_EQ(rd(Aic::SPU), 0u);
    EXPECT_EQ(rd(Aic::DCR), 0u);
    EXPECT_EQ(rd(Aic::IVR), 0u);  // spurious: SPU, which is 0
    EXPECT_FALSE(aic.nirq());
}

TEST_F(AicTest, LevelSourceStaysPendingWhileAsserted) {
    source(5, LEVEL, 0);
    EXPECT_FALSE(aic.nirq());
    aic.setSourceLevel(5, true);
    EXPECT_TRUE(aic.nirq());
    EXPECT_EQ(rd(Aic::IPR), 1u << 5);
    EXPECT_EQ(rd(Aic::CISR), Aic::CISR_NIRQ);

    EXPECT_EQ(ivr(), 5u);
    EXPECT_FALSE(aic.nirq()) << "held off while 5 is in service";
    EXPECT_EQ(rd(Aic::ISR), 5u);
    EXPECT_EQ(rd(Aic::IPR), 1u << 5) << "a level source is not cleared by the IVR read";

    eoi();
    EXPECT_TRUE(aic.nirq()) << "still asserted after the end of interrupt";
    aic.setSourceLevel(5, false);
    EXPECT_FALSE(aic.nirq());
    EXPECT_EQ(rd(Aic::IPR), 0u);
    EXPECT_EQ(irqChanges, (std::vector<bool>{true, false, true, false}));
}

TEST_F(AicTest, EdgeSourceIsLatchedAndClearedByIvr) {
    source(6, EDGE, 0);
    pulse(6);
    EXPECT_EQ(rd(Aic::IPR), 1u << 6);
    EXPECT_TRUE(aic.nirq());
    EXPECT_EQ(ivr(), 6u);
    EXPECT_EQ(rd(Aic::IPR), 0u);
    eoi();
    EXPECT_FALSE(aic.nirq());
    // A falling edge alone does not trigger an internal source.
    aic.setSourceLevel(6, true);
    EXPECT_TRUE(aic.nirq());
    EXPECT_EQ(ivr(), 6u);
    eoi();
    aic.setSourceLevel(6, false);
    EXPECT_FALSE(aic.nirq());
}

struct PriorityCase {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> sources;  // source, priority; all pending
    std::vector<uint32_t> served;                        // IVR answers, each followed by EOICR
};
void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class AicPriority : public AicTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(AicPriority, ServesHighestPriorityThenLowestNumber) {
    const PriorityCase& c = GetParam();
    for (auto [s, p] : c.sources) {
        source(s, EDGE, p);
        pulse(s);
    }
    std::vector<uint32_t> served;
    while (aic.nirq()) {
        served.push_back(ivr());
        eoi();
    }
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(ivr(), SPURIOUS);
}

INSTANTIATE_TEST_SUITE_P(Cases, AicPriority,
                         ::testing::Values(PriorityCase{"single", {{4, 0}}, {4}},
                                           PriorityCase{"ties_lowest_number", {{9, 3}, {7, 3}, {12, 3}}, {7, 9, 12}},
                                           PriorityCase{"priority_first", {{3, 1}, {20, 6}, {8, 4}}, {20, 8, 3}},
                                           PriorityCase{"mixed", {{2, 7}, {1, 0}, {29, 7}, {10, 0}}, {2, 29, 1, 10}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AicTest, HigherPriorityNestsAndEoicrPopsInOrder) {
    source(3, LEVEL, 2);
    source(7, LEVEL, 5);
    source(12, LEVEL, 6);
    aic.setSourceLevel(3, true);
    EXPECT_EQ(ivr(), 3u);
    EXPECT_EQ(aic.currentLevel(), 2);

    aic.setSourceLevel(7, true);
    EXPECT_TRUE(aic.nirq()) << "a higher priority interrupts the one in service";
    EXPECT_EQ(ivr(), 7u);
    aic.setSourceLevel(12, true);
    EXPECT_EQ(ivr(), 12u);
    EXPECT_EQ(aic.inService(), (std::vector<unsigned>{3, 7, 12}));
    EXPECT_EQ(rd(Aic::ISR), 12u);
    EXPECT_FALSE(aic.nirq());

    aic.setSourceLevel(12, false);
    eoi();
    EXPECT_EQ(rd(Aic::ISR), 7u);
    EXPECT_EQ(aic.currentLevel(), 5);
    EXPECT_FALSE(aic.nirq()) << "7 is still asserted, but it is the one in service";
    aic.setSourceLevel(7, false);
    eoi();
    EXPECT_EQ(rd(Aic::ISR), 3u);
    aic.setSourceLevel(3, false);
    eoi();
    EXPECT_TRUE(aic.inService().empty());
    EXPECT_EQ(aic.currentLevel(), -1);
}

TEST_F(AicTest, EqualOrLowerPriorityWaitsForEoicr) {
    source(4, EDGE, 3);
    source(5, EDGE, 3);
    source(6, EDGE, 1);
    pulse(4);
    EXPECT_EQ(ivr(), 4u);
    pulse(5);
    pulse(6);
    EXPECT_FALSE(aic.nirq());
    // A read while only equal or lower priorities wait is spurious: it stacks
    // the current level once more, so the spurious handler's EOICR leaves 4
    // in service.
    EXPECT_EQ(ivr(), SPURIOUS);
    EXPECT_EQ(aic.stackDepth(), 2u);
    eoi();
    EXPECT_EQ(aic.inService(), (std::vector<unsigned>{4}));
    EXPECT_EQ(aic.currentLevel(), 3);
    EXPECT_EQ(rd(Aic::ISR), 4u);
    EXPECT_FALSE(aic.nirq()) << "5 has 4's priority and waits for 4's end";
    eoi();
    EXPECT_TRUE(aic.nirq());
    EXPECT_EQ(ivr(), 5u);
    eoi();
    EXPECT_EQ(ivr(), 6u);
    eoi();
    EXPECT_FALSE(aic.nirq());
}

// Every IVR read pushes the current level, the spurious one included; the
// EOICR the spurious handler writes pops it again. Extra EOICRs on an empty
// stack do nothing.
TEST_F(AicTest, SpuriousReadStacksTheCurrentLevelAndItsEoicrPopsIt) {
    EXPECT_EQ(ivr(), SPURIOUS);
    EXPECT_EQ(aic.stackDepth(), 1u);
    EXPECT_TRUE(aic.inService().empty());
    EXPECT_EQ(aic.currentLevel(), -1);
    for (int i = 0; i < 8; ++i) eoi();
    EXPECT_EQ(aic.stackDepth(), 0u);
    EXPECT_EQ(aic.spurious(), 1u);
    // A source that went away before the IVR read: spurious as well, and the
    // source is not acknowledged.
    source(9, LEVEL, 0);
    aic.setSourceLevel(9, true);
    aic.setSourceLevel(9, false);
    EXPECT_EQ(ivr(), SPURIOUS);
    eoi();
    EXPECT_EQ(aic.stackDepth(), 0u);
    EXPECT_EQ(aic.acknowledged(), 0u);
    // Protect mode: the IVR write stacks the spurious entry.
    wr(Aic::DCR, Aic::DCR_PROT);
    EXPECT_EQ(ivr(), SPURIOUS);
    EXPECT_EQ(aic.stackDepth(), 0u);
    wr(Aic::IVR, 0);
    EXPECT_EQ(aic.stackDepth(), 1u);
    eoi();
    EXPECT_EQ(aic.stackDepth(), 0u);
}

TEST_F(AicTest, DisabledSourceIsPendingButNotServed) {
    wr(Aic::SMR + 4 * 8, LEVEL);
    aic.setSourceLevel(8, true);
    EXPECT_EQ(rd(Aic::IPR), 1u << 8);
    EXPECT_FALSE(aic.nirq());
    EXPECT_EQ(ivr(), SPURIOUS);
    wr(Aic::IECR, 1u << 8);
    EXPECT_TRUE(aic.nirq());
    wr(Aic::IDCR, 1u << 8);
    EXPECT_FALSE(aic.nirq());
}

TEST_F(AicTest, SetAndClearCommandsAffectEdgeSourcesOnly) {
    source(10, EDGE, 0);
    source(11, LEVEL, 0);
    wr(Aic::ISCR, (1u << 10) | (1u << 11));
    EXPECT_EQ(rd(Aic::IPR), 1u << 10) << "ISCR has no effect on a level source";
    wr(Aic::ICCR, 1u << 10);
    EXPECT_EQ(rd(Aic::IPR), 0u);
    aic.setSourceLevel(11, true);
    wr(Aic::ICCR, 1u << 11);
    EXPECT_EQ(rd(Aic::IPR), 1u << 11) << "ICCR has no effect on a level source";
    aic.setSourceLevel(11, false);
}

TEST_F(AicTest, ExternalSourcesFollowTheirPolarity) {
    // IRQ0 (30): low-level sensitive by default; the pin is pulled high.
    source(30, LEVEL, 0);
    EXPECT_FALSE(aic.nirq());
    aic.setSourceLevel(30, false);
    EXPECT_TRUE(aic.nirq());
    aic.setSourceLevel(30, true);
    EXPECT_FALSE(aic.nirq());
    // High level.
    wr(Aic::SMR + 4 * 30, Aic::SMR_SRCTYPE_HIGH);
    EXPECT_TRUE(aic.nirq());
    // Falling edge (edge, not high).
    wr(Aic::SMR + 4 * 30, EDGE);
    EXPECT_FALSE(aic.nirq());
    aic.setSourceLevel(30, false);
    EXPECT_TRUE(aic.nirq());
    EXPECT_EQ(ivr(), 30u);
    eoi();
    aic.setSourceLevel(30, true);  // the rising edge does not trigger
    EXPECT_FALSE(aic.nirq());
}

TEST_F(AicTest, FiqOnSourceZeroAndFastForcing) {
    source(0, LEVEL, 0);
    EXPECT_FALSE(aic.nfiq());
    aic.setSourceLevel(0, false);  // FIQ pin low
    EXPECT_TRUE(aic.nfiq());
    EXPECT_FALSE(aic.nirq()) << "source 0 never reaches nIRQ";
    EXPECT_EQ(rd(Aic::FVR), 0u);  // SVR[0]
    EXPECT_EQ(rd(Aic::CISR), Aic::CISR_NFIQ);
    aic.setSourceLevel(0, true);
    EXPECT_FALSE(aic.nfiq());
    EXPECT_EQ(rd(Aic::FVR), SPURIOUS);

    source(5, LEVEL, 7);
    wr(Aic::FFER, 1u << 5);
    EXPECT_EQ(rd(Aic::FFSR), 1u << 5);
    aic.setSourceLevel(5, true);
    EXPECT_TRUE(aic.nfiq());
    EXPECT_FALSE(aic.nirq());
    wr(Aic::FFDR, 1u << 5);
    EXPECT_FALSE(aic.nfiq());
    EXPECT_TRUE(aic.nirq());
    aic.setSourceLevel(5, false);
}

TEST_F(AicTest, ProtectModeStacksOnIvrWrite) {
    wr(Aic::DCR, Aic::DCR_PROT);
    source(13, LEVEL, 4);
    aic.setSourceLevel(13, true);
    EXPECT_EQ(ivr(), 13u);
    EXPECT_EQ(ivr(), 13u) << "a debugger's extra read changes nothing";
    EXPECT_TRUE(aic.inService().empty());
    EXPECT_TRUE(aic.nirq());
    wr(Aic::IVR, 0);
    EXPECT_EQ(aic.inService(), (std::vector<unsigned>{13}));
    EXPECT_FALSE(aic.nirq());
    aic.setSourceLevel(13, false);
    eoi();
}

TEST_F(AicTest, GeneralMaskHoldsBothLines) {
    source(14, LEVEL, 0);
    aic.setSourceLevel(14, true);
    EXPECT_TRUE(aic.nirq());
    wr(Aic::DCR, Aic::DCR_GMSK);
    EXPECT_FALSE(aic.nirq());
    wr(Aic::DCR, 0);
    EXPECT_TRUE(aic.nirq());
    aic.setSourceLevel(14, false);
}

TEST_F(AicTest, WriteOnlyRegistersReadZero) {
    for (uint32_t off : {Aic::IECR, Aic::IDCR, Aic::ICCR, Aic::ISCR, Aic::EOICR, Aic::FFER, Aic::FFDR})
        EXPECT_EQ(rd(off), 0u) << off;
}

TEST(AicGuestErrors, UnknownOffsetsAndReadOnlyWritesAreReported) {
    sim::Clock clock;
    sim::Bus bus(clock);
    Aic aic(bus, BASE);
    bus.map(BASE, Aic::SIZE, aic, "AIC");
    bus.read32(BASE + 0x118);
    bus.write32(BASE + 0x13C, 1);
    bus.write32(BASE + Aic::IPR, 1);
    bus.write32(BASE + Aic::ISR, 1);
    ASSERT_EQ(bus.guestErrors().size(), 4u);
    EXPECT_EQ(bus.guestErrors()[0].address, BASE + 0x118);
    EXPECT_NE(bus.guestErrors()[2].what.find("AIC_IPR"), std::string::npos);
}

}  // namespace
