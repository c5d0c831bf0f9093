// The AIC and the cascaded PIO controllers as the interrupt framework drives
// them: the records after start-up, pin changes dispatched through the cascade,
// spurious interrupts, and the source-mode methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsp/board.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "platform/host/interrupts.h"
#include "platform/host/system.h"
#include "sim/models/pins.h"
#include "support/board_fixture.h"

using namespace at91;

namespace {

std::vector<InterruptControllerRecord*> controllers(host::System& sys) {
    std::vector<InterruptControllerRecord*> out;
    for (InterruptControllerRecord* r = sys.interrupts().root(); r && out.size() < 8; r = r->next) out.push_back(r);
    return out;
}

TEST(InterruptControllers, AreRegisteredAsTheAicWithThreeCascadedPorts) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    auto list = controllers(sys);
    ASSERT_EQ(list.size(), 4u);
    // Each child follows its parent in the framework's list, the last
    // registered first.
    const Value firstVectors[] = {5, 101, 69, 37};
    const int32_t parentLines[] = {-1, 4, 3, 2};  // AIC sources of PIOC/D/E, PIOB, PIOA
    for (size_t i = 0; i < 4; ++i) {
        InterruptControllerRecord* r = list[i];
        SCOPED_TRACE("controller of first vector " + std::to_string(firstVectors[i]));
        EXPECT_EQ(r->firstVector, firstVectors[i]);
        EXPECT_EQ(r->topLevel, 31u);
        EXPECT_EQ(r->lineCount, 32u);
        EXPECT_EQ(r->lineTable, r->lines);
        EXPECT_EQ(r->reserved, 0u);
        EXPECT_TRUE(r->SetCurrentLevel && r->UpdateLineMasks && r->GetPendingLine && r->EndOfInterrupt &&
                    r->ClearLevelMaskBit && r->SetLevelMaskBit && r->DisableLine && r->EnableLine);
        const bool root = i == 0;
        EXPECT_EQ(r->SetSense != nullptr, root);
        EXPECT_EQ(r->SetPolarity != nullptr, root);
        if (!root) {
            EXPECT_EQ(r->parent, list[0]);
            ASSERT_EQ(r->parentLine, parentLines[i]);
            EXPECT_EQ(list[0]->lineTable[r->parentLine].child, r);
        }
        // Level masks as the framework's levels demand: line n may interrupt
        // at level L exactly when its level index is above L.
        for (Value level = 0; level < 32; ++level)
            for (Value line = 0; line < 32; ++line)
                ASSERT_EQ((r->levelMask[level] >> line) & 1u, r->lineTable[line].levelIndex > int32_t(level) ? 1u : 0u)
                    << "level " << level << " line " << line;
    }
    // The PIO ports' pin interrupts are all off until a vector is enabled.
    for (uint32_t port : {pio::PIOA, pio::PIOB, pio::PIOD}) EXPECT_EQ(fixture::peek(sys, port + pio::IMR), 0u);
}

// What a test handler saw.
struct Seen {
    int runs = 0;
    uint32_t portMask = 0;  // the port's PIO_IMR while the handler ran
    uint32_t aicMask = 0;   // AIC_IMR while the handler ran
};

Value noteHandler(void*, void* argument) {
    auto* seen = static_cast<Seen*>(argument);
    ++seen->runs;
    return 0;
}

struct PinCase {
    const char* name;
    uint32_t port;  // 0 PIOA .. 4 PIOE
    uint32_t pin;
    Value vector;
};
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class PinChange : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinChange, ReachesItsVectorThroughTheCascadeEveryTime) {
    const PinCase& c = GetParam();
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    static Seen seen;
    static uint32_t portBase;
    seen = {};
    portBase = pio::base(c.port);
    SetExceptionHandler(
        c.vector,
        [](void*, void* arg) -> Value {
            auto* s = static_cast<Seen*>(arg);
            ++s->runs;
            s->portMask = host::System::current().board().bus.peek(portBase + pio::IMR).value_or(0xDEAD);
            s->aicMask = host::System::current().board().bus.peek(aic::IMR).value_or(0xDEAD);
            return 0;
        },
        &seen, "pin");
    EnableVector(c.vector);
    EXPECT_EQ(fixture::peek(sys, portBase + pio::IMR), 1u << c.pin);

    fixture::changePins(sys, {{c.port, c.pin, false}});
    EXPECT_EQ(seen.runs, 1);
    // Served at its priority: its own port masked, the cascade lines above it
    // still open.
    EXPECT_EQ(seen.portMask, 0u);
    EXPECT_EQ(seen.aicMask & 0x1Cu, 0x1Cu);
    // Level and end of interrupt restored: the next change is served too.
    EXPECT_EQ(fixture::peek(sys, portBase + pio::IMR), 1u << c.pin);
    fixture::changePins(sys, {{c.port, c.pin, true}});
    EXPECT_EQ(seen.runs, 2);
    EXPECT_EQ(sys.interrupts().spurious(), 0u);
    EXPECT_FALSE(sys.board().irqAsserted());
}

