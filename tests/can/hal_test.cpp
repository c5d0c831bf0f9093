// The controller layer's register effects: mailbox loading by object type and
// format, reading frames back, allocation, bit timing, power modes and the
// interrupt's dispatch order.
#include <string>
#include <vector>

#include "can/can_support.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "platform/host/interrupts.h"
#include "support/board_fixture.h"

namespace cantest {
namespace {

namespace reg = at91::can;
using fixture::W;

// Mailbox 9 is unused by the device, so the layer can be driven directly.
constexpr Value kFree = 9;

struct LoadCase {
    const char* name;
    Value format;
    Value type;
    Value id, mask;
    uint8_t length;
    uint32_t mid, mam, mot;
    uint32_t mcr;  // after canHal_ObjTxEnable
    bool dataLoaded;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadMailbox : public CanDevice, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadMailbox, WritesIdentifierMaskTypeAndControl) {
    const LoadCase& c = GetParam();
    canHal_SetFormat(c.format);
    hw::write32(reg::MDL(kFree), 0xAAAAAAAA);
    canHal_Obj o = frameObj(c.id, c.length, {1, 2, 3, 4, 5, 6, 7, 8});
    o.type = c.type;
    o.mask = c.mask;
    canHal_Obj before = o;
    canHal_SetObj(kFree, &o);
    EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0) << "the object is left as it was";
    EXPECT_EQ(can().mailbox(kFree).mid, c.mid);
    EXPECT_EQ(can().mailbox(kFree).mam, c.mam);
    EXPECT_EQ(can().mailbox(kFree).mot(), c.mot);
    EXPECT_EQ(can().mailbox(kFree).mdl, c.dataLoaded ? 0x04030201u : 0xAAAAAAAAu);
    sys.board().bus.startTrace(reg::BASE, reg::BASE + 0x3FFF);
    EXPECT_EQ(canHal_ObjTxEnable(kFree), 1u << kFree);
    EXPECT_TRUE(fixture::sameAccesses(sys.board().bus.stopTrace(), {W(reg::MCR(kFree), c.mcr), W(reg::IER, 1u << kFree)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadMailbox,
    ::testing::Values(
        LoadCase{"receive_standard", 0, 2, 0x123, 0x7FF, 0, 0x048C0000, 0x3FFC0000, 1, 0x00800000, false},
        LoadCase{"receive_extended", 1, 2, 0x1ABCDEF, 0x1FFFFFFF, 8, 0x21ABCDEF, 0x3FFFFFFF, 1, 0x00880000, false},
        LoadCase{"transmit", 1, 1, 0x55, 0x1FFFFFFF, 8, 0x20000055, 0x3FFFFFFF, 3, 0x00880000, true},
        LoadCase{"remote_transmit", 1, 5, 0x55, 0x1FFFFFFF, 2, 0x20000055, 0x3FFFFFFF, 3, 0x00920000, false},
        LoadCase{"consumer", 1, 3, 0x55, 0, 4, 0x20000055, 0x20000000, 4, 0x00940000, false},
        LoadCase{"producer", 1, 4, 0x55, 0, 4, 0x20000055, 0x20000000, 5, 0x00840000, false},
        LoadCase{"type0_disabled", 1, 0, 0x55, 0, 3, 0x20000055, 0x20000000, 0, 0x00830000, false},
        LoadCase{"type6_disabled", 0, 6, 0x7, 0x7FF, 3, 0x001C0000, 0x3FFC0000, 0, 0x00830000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CanDevice, GetObjReadsFramesBackWithTheMaskAsStored) {
    // Catch-all reception on; a standard and an extended frame arrive.
    sim::CanNode node(bus(), "node");
    canHal_SetFormat(0);
    canHal_Obj std11 = frameObj(0x123, 0);
    std11.type = canHal_TypeReceive;
    std11.mask = 0x7FF;
    canHal_SetObj(kFree, &std11);
    sim::CanFrame f = busFrame(0x123, 3, {9, 8, 7});
    f.extended = false;
    node.send(f);
    sys.runFor(sim::us(300));
    canHal_Obj got;
    std::memset(&got, 0xEE, sizeof got);
    canHal_GetObj(kFree, &got, got.data, &got.length);
    EXPECT_EQ(got.type, canHal_TypeReceive);
    EXPECT_EQ(got.id, 0x123u);
    EXPECT_EQ(got.mask, 0xFFFu) << "MIDE stays in the mask: bit 11 for a standard frame";
    EXPECT_EQ(got.length, 3);
    EXPECT_EQ(got.data[0], 9);
    EXPECT_EQ(got.data[2], 7);
    EXPECT_EQ(got.data[3], 0xEE) << "only the frame's bytes are copied";
}

TEST_F(CanDevice, GetObjOfRemoteFrameAndOversizedLengthCode) {
    sim::CanNode node(bus(), "node");
    canHal_Obj rx = frameObj(0, 0);
    rx.type = canHal_TypeReceive;
    canHal_SetObj(kFree, &rx);
    node.send(busFrame(0x1000, 5, {}, true));
    sys.runFor(sim::us(300));
    canHal_Obj got{};
    canHal_GetObj(kFree, &got, got.data, &got.length);
    EXPECT_EQ(got.type, canHal_TypeConsumer) << "a remote frame reads back as type 3";
    EXPECT_EQ(got.length, 5);
    EXPECT_EQ(got.id, 0x1000u);
    EXPECT_EQ(got.mask, 0x20000000u);

    // A length code of 12: eight bytes, reported as 8; nothing beyond the data area.
    hw::write32(reg::MCR(kFree), reg::MCR_MTCR);
    sim::CanFrame big = busFrame(0x77, 12, {1, 2, 3, 4, 5, 6, 7, 8});
    node.send(big);
    sys.runFor(sim::us(300));
    struct {
        canHal_Obj obj;
        uint8_t guard[16];
    } area;
    std::memset(&area, 0x5A, sizeof area);
    canHal_GetObj(kFree, &area.obj, area.obj.data, &area.obj.length);
    EXPECT_EQ(area.obj.length, 8);
    EXPECT_EQ(area.obj.data[7], 8);
    for (uint8_t b : area.obj.unused) EXPECT_EQ(b, 0x5A);
    for (uint8_t b : area.guard) EXPECT_EQ(b, 0x5A);
}

TEST_F(CanDevice, RequestObjIsATestAndSetUntilDelObj) {
    EXPECT_EQ(canHal_RequestObj(kFree), 1u);
    EXPECT_EQ(canHal_RequestObj(kFree), 0u);
    canHal_DelObj(kFree);
    EXPECT_EQ(canHal_RequestObj(kFree), 1u);
}

TEST_F(CanDevice, DelObjDisablesAbortsAndKeepsIdentifier) {
    canHal_Obj o = frameObj(0x42, 1);
    o.type = canHal_TypeTransmit;
    canHal_SetObj(kFree, &o);
    uint32_t mmrBefore = can().mailbox(kFree).mmr;
    sys.board().bus.startTrace(reg::BASE, reg::BASE + 0x3FFF);
    canHal_DelObj(kFree);
    auto writes = fixture::writesOf(sys.board().bus.stopTrace());
    EXPECT_TRUE(fixture::sameAccesses(writes, {W(reg::IDR, 1u << kFree), W(reg::MCR(kFree), reg::MCR_MACR),
                                               W(reg::MMR(kFree), mmrBefore & ~reg::MMR_MOT_MASK)}));
    EXPECT_EQ(can().mailbox(kFree).mid, 0x20000042u);
}

TEST_F(CanDevice, BaudrateOnlyFromTheTableAndPowerModeIsStored) {
    canHal_SetBaudrate(canHal_Baud500k);
    EXPECT_EQ(can().br(), canHal_Baud500k);
    EXPECT_TRUE(can().mr() & sim::Can::MR_CANEN);
    canHal_SetBaudrate(0);
    EXPECT_EQ(can().br(), canHal_Baud500k) << "a word outside the table changes nothing";
    EXPECT_EQ(canHal_context.config.baudrate, canHal_Baud500k);
    EXPECT_TRUE(can().mr() & sim::Can::MR_CANEN) << "switched off and back on";

    sys.board().bus.startTrace(reg::BASE, reg::BASE + 0x3FFF);
    canHal_SetPowermode(7);
    EXPECT_TRUE(sys.board().bus.stopTrace().empty());
    EXPECT_EQ(canHal_context.config.powerMode, 7u);
    canHal_SetBaudrate(canHal_Baud1000k);
    EXPECT_FALSE(can().mr() & sim::Can::MR_CANEN) << "mode 7 leaves it off";
    canHal_SetPowermode(canHal_PowerOn);
    sys.runFor(sim::us(50));
    EXPECT_TRUE(can().synchronised());
}

TEST_F(CanDevice, LowPowerModeSleepsAndModeTwoWakesIt) {
    canHal_SetPowermode(canHal_PowerLow);
    EXPECT_TRUE(can().status() & sim::Can::SLEEP);
    EXPECT_FALSE(can().status() & sim::Can::WAKEUP);
    canHal_SetPowermode(canHal_PowerOn);
    EXPECT_FALSE(can().mr() & sim::Can::MR_LPM);
    EXPECT_TRUE(can().status() & sim::Can::WAKEUP);
}

std::vector<std::string> calls;
void recordMailbox(Value n) { calls.push_back("mb" + std::to_string(n)); }
void recordError(Value n) { calls.push_back("err" + std::to_string(n)); }

TEST_F(CanDevice, InterruptServesMailboxesAscendingThenErrorBits) {
    // Mailboxes 4 and 1 configured as transmit show ready at once.
    calls.clear();
    canHal_Handler savedRx = canHal_context.rxTxHandler, savedErr = canHal_context.errorHandler;
    canHal_context.rxTxHandler = recordMailbox;
    canHal_context.errorHandler = recordError;
    canHal_Obj o = frameObj(1, 0);
    o.type = canHal_TypeTransmit;
    canHal_SetObj(4, &o);
    canHal_SetObj(1, &o);
    sys.board().bus.startTrace(reg::BASE, reg::BASE + 0x3FFF);
    canHal_Interrupt(nullptr, nullptr);
    auto trace = sys.board().bus.stopTrace();
    canHal_context.rxTxHandler = savedRx;
    canHal_context.errorHandler = savedErr;
    EXPECT_EQ(calls, (std::vector<std::string>{"mb1", "mb4", "err16"}));
    EXPECT_TRUE(fixture::sameAccesses(trace, {fixture::R(reg::SR), W(reg::IDR, 1u << 1), W(reg::IDR, 1u << 4),
                                              W(reg::IDR, 1u << 16)}));
}

TEST_F(CanDevice, InterruptWithoutHandlersEndsAndSilencesTheSource) {
    canHal_Handler savedRx = canHal_context.rxTxHandler;
    canHal_context.rxTxHandler = nullptr;
    canHal_Obj o = frameObj(1, 0);
    o.type = canHal_TypeTransmit;
    canHal_SetObj(kFree, &o);
    canHal_ObjRxEnable(kFree);  // the line is up: the interrupt runs now
    canHal_context.rxTxHandler = savedRx;
    EXPECT_EQ(can().imr() & (1u << kFree), 0u);
    EXPECT_GE(sys.interrupts().vector(17).taken, 1u);
    EXPECT_LE(sys.interrupts().vector(17).taken, 2u);
}

TEST_F(CanDevice, SecondConfigNodeResetsMailboxesOnly) {
    canHal_Obj o = frameObj(1, 0);
    o.type = canHal_TypeTransmit;
    canHal_RequestObj(kFree);
    canHal_SetObj(kFree, &o);
    canHal_Config other{canHal_Baud1000k, canHal_PowerOn, canHal_FormatExtended, nullptr, nullptr};
    EXPECT_EQ(canHal_ConfigNode(&other), 1u);
    EXPECT_EQ(canHal_context.mailboxAllocated[kFree], 0u);
    EXPECT_EQ(can().mailbox(kFree).mot(), 0u);
    EXPECT_EQ(can().mailbox(kFree).mid, 0u);
    EXPECT_EQ(canHal_context.rxTxHandler, can_rxTxInterruptHandler);
    EXPECT_EQ(canHal_context.errorHandler, can_errorInterruptHandler);
    EXPECT_EQ(sys.interrupts().vector(17).handler, canHal_Interrupt);
}

}  // namespace
}  // namespace cantest
