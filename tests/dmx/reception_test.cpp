// DMX512 reception through the line: breaks, the frame-length filter,
// delivery to the page, line errors and the interrupts a packet costs.
#include <algorithm>
#include <cstring>

#include "dmx/dmx_fixture.h"

namespace dmxtest {
namespace {

using Reception = DmxFixture;

TEST_F(Reception, FirstFullFrameIsRejectedSecondDeliveredIntoThePage) {
    start(1, 8);
    play({frame(512, 10)});
    // The first break after the receive command judges nothing.
    EXPECT_EQ(status().errorCode, DmxErrorNone);
    EXPECT_EQ(counters().breakCount, 1u);
    EXPECT_EQ(status().phase, DmxPhaseIdle) << "513 bytes in: the frame waits for the next break";

    play({frame(512, 20)});  // its break judges the first frame: a new length
    EXPECT_EQ(status().errorCode, DmxErrorRejected);
    EXPECT_EQ(reg(8), 1u);
    EXPECT_EQ(counters().candidateLength, 513u);

    play({frame(512, 30)});  // the second 513 in a row is accepted
    EXPECT_EQ(status().errorCode, DmxErrorNone);
    EXPECT_EQ(status().event, DmxEventSlots);
    EXPECT_EQ(reg(5), 513u);
    EXPECT_EQ(counters().dmxFrames, 1u);
    EXPECT_TRUE(dev->wait(sim::ms(1)));
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(page->data[i], uint8_t(20 + i + 1)) << "slot " << i + 1;

    play({frame(512, 40)});  // from now on every one passes at once
    EXPECT_EQ(counters().dmxFrames, 2u);
    EXPECT_EQ(page->data[0], 31);
    EXPECT_EQ(reg(6), 0u) << "start code of the packet in hand";
}

// Frame lengths in bytes (start code included) against accepted or rejected,
// each judged at the break of the packet after it.
struct FilterCase {
    const char* name;
    Value footprintEnd;
    std::vector<size_t> lengths;
    std::vector<bool> accepted;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FrameFilter : public DmxFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FrameFilter, JudgesEachFrameAtTheNextBreak) {
    const FilterCase& c = GetParam();
    start(c.footprintEnd, 0);
    play({frame(1)});  // its header stage never fills: the next break judges nothing
    // Back to back: each break judges the frame before it.
    for (size_t i = 0; i <= c.lengths.size(); ++i) {
        uint64_t before = counters().dmxFrames;
        if (i < c.lengths.size())
            play({frame(c.lengths[i] - 1)});
        else
            closeWithBreak();
        if (i == 0) continue;
        EXPECT_EQ(counters().dmxFrames - before, c.accepted[i - 1] ? 1u : 0u)
            << c.name << ": frame " << i - 1 << " of " << c.lengths[i - 1] << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameFilter,
    ::testing::Values(
        FilterCase{"established 512 passes at once", 1, {512, 512}, {true, true}},
        FilterCase{"a new length needs two in a row", 1, {100, 100, 100}, {false, true, true}},
        FilterCase{"back to the old length needs two again", 1, {100, 100, 512, 512}, {false, true, false, true}},
        FilterCase{"alternating lengths are all rejected", 1, {100, 120, 100, 120, 100}, {false, false, false, false, false}},
        FilterCase{"below 32 is never taken", 1, {31, 31, 31}, {false, false, false}},
        FilterCase{"32 is", 1, {32, 32}, {false, true}},
        FilterCase{"below footprintEnd is never taken", 101, {100, 100, 101, 101}, {false, false, false, true}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Reception, DeliversEveryNthAcceptedFrame) {
    start(1, 4, 3);
    for (int i = 0; i < 11; ++i) controller->send(frame(512, uint8_t(i * 10)));
    controller->sendBreak();
    std::vector<uint8_t> delivered;
    sim::Time end = controller->idleAt() + sim::ms(1);
    while (sys.now() < end) {
        if (dev->wait(end - sys.now())) delivered.push_back(page->data[0]);
    }
    // Frame 0 is the first of a new length; frames 1 to 10 are accepted, and
    // the 3rd, 6th and 9th of them delivered.
    EXPECT_EQ(counters().dmxFrames, 10u);
    EXPECT_EQ(reg(4), 10u);
    EXPECT_EQ(reg(4), 0u) << "read and clear";
    EXPECT_EQ(delivered, (std::vector<uint8_t>{31, 61, 91}));
}

TEST_F(Reception, DividerZeroCountsButNeverDelivers) {
    start(1, 4, 0);
    play({frame(512), frame(512), frame(512)});
    closeWithBreak();
    EXPECT_EQ(counters().dmxFrames, 2u);
    EXPECT_EQ(status().event, DmxEventNone);
    EXPECT_FALSE(dev->notificationPending());
}

TEST_F(Reception, FootprintZeroNotifiesWithoutCopying) {
    std::memset(page->data, 0xEE, 16);
    start(1, 0);
    play({frame(512), frame(512), frame(512)});
    EXPECT_TRUE(dev->wait(sim::ms(1)));
    EXPECT_EQ(status().event, DmxEventSlots);
    EXPECT_EQ(page->data[0], 0xEE);
}

TEST_F(Reception, SlotOffsetsPickTheFootprint) {
    start(1, 4);  // slots 1 to 4, footprintEnd 5
    play({frame(40, 100), frame(40, 100), frame(40, 100)});
    ASSERT_EQ(counters().dmxFrames, 1u);
    EXPECT_EQ(std::vector<uint8_t>(page->data, page->data + 4), (std::vector<uint8_t>{101, 102, 103, 104}));

    write(11, 3);
    write(10, 300 + 3);  // slots 300..302 of a 512-slot frame
    play({frame(512, 0), frame(512, 0), frame(512, 0)});
    EXPECT_EQ(std::vector<uint8_t>(page->data, page->data + 3),
              (std::vector<uint8_t>{uint8_t(300), uint8_t(301), uint8_t(302)}));
}

TEST_F(Reception, FootprintLargerThanItsEndCopiesNothing) {
    std::memset(page->data, 0xEE, 16);
    start(1, 4);
    write(11, 8);  // N written, S + N still 5: S would be negative
    play({frame(512), frame(512), frame(512)});
    EXPECT_TRUE(dev->wait(sim::ms(1)));
    EXPECT_EQ(status().event, DmxEventSlots);
    EXPECT_EQ(page->data[0], 0xEE);
    EXPECT_TRUE(sys.board().bus.guestErrors().empty());
}

// A slot 0xFF whose stop bit reads low, at every stage of the packet: the
// header stage (slots 1 to 15, in which the start code is decided) and the
// body. The line is low only around the stop bit's middle, so the receiver
// takes one framing error and finds the next start bit in step.
struct FramingCase {
    size_t slot;
};
void PrintTo(const FramingCase& c, std::ostream* os) { *os << "slot " << c.slot; }

class FramingError : public DmxFixture, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingError, AbandonsTheFrameAndItsSlotsNeverReachThePage) {
    const size_t slot = GetParam().slot;
    start(1, 16);
    play({frame(512), frame(512), frame(512)});
    ASSERT_EQ(counters().dmxFrames, 1u);
    (void)reg(8);
    sim::DmxPacket bad = frame(512, 50);
    bad.bytes[slot] = 0xFF;
    bad.glitches.push_back({slot, sim::us(37), sim::us(2), false});
    play({bad, frame(512, 60)});  // bad's break judges the frame before it
    EXPECT_EQ(reg(8), 2u) << "one for the line error, one for abandoning";
    EXPECT_EQ(status().errorCode, DmxErrorLine);
    EXPECT_EQ(counters().dmxFrames, 2u) << "the spoilt frame is never judged";
    EXPECT_EQ(counters().candidateLength, 10u);
    EXPECT_EQ(usart().counts().framingErrors, 1u);
    closeWithBreak();  // judges the good frame after it: established length, passes
    EXPECT_EQ(counters().dmxFrames, 3u);
    EXPECT_EQ(status().errorCode, DmxErrorNone);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(page->data[i], uint8_t(60 + i + 1)) << "slot " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Table, FramingError,
                         ::testing::Values(FramingCase{1}, FramingCase{5}, FramingCase{15}, FramingCase{16},
                                           FramingCase{200}),
                         [](const auto& info) { return "slot_" + std::to_string(info.param.slot); });

TEST_F(Reception, LineErrorBetweenPacketsOnlyDropsTheCandidate) {
    start(1, 2);
    play({frame(512), frame(512), frame(512)});
    (void)reg(8);
    // Two bytes after the 513th: the PDC is exhausted, so the second overruns
    // the first and the bad stop bit of the third is a framing error.
    sim::DmxPacket longer = frame(514);
    longer.framingErrorAt = 514;
    play({longer});
    EXPECT_EQ(reg(8), 0u);
    EXPECT_EQ(counters().candidateLength, 10u);
    closeWithBreak();
    EXPECT_EQ(counters().dmxFrames, 3u) << "513 measured: the established length";
}

TEST_F(Reception, StartCodesNotTakenAreAbandonedWithOneError) {
    start(1, 2);
    // RDM or firmware switched off by the application; a text packet is never taken.
    struct Case {
        uint8_t startCode;
        Value rdm, firmware;
    };
    for (Case c : {Case{0xCC, 0, 1}, Case{0xBB, 1, 0}, Case{0x17, 1, 1}}) {
        const uint8_t sc = c.startCode;
        write(15, c.rdm);
        write(16, c.firmware);
        (void)reg(8);
        (void)reg(9);
        play({packet(std::vector<uint8_t>(40, sc))});
        EXPECT_EQ(reg(8), 1u) << int(sc);
        EXPECT_EQ(reg(9), 0u) << "errorCode unchanged";
        EXPECT_EQ(status().mode, DmxModeResync);
        EXPECT_EQ(status().packetKind, DmxPacketAbandoned);
        EXPECT_EQ(reg(6), sc);
    }
    closeWithBreak();
    EXPECT_EQ(reg(8), 0u) << "an abandoned packet is not judged";
}

// A packet shorter than the header stage after frames of an established
// length: measured by what it holds, whatever the packet before it was.
struct ShortCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Value errorCode;  // after the break that ends it
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class ShortPacket : public DmxFixture, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortPacket, IsMeasuredByWhatItHoldsAndNothingOfItIsDelivered) {
    const ShortCase& c = GetParam();
    start(1, 16);
    // The short packet's break judges the fourth frame.
    play({frame(510), frame(510), frame(510), frame(510), packet(c.bytes)});
    ASSERT_EQ(counters().dmxFrames, 3u);
    ASSERT_EQ(reg(5), 511u);
    (void)reg(8);
    while (dev->wait(0)) {
    }
    std::memset(page->data, 0x5A, 16);
    closeWithBreak();
    EXPECT_EQ(reg(8), 1u) << "one error for the short packet";
    EXPECT_EQ(status().errorCode, c.errorCode);
    EXPECT_EQ(counters().dmxFrames, 3u);
    EXPECT_FALSE(dev->notificationPending()) << "nothing delivered";
    EXPECT_EQ(page->data[0], 0x5A);
    EXPECT_EQ(counters().candidateLength, 511u) << "the established length stays";
    // The next frame of that length passes at once.
    play({frame(510, 70)});
    closeWithBreak();
    EXPECT_EQ(counters().dmxFrames, 4u);
    EXPECT_EQ(page->data[0], 71);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortPacket,
    ::testing::Values(
        ShortCase{"dmx_14_bytes", [] {
                      std::vector<uint8_t> v(14, 0xEE);
                      v[0] = 0;
                      return v;
                  }(),
                  DmxErrorRejected},
        ShortCase{"dmx_15_bytes_the_break_fills_the_header_stage", std::vector<uint8_t>(15, 0), DmxErrorRejected},
        ShortCase{"dmx_start_code_alone", {0}, DmxErrorRejected},
        ShortCase{"text_packet_ignored_as_such", {0x17, 'o', 'k'}, DmxErrorNone},
        ShortCase{"rdm_start_code_ignored_as_such", {0xCC, 1, 24}, DmxErrorNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reception, BreakRightAfterABreakJudgesNothing) {
    start(1, 2);
    play({frame(512), frame(512), frame(512)});
    (void)reg(8);
    closeWithBreak();  // judges the last frame
    closeWithBreak();  // ends a packet of no bytes
    EXPECT_EQ(reg(8), 0u);
    EXPECT_EQ(counters().dmxFrames, 2u);
}

TEST_F(Reception, StopCommandDuringReceptionKeepsTheState) {
    start(1, 2);
    controller->send(frame(512));
    controller->send(frame(512));
    sys.runUntil(sys.now() + sim::ms(30));  // inside the second frame
    ASSERT_EQ(status().phase, DmxPhaseDmxFrame);
    write(3, 1);
    EXPECT_EQ(status().mode, DmxModeDmx);
    EXPECT_EQ(status().phase, DmxPhaseDmxFrame);
    uint64_t taken = interrupts();
    play({frame(512), frame(512)});
    EXPECT_EQ(interrupts(), taken) << "the USART is stopped";
    EXPECT_FALSE(usart().receiverEnabled());
}

TEST_F(Reception, APacketCostsAtMostFourInterrupts) {
    start(1, 2);
    play({frame(512), frame(512)});
    uint64_t before = interrupts();
    play({frame(512)});
    EXPECT_EQ(interrupts() - before, 4u) << "break start and end, header stage, 513 bytes";
    before = interrupts();
    play({frame(100)});
    EXPECT_EQ(interrupts() - before, 3u) << "a shorter frame is closed by the next break";
}

TEST_F(Reception, FlushesTheHeaderAndTheFootprintBeforeReadingThem) {
    start(3, 5);
    play({frame(512), frame(512)});
    size_t before = sys.flushes().size();
    play({frame(512)});
    ASSERT_EQ(sys.flushes().size() - before, 2u);
    const auto& f = sys.flushes();
    EXPECT_EQ(f[before].length, 5u) << "the footprint, at the judging break";
    EXPECT_EQ(f[before + 1].length, 16u) << "the header stage";
}

TEST_F(Reception, BreakShorterThanACharacterIsNotSeen) {
    start(1, 2);
    play({frame(512), frame(512)});
    uint64_t breaks = counters().breakCount;
    sim::DmxPacket shortBreak = frame(512);
    shortBreak.breakLength = sim::us(20);  // RXBRK needs 9.5 bits of low: 38 us
    play({shortBreak});
    EXPECT_EQ(counters().breakCount, breaks);
    play({frame(512)});
    EXPECT_EQ(counters().breakCount, breaks + 1);
}

TEST_F(Reception, NoiseInASlotChangesItsValue) {
    start(1, 2);
    sim::DmxPacket noisy = frame(512, 0);  // slot 1 holds 1: bit 0 high
    // Low across the middle of bit 0 (the second bit period of the byte).
    noisy.glitches.push_back({1, sim::us(5), sim::us(2), false});
    play({frame(512, 0), frame(512, 0), noisy, frame(512, 0)});
    EXPECT_EQ(page->data[0], 0) << "slot 1 read as 0";
    EXPECT_EQ(page->data[1], 2);
}

TEST_F(Reception, WrongDivisorLosesTheFrames) {
    start(1, 2);
    // The controller sends at 20 % below the port's rate.
    controller = std::make_unique<sim::DmxController>(sys.board().clock, line, 200000);
    play({frame(512), frame(512), frame(512), frame(512)});
    EXPECT_EQ(counters().dmxFrames, 0u);
    EXPECT_GT(usart().counts().framingErrors, 0u);
}

// The delivery of a 512-slot footprint copies the frame in the port's
// handler; the processor's cost model charges that copy by its bytes in every
// build (AddressSanitizer's builds turn the copy into a call of their own
// checking routine, renamed to a counting forwarder as the library's is), so
// the run that delivers takes at least entry, handler, copy and exit.
TEST_F(Reception, TheDeliveryCopyIsChargedToItsInterruptInEveryBuild) {
    sim::Time longest = 0;
    sys.onInterrupt = [&](const host::System::InterruptRun& r) {
        if (r.vector == int32_t(Dev1Vector)) longest = std::max(longest, r.left - r.taken);
    };
    start(1, 512);
    play({frame(512, 1), frame(512, 2), frame(512, 3), frame(512, 4)});
    closeWithBreak();
    sys.onInterrupt = nullptr;
    ASSERT_EQ(counters().dmxFrames, 3u);
    EXPECT_EQ(page->data[511], uint8_t(4 + 512)) << "the last frame's slot 512";
    const host::CostModel& c = sys.options().cost;
    EXPECT_GE(longest, c.entry + c.handlerRun(Dev1Vector, 1, 512) + c.exit);
}

}  // namespace
}  // namespace dmxtest