// (PB4 and PB5 carry the two-wire bus, whose transfers at board
// initialisation leave changes pending there.)
INSTANTIATE_TEST_SUITE_P(Pins, PinChange,
                         ::testing::Values(PinCase{"PA6", 0, 6, 43}, PinCase{"PB31", 1, 31, 100},
                                           PinCase{"PB7", 1, 7, 76}, PinCase{"PD7", 3, 7, 108}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CascadedPins, TwoPinsOfOnePortAtOnceRaiseOnlyTheHigherPinsVector) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    static Seen low, high;
    SetExceptionHandler(69 + 3, noteHandler, &low, "PB3");
    SetExceptionHandler(69 + 10, noteHandler, &high, "PB10");
    EnableVector(69 + 3);
    EnableVector(69 + 10);
    fixture::changePins(sys, {{1, 3, false}, {1, 10, false}}, sim::us(50));
    EXPECT_EQ(high.runs, 1);
    EXPECT_EQ(low.runs, 0);
    EXPECT_FALSE(sys.board().irqAsserted());
}

TEST(CascadedPins, OnPortDTheSharedPortsAreClearedAtTheEndOfTheInterrupt) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    static Seen seen;
    SetExceptionHandler(101 + 7, noteHandler, &seen, "PD7");
    EnableVector(101 + 7);
    sys.board().bus.startTrace(pio::PIOA, pio::PIOE + 0x1FF);
    fixture::changePins(sys, {{3, 7, false}, {2, 4, false}});  // PC4: no interrupt of its own
    auto trace = sys.board().bus.stopTrace();
    EXPECT_EQ(seen.runs, 1);
    std::vector<uint32_t> reads;
    for (const sim::Access& a : trace)
        if (!a.write) reads.push_back(a.address);
    ASSERT_GE(reads.size(), 3u);
    const std::vector<uint32_t> last3(reads.end() - 3, reads.end());
    EXPECT_EQ(last3, (std::vector<uint32_t>{0xFFFFF84C, 0xFFFFF64C, 0xFFFFFA4C}));
}

