// Interrupts served late. The processor is held off (a higher-priority
// handler, a masked section) for a chosen time from a chosen moment on the
// line, from 0 to past 200 us in quarter characters (11 bits at 4 us: 11 us).
// Whatever the latency, nothing reaches the application corrupt, torn or as
// good when it was not, and what is lost is counted.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dmx/fw_fixture.h"
#include "dmx/rdm_fixture.h"

namespace dmxtest {
namespace {

constexpr sim::Time Character = sim::us(44);  // 11 bits at 250000 bit/s
constexpr sim::Time QuarterCharacter = sim::us(11);

// 0 to 220 us: in quarter characters from `fineFrom` to `fineTo`, where the
// interrupt's cause meets the next event on the line, in whole characters
// elsewhere.
std::vector<sim::Time> latencies(sim::Time fineFrom = 0, sim::Time fineTo = sim::us(220)) {
    std::vector<sim::Time> v;
    for (sim::Time t = 0; t <= sim::us(220);)
        v.push_back(t), t += t >= fineFrom && t < fineTo ? QuarterCharacter : Character;
    return v;
}

std::string micro(sim::Time t) { return std::to_string(t / sim::us(1)) + "us"; }

// When byte `index` (0: the start code) of a packet sent at `breakStart`
// begins, for the controller's default break and mark after break.
sim::Time byteStart(sim::Time breakStart, size_t index) {
    const sim::DmxPacket p;
    return breakStart + p.breakLength + p.markAfterBreak + Character * index;
}

// ---- DMX frames with a line error and the next break right after ---------

constexpr size_t Slots = 100;

struct FrameCase {
    unsigned usart;
    size_t slot;  // the spoilt slot (1 to Slots)
    sim::Time latency;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << "DmxDev" << c.usart << " slot " << c.slot << " served " << micro(c.latency) << " late";
}

class LateFrame : public DmxFixture, public ::testing::WithParamInterface<FrameCase> {
protected:
    void SetUp() override {
        DmxFixture::SetUp();
        if (GetParam().usart != 1) attach(GetParam().usart);
    }
    // Every page the application finds after a wake-up, as it would take it.
    std::vector<std::vector<uint8_t>> takePages(sim::Time until) {
        std::vector<std::vector<uint8_t>> pages;
        while (sys.now() < until) {
            if (!dev->wait(until - sys.now())) continue;
            if (status().event == DmxEventSlots) pages.emplace_back(page->data, page->data + Slots);
        }
        return pages;
    }
};

std::vector<uint8_t> slotsOf(const sim::DmxPacket& p) { return {p.bytes.begin() + 1, p.bytes.end()}; }

// A frame whose slot has a bad stop bit, then at once a good frame: held
// from 36 us into the spoilt slot (2 us before FRAME rises), the handler
// finds the framing error alone, or, when the spoilt slot is the last, the
// framing error and the next break together. The spoilt frame is never
// delivered; the good one after it is, whatever the latency.
TEST_P(LateFrame, SpoiltFrameNeverReachesThePageTheNextOneDoes) {
    const FrameCase& c = GetParam();
    start(1, Slots);
    const sim::DmxPacket before = frame(Slots, 10);
    play({before, before, before});  // a new length: the second is accepted, the third judged later
    ASSERT_EQ(counters().dmxFrames, 1u);
    (void)takePages(sys.now() + sim::us(1));
    (void)reg(8);

    sim::DmxPacket bad = frame(Slots, 50);
    bad.bytes[c.slot] = 0xFF;
    bad.glitches.push_back({c.slot, sim::us(37), sim::us(2), false});
    const sim::DmxPacket good = frame(Slots, 90);
    const sim::Time badStart = controller->send(bad);
    controller->send(good);
    controller->sendBreak();  // judges the good frame
    sys.holdInterruptsAt(byteStart(badStart, c.slot) + sim::us(36), c.latency);
    const auto pages = takePages(controller->idleAt() + sim::us(300));

    EXPECT_EQ(usart().counts().framingErrors, 1u);
    for (const auto& p : pages) {
        EXPECT_NE(p, slotsOf(bad)) << "the spoilt frame was delivered";
        EXPECT_TRUE(p == slotsOf(good) || p == slotsOf(before)) << "a page of neither frame";
    }
    // Served after the next break has ended, the USART shows the break's
    // start and end as one RXBRK: the port takes the break's end for its
    // start, and the good frame's header stage ends in the wrong phase. The
    // frame is lost, and counted.
    const sim::Time breakEnds = Character - sim::us(36) + sim::DmxPacket{}.breakLength;
    const bool delivered = !pages.empty() && pages.back() == slotsOf(good);
    if (c.slot != Slots || c.latency < breakEnds) {
        EXPECT_TRUE(delivered) << "the good frame was lost";
        EXPECT_EQ(counters().dmxFrames, 3u) << "the spoilt frame judged, or the good one lost";
        EXPECT_EQ(reg(8), 2u) << "one for the line error, one for abandoning";
        EXPECT_EQ(status().errorCode, DmxErrorNone);
    } else if (!delivered) {
        EXPECT_EQ(counters().dmxFrames, 2u) << "the spoilt frame judged";
        EXPECT_GE(reg(8), 3u) << "the good frame lost without a count";
    }
}

std::vector<FrameCase> frameCases() {
    std::vector<FrameCase> v;
    // The last slot meets the next break: every quarter character (on the
    // second port where the two meet). A slot inside the frame: the header stage's end (slot 15) and
    // the start code's neighbour, coarser.
    for (sim::Time l : latencies()) v.push_back({1, Slots, l});
    for (sim::Time l : latencies(sim::us(33), sim::us(121))) v.push_back({2, Slots, l});
    for (unsigned l : {30u, 45u, 60u}) v.push_back({1, Slots, sim::us(l)});
    for (sim::Time l : latencies(0, sim::us(110))) v.push_back({1, 15, l});
    for (sim::Time l : latencies(sim::us(220))) v.push_back({2, 1, l});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sweep, LateFrame, ::testing::ValuesIn(frameCases()), [](const auto& info) {
    return "DmxDev" + std::to_string(info.param.usart) + "_slot" + std::to_string(info.param.slot) + "_late" +
           micro(info.param.latency);
});

// ---- firmware uploads -----------------------------------------------------

constexpr size_t UploadLength = 700;  // blocks of 500 and 200

enum class Stage { HeaderEnd, BlockEnd };
struct UploadCase {
    unsigned usart;
    Stage stage;
    sim::Time latency;
};
const char* nameOf(Stage s) {
    switch (s) {
    case Stage::HeaderEnd: return "header_end";
    case Stage::BlockEnd: return "block_end";
    }
    return "?";
}
void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << "DmxDev" << c.usart << " " << nameOf(c.stage) << " served " << micro(c.latency) << " late";
}

class LateUpload : public FirmwareFixture, public ::testing::WithParamInterface<UploadCase> {
protected:
    void SetUp() override {
        FirmwareFixture::SetUp();
        if (GetParam().usart != 1) attach(GetParam().usart);
    }
};

// Held from 2 us before the interrupt's cause: the end of the header's 16th
// byte (the header stage), or the last byte of a 500-byte block. The upload
// arrives whole.
TEST_P(LateUpload, ArrivesWhole) {
    const UploadCase& c = GetParam();
    arm();
    sim::DmxUpload u;
    u.image = testImage(UploadLength, 7);
    // A first byte that reads as a whole character at the DMX rate too (a
    // start bit of two DMX bits, then mark), so that past the gap the header
    // stage finds it in the PDC rather than a framing error.
    u.image[0] = 0xFF;
    const sim::Time headerStart = controller->idleAt();
    const sim::Time streamStart = controller->sendUpload(u);
    const sim::Time streamByte = sim::cyclesToTime(10, sim::DmxUpload::FirmwareRate);
    sim::Time cause = 0;
    switch (c.stage) {
    case Stage::HeaderEnd: cause = byteStart(headerStart, 15) + sim::us(38); break;
    case Stage::BlockEnd: cause = streamStart + streamByte * 500 - streamByte / 20; break;
    }
    sys.holdInterruptsAt(cause - sim::us(2), c.latency);
    Taken t = takeUpload();
    // Past two characters of the stream after a block's last byte, with the
    // PDC exhausted, the second overruns the first, which waited in RHR: the
    // hardware has lost a byte. The block in hand is whole; the upload ends
    // there, abandoned with one error.
    const bool lost = t.lengths.size() < 2;
    if (c.stage == Stage::HeaderEnd && c.latency > u.gap + Character) {
        // The image's first character, read at the DMX rate, is in the
        // header's place: the upload is abandoned before a byte is handed
        // over, and counted.
        EXPECT_EQ(t.uploadsAccepted, 0u);
        EXPECT_GE(reg(8), 1u);
        EXPECT_TRUE(t.bytes.empty());
        return;
    }
    EXPECT_EQ(t.uploadsAccepted, 1u);
    if (c.stage == Stage::HeaderEnd || c.latency < 2 * streamByte - sim::us(4) || !lost) {
        EXPECT_EQ(reg(8), 0u);
        EXPECT_EQ(firstDifference(t.bytes, u.image), "");
        EXPECT_EQ(t.lengths, (std::vector<Value>{500, 200}));
        return;
    }
    EXPECT_EQ(reg(8), 1u) << "a byte lost without a count";
    EXPECT_EQ(status().mode, DmxModeResync) << "the upload goes on without the lost byte";
    EXPECT_EQ(firstDifference(t.bytes, std::vector<uint8_t>(u.image.begin(), u.image.begin() + 500)), "");
    EXPECT_EQ(t.lengths, std::vector<Value>{500});
}

std::vector<UploadCase> uploadCases() {
    std::vector<UploadCase> v;
    // The header's 17th byte comes a character after the header stage's
    // end; the stream's second byte after a block two stream characters
    // (160 us) after its last one.
    for (sim::Time l : latencies(0, sim::us(110))) v.push_back({1, Stage::HeaderEnd, l});
    for (sim::Time l : latencies(sim::us(132), sim::us(220))) v.push_back({1, Stage::BlockEnd, l});
    for (sim::Time l : latencies(sim::us(220))) v.push_back({2, Stage::HeaderEnd, l});
    // Past the 200 us gap before the stream and its first character: the
    // image's first bytes meet a USART still at the DMX rate.
    for (unsigned l : {308u, 440u, 616u}) v.push_back({1, Stage::HeaderEnd, sim::us(l)});
    for (sim::Time l : latencies(sim::us(220))) v.push_back({2, Stage::BlockEnd, l});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sweep, LateUpload, ::testing::ValuesIn(uploadCases()), [](const auto& info) {
    return "DmxDev" + std::to_string(info.param.usart) + "_" + nameOf(info.param.stage) + "_late" +
           micro(info.param.latency);
});

// ---- RDM requests ---------------------------------------------------------

enum class RdmStage { HeaderStage, RequestEnd };
struct RdmCase {
    RdmStage stage;
    sim::Time latency;
};
const char* nameOf(RdmStage s) { return s == RdmStage::HeaderStage ? "header_stage" : "request_end"; }
void PrintTo(const RdmCase& c, std::ostream* os) {
    *os << "RDM " << nameOf(c.stage) << " served " << micro(c.latency) << " late";
}

class LateRdm : public RdmFixture, public ::testing::WithParamInterface<RdmCase> {};

// A SET for the port with 20 bytes of data, held from 8 us before the end of
// the header stage's 16th byte (where the request's length cuts the PDC's
// count) or of the checksum's last byte (where the request ends). The page
// holds the request as sent, and the application's response goes out whole.
TEST_P(LateRdm, RequestReachesThePageAsSentAndIsAnswered) {
    const RdmCase& c = GetParam();
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x31 + 7 * i);
    sim::RdmRequest r = request(Own, sim::rdm::Set, 0x2345, data);
    r.transaction = 0x77;
    const size_t length = r.encode().size();
    const sim::Time end = port->controller.send(r);
    const sim::Time cause = c.stage == RdmStage::RequestEnd ? end : end - Character * (length - 16);
    sys.holdInterruptsAt(cause - sim::us(8), c.latency);
    ASSERT_TRUE(port->dev->wait(sim::ms(3)));
    EXPECT_EQ(port->status().event, DmxEventRequest);
    const RdmRequestHeader h = port->pageRequest();
    EXPECT_EQ(h.transactionNumber, 0x77u);
    EXPECT_EQ(h.parameterId, 0x2345u);
    EXPECT_EQ(h.parameterDataLength, data.size());
    const uint8_t* p = port->page->data + 0x228;
    EXPECT_EQ(std::vector<uint8_t>(p, p + data.size()), data);