struct PortCase {
    const char* name;
    uint32_t port;  // 0 PIOA .. 3 PIOD
    Value firstVector;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class ChangeDuringHandler : public ::testing::TestWithParam<PortCase> {};

// While pin 7's handler runs, pin 8 of the same port changes: the port is
// masked at that level, the change only sets its PIO_ISR flag, and the port's
// end of interrupt clears it, so no vector follows once the mask is restored.
TEST_P(ChangeDuringHandler, IsClearedAtTheEndOfTheInterruptAndRaisesNoVector) {
    const PortCase& c = GetParam();
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    static Seen other;
    static uint32_t port;
    other = {};
    port = c.port;
    SetExceptionHandler(
        c.firstVector + 7,
        [](void*, void*) -> Value {
            sim::Pins& pins = host::System::current().board().pins;
            pins.drive(sim::pin(char('A' + port), 8), false);
            return 0;
        },
        nullptr, "pin 7");
    SetExceptionHandler(c.firstVector + 8, noteHandler, &other, "pin 8");
    EnableVector(c.firstVector + 7);
    EnableVector(c.firstVector + 8);
    fixture::changePins(sys, {{c.port, 7, false}}, sim::us(50));
    EXPECT_EQ(sys.interrupts().vector(c.firstVector + 7).taken, 1u);
    EXPECT_EQ(other.runs, 0);
    EXPECT_EQ(sys.interrupts().spurious(), 0u);
    EXPECT_FALSE(sys.board().irqAsserted());
    // Pin 8 is served as ever when it changes outside the handler.
    fixture::changePins(sys, {{c.port, 8, true}});
    EXPECT_EQ(other.runs, 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, ChangeDuringHandler,
                         ::testing::Values(PortCase{"PIOA", 0, 37}, PortCase{"PIOB", 1, 69}, PortCase{"PIOD", 3, 101}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpuriousInterrupt, AtTheRootReadsTheSpuriousVectorAndEndsItOnce) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    static Seen seen;
    // The system controller's line is the one source a bare board start leaves
    // pending (the tick timer runs, its handler is not installed yet).
    DisableVector(vectorOf(pid::SYSC));
    for (Value v = 5; v < 133; ++v) SetExceptionHandler(v, noteHandler, &seen, "any");
    sys.board().bus.startTrace(aic::BASE, aic::BASE + 0x1FF);
    sys.interrupts().dispatch(nullptr);
    auto trace = sys.board().bus.stopTrace();
    EXPECT_TRUE(fixture::sameAccesses(trace, {fixture::R(aic::IVR), fixture::W(aic::EOICR, 0)}));
    EXPECT_EQ(trace.front().value, 0xFFFFFFFFu);
    EXPECT_EQ(sys.interrupts().spurious(), 1u);
    EXPECT_EQ(seen.runs, 0);
}

// The pin device may enable a PIOC pin's interrupt: PIOC has no lines of its
// own, so its change arrives as a spurious line of the third controller. It
// must drop the change, or the shared level-sensitive line would never fall.
TEST(SpuriousInterrupt, APortCPinInterruptIsDroppedNotLeftHoldingTheLine) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    static Seen seen;
    SetExceptionHandler(101 + 4, noteHandler, &seen, "PC4 as the pin device names it");
    EnableVector(101 + 4);
    sys.board().bus.write32(pio::PIOC + pio::IER, 1u << 4);
    fixture::changePins(sys, {{2, 4, false}}, sim::us(50));
    EXPECT_EQ(seen.runs, 0);
    EXPECT_EQ(sys.interrupts().spurious(), 1u);
    EXPECT_FALSE(sys.board().irqAsserted());
    EXPECT_TRUE(sys.board().bus.guestErrors().empty()) << sys.board().bus.guestErrors().front().what;
}

// Source-mode methods keep every other bit of AIC_SMR.
struct ModeCase {
    const char* name;
    bool polarity;  // else sense
    Value setting;
    Value result;
    uint32_t smrAfter;  // starting from 0x43 (priority 3, high polarity)
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class SourceMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SourceMode, ChangesOnlyItsBitAndRefusesOtherValues) {
    const ModeCase& c = GetParam();
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    const Value source = pid::CAN;
    sys.board().bus.write32(aic::SMR(source), 0x43);
    InterruptControllerRecord* root = sys.interrupts().root();
    Value result = 0xFF;
    sys.board().bus.startTrace(aic::SMR(source), aic::SMR(source) + 3);
    sys.runStartupCode([&] {
        if (c.polarity)
            result = root->SetPolarity(root, source, c.setting);
        else
            result = Value(SetExceptionSense(vectorOf(source), c.setting));
    });
    auto trace = sys.board().bus.stopTrace();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fixture::peek(sys, aic::SMR(source)), c.smrAfter);
    if (c.result != Success) {
        EXPECT_TRUE(fixture::writesOf(trace).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SourceMode,
                         ::testing::Values(ModeCase{"SenseEdge", false, 1, Success, 0x63},
                                           ModeCase{"SenseLevel", false, 0, Success, 0x43},
                                           ModeCase{"SenseTwo", false, 2, Failure, 0x43},
                                           ModeCase{"PolarityLow", true, 0, Success, 0x03},
                                           ModeCase{"PolarityHigh", true, 1, Success, 0x43},
                                           ModeCase{"PolarityTwo", true, 2, Failure, 0x43}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceMode, PinVectorsHaveNoSense) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    Error e = Success;
    sys.runStartupCode([&] { e = SetExceptionSense(69 + 2, 1); });
    EXPECT_EQ(e, OperationNotImplemented);
}

}  // namespace