    const std::vector<uint8_t> answer = {0xA1, 0xB2, 0xC3};
    port->respond(responseTo(r, answer));
    sys.runUntil(end + sim::ms(3));
    const sim::RdmReply reply = port->controller.decode(end);
    EXPECT_EQ(reply.kind, sim::RdmReply::Kind::Response);
    EXPECT_TRUE(reply.checksumOk);
    EXPECT_EQ(reply.transaction, 0x77u);
    EXPECT_EQ(reply.data, answer);
    EXPECT_EQ(port->status().rdmPackets, 1u);
    EXPECT_EQ(port->status().rdmChecksumErrors, 0u);
    EXPECT_EQ(port->reg(8), 0u);
}

std::vector<RdmCase> rdmCases() {
    // The header stage's end meets the next characters, which the count cut
    // must include; after the request's end the line is silent.
    std::vector<RdmCase> v;
    for (sim::Time l : latencies(0, sim::us(132))) v.push_back({RdmStage::HeaderStage, l});
    for (sim::Time l : latencies(sim::us(220))) v.push_back({RdmStage::RequestEnd, l});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sweep, LateRdm, ::testing::ValuesIn(rdmCases()), [](const auto& info) {
    return std::string(nameOf(info.param.stage)) + "_late" + micro(info.param.latency);
});

}  // namespace
}  // namespace dmxtest
