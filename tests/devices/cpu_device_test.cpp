// "CpuDev": the boot-jumper test on the board's pins, its registers, and what
// the reset and shutdown commands do to the board.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "platform/host/system.h"
#include "sim/models/rstc.h"
#include "sim/models/shdwc.h"
#include "support/board_fixture.h"

using namespace at91;
using fixture::Expected;
using fixture::R;
using fixture::W;

namespace {

constexpr uint32_t PIOB = pio::PIOB;
constexpr Value Untouched = 0xDEADBEEF;

// The accesses of the trace to PIOB and SPI1 only.
std::vector<sim::Access> jumperAccesses(const std::vector<sim::Access>& trace) {
    std::vector<sim::Access> out;
    for (const sim::Access& a : trace)
        if ((a.address >= PIOB && a.address < PIOB + 0x200) || (a.address >= spi::SPI1 && a.address < spi::SPI1 + 0x100))
            out.push_back(a);
    return out;
}

std::optional<host::Device> procure(host::System& sys, const char* name) {
    return sys.procureDevice(name, sys.options().resourcePassword);
}

struct JumperCase {
    const char* name;
    bool jumper1, jumper2;
    std::vector<sim::Pin> heldLow;
    Value bits;
    bool pb13High, pb18High;
    // The accesses after PB13 and PB18 are first driven low.
    std::vector<Expected> test;
};
void PrintTo(const JumperCase& c, std::ostream* os) { *os << c.name; }

class Jumpers : public ::testing::TestWithParam<JumperCase> {};

TEST_P(Jumpers, AreFoundByTheLoopBackTestAtStartUp) {
    const JumperCase& c = GetParam();
    host::Options o;
    o.board.jumperPB12PB13 = c.jumper1;
    o.board.jumperPB14PB18 = c.jumper2;
    o.board.heldLow = c.heldLow;
    host::System sys(o);
    sys.board().bus.startTrace();
    ASSERT_TRUE(sys.boot().completed);
    auto trace = jumperAccesses(sys.board().bus.stopTrace());

    std::vector<Expected> expected = {
        W(spi::SPI1 + spi::CR, 2),       W(PIOB + pio::IDR, 0x00047000), W(PIOB + pio::PUDR, 0xFFFFAFFF),
        W(PIOB + pio::PUER, 0x00005000), W(PIOB + pio::ODR, 0x00005000), W(PIOB + pio::PER, 0x00005000),
        W(PIOB + pio::PER, 0x00042000),  W(PIOB + pio::OER, 0x00042000), W(PIOB + pio::OER, 0x00042000),
        W(PIOB + pio::PER, 0x00047000),  W(PIOB + pio::CODR, 0x00042000), R(PIOB + pio::PDSR),
    };
    expected.insert(expected.end(), c.test.begin(), c.test.end());
    auto made = fixture::from(trace, W(PIOB + pio::IDR, 0x00047000));
    ASSERT_FALSE(made.empty()) << "the jumper test never ran";
    ASSERT_LT(made.size(), trace.size());
    // The SPI1 write just before it belongs to the test as well.
    auto at = trace.end() - long(made.size()) - 1;
    made.insert(made.begin(), *at);
    made.resize(std::min(made.size(), expected.size()));
    EXPECT_TRUE(fixture::sameAccesses(made, expected));

    auto dev = procure(sys, "CpuDev");
    ASSERT_TRUE(dev);
    Value bits = Untouched;
    EXPECT_EQ(dev->readRegister(1, &bits), Success);
    EXPECT_EQ(bits, c.bits);
    // The outputs stay at the level last driven, after the whole start-up.
    EXPECT_EQ(sys.board().pins.driven(sim::pin('B', 13)), std::optional<bool>(c.pb13High));
    EXPECT_EQ(sys.board().pins.driven(sim::pin('B', 18)), std::optional<bool>(c.pb18High));
}

const Expected SetPB13 = W(PIOB + pio::SODR, 0x2000), SetPB18 = W(PIOB + pio::SODR, 0x40000),
               ReadPins = R(PIOB + pio::PDSR);

INSTANTIATE_TEST_SUITE_P(
    Fitted, Jumpers,
    ::testing::Values(
        JumperCase{"None", false, false, {}, 0, false, false, {ReadPins}},
        JumperCase{"PB12ToPB13", true, false, {}, 1, true, false, {SetPB13, ReadPins, ReadPins}},
        JumperCase{"PB14ToPB18", false, true, {}, 2, false, true, {ReadPins, SetPB18, ReadPins}},
        JumperCase{"Both", true, true, {}, 3, true, true, {SetPB13, ReadPins, ReadPins, SetPB18, ReadPins}},
        // An input that does not follow its output is no jumper; the output is
        // left high.
        JumperCase{"PB12HeldLow", false, false, {sim::pin('B', 12)}, 0, true, false, {SetPB13, ReadPins, ReadPins}},
        JumperCase{"PB12HeldLowWithItsJumper", true, false, {sim::pin('B', 12)}, 0, true, false,
                   {SetPB13, ReadPins, ReadPins}},
        JumperCase{"PB14HeldLowBesideJumper1", true, false, {sim::pin('B', 14)}, 1, true, true,
                   {SetPB13, ReadPins, ReadPins, SetPB18, ReadPins}}),
    [](const auto& info) { return std::string(info.param.name); });

class CpuDevice : public ::testing::Test {
protected:
    void SetUp() override {
        host::Options o;
        o.board.jumperPB12PB13 = o.board.jumperPB14PB18 = true;
        sys.emplace(o);
        ASSERT_TRUE(sys->boot().completed);
        dev = procure(*sys, "CpuDev");
        ASSERT_TRUE(dev);
    }
    std::optional<host::System> sys;
    std::optional<host::Device> dev;
};

TEST_F(CpuDevice, ReadsRegisterOneOnlyAndTouchesNoHardware) {
    struct Case {
        Value reg;
        Error result;
        Value stored;
    };
    for (const Case& c : {Case{0, Success, Untouched}, Case{1, Success, 3}, Case{2, Success, Untouched},
                          Case{3, Failure, Untouched}, Case{100, Failure, Untouched},
                          Case{0xFFFFFFFF, Failure, Untouched}}) {
        SCOPED_TRACE("register " + std::to_string(c.reg));
        Value v = Untouched;
        sys->board().bus.startTrace();
        EXPECT_EQ(dev->readRegister(c.reg, &v), c.result);
        EXPECT_TRUE(sys->board().bus.stopTrace().empty());
        EXPECT_EQ(v, c.stored);
    }
}

// One command: what it writes, what it answers, and what the board does.
struct CommandCase {
    const char* name;
    Value reg;
    std::vector<Expected> accesses;
    Error result;
    const char* halt;     // the halt reason, or null while the board runs on
    const char* console;  // what the console says of it, or null
    std::optional<sim::ResetRequest> reset;
    bool shutdown;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class Command : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Command, WritesTheControllersInOrderAndActsOnTheBoard) {
    const CommandCase& c = GetParam();
    host::System sys;
    ASSERT_TRUE(sys.boot().completed);
    auto dev = procure(sys, "CpuDev");
    ASSERT_TRUE(dev);
    const size_t consoleBefore = sys.console().size();
    // The reset and shutdown controllers' registers.
    sys.board().bus.startTrace(rstc::CR, shdwc::SR + 3);
    EXPECT_EQ(dev->writeRegister(c.reg, 0x12345678), c.result);
    EXPECT_TRUE(fixture::sameAccesses(sys.board().bus.stopTrace(), c.accesses));
    EXPECT_FALSE(sys.halted()) << "the controllers act a few slow-clock cycles after the write";

    sys.runFor(sim::ms(1));
    const std::string said = sys.console().substr(consoleBefore);
    EXPECT_EQ(sys.halted(), c.halt != nullptr);
    if (c.halt) {
        EXPECT_EQ(sys.haltReason(), c.halt);
    }
    if (c.console)
        EXPECT_NE(said.find(c.console), std::string::npos) << said;
    else
        EXPECT_EQ(said.find("RSTC"), std::string::npos) << said;
    ASSERT_EQ(sys.board().resetRequests.size(), c.reset ? 1u : 0u);
    if (c.reset) {
        const sim::ResetRequest& r = sys.board().resetRequests.front();
        EXPECT_EQ(r.cause, sim::ResetCause::Software);
        EXPECT_EQ(r.processor, c.reset->processor);
        EXPECT_EQ(r.peripheral, c.reset->peripheral);
        EXPECT_EQ(r.external, c.reset->external);
    }
    EXPECT_EQ(sys.board().shutdownRequests.size(), c.shutdown ? 1u : 0u);
}

constexpr auto SW = sim::ResetCause::Software;
const Expected ResetMode = W(rstc::MR, 0xA5000F01);

INSTANTIATE_TEST_SUITE_P(
    Registers, Command,
    ::testing::Values(
        CommandCase{"Register0", 0, {}, Failure, nullptr, nullptr, std::nullopt, false},
        CommandCase{"FullReset", 1, {ResetMode, W(rstc::CR, 0xA500000D)}, Success, "processor reset",
                    "RSTC: software reset (processor, peripherals, external reset line): the board halts\n",
                    sim::ResetRequest{0, SW, true, true, true}, false},
        CommandCase{"ExternalReset", 2, {ResetMode, W(rstc::CR, 0xA5000008)}, Success, nullptr,
                    "RSTC: software reset (external reset line): the processor runs on\n",
                    sim::ResetRequest{0, SW, false, false, true}, false},
        CommandCase{"ProcessorReset", 3, {W(rstc::CR, 0xA5000001)}, Success, "processor reset",
                    "RSTC: software reset (processor): the board halts\n", sim::ResetRequest{0, SW, true, false, false},
                    false},
        CommandCase{"Bit1", 4, {W(rstc::CR, 0xA5000002)}, Success, nullptr, nullptr, std::nullopt, false},
        CommandCase{"Shutdown", 5,
                    {W(shdwc::CR, 0xA5000001), W(shdwc::MR, 0x0000F002), R(shdwc::MR), R(shdwc::SR)}, Success,
                    "shutdown", "SHDWC: shutdown: the board halts\n", std::nullopt, true},
        CommandCase{"Register6", 6, {}, Failure, nullptr, nullptr, std::nullopt, false},
        CommandCase{"RegisterMax", 0xFFFFFFFF, {}, Failure, nullptr, nullptr, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResetController, IgnoresCommandsWithoutTheKey) {
    host::System sys;
    ASSERT_TRUE(sys.boot().completed);
    ASSERT_TRUE(sys.guarded([] {
        hw::write32(rstc::MR, 0x00000F01);
        hw::write32(rstc::CR, 0x0000000D);
        hw::write32(rstc::CR, 0x5A000001);
        hw::write32(shdwc::CR, 0x00000001);
    }));
    sys.runFor(sim::ms(1));
    EXPECT_FALSE(sys.halted());
    EXPECT_TRUE(sys.board().resetRequests.empty());
    EXPECT_TRUE(sys.board().shutdownRequests.empty());
    EXPECT_EQ(sys.board().rstc->rejectedWrites().size(), 3u);
    EXPECT_EQ(sys.board().shdwc->rejectedWrites().size(), 1u);
}

// Every registration refused: both board devices say so, start-up goes on, and
// neither can be procured. The pin device keeps PB24 high; without a device
// object its Create never runs, so PD14 stays an input.
TEST(BoardDevices, ReportAFailedRegistrationAndStayUnregistered) {
    host::Options o;
    o.faults.registerIODeviceVector = AlreadyRegistered;
    host::System sys(o);
    sys.boot();
    EXPECT_NE(sys.console().find("Error 121 Registering CpuDev IODeviceVector\n\r"), std::string::npos);
    EXPECT_NE(sys.console().find("Error 121 Registering GpioDev0 IODeviceVector\n\r"), std::string::npos);
    EXPECT_FALSE(procure(sys, "CpuDev"));
    EXPECT_FALSE(procure(sys, "GpioDev0"));
    EXPECT_EQ(sys.board().pins.driven(sim::pin('B', 24)), std::optional<bool>(true));
    EXPECT_EQ(sys.board().pins.driven(sim::pin('D', 14)), std::nullopt);
}

}  // namespace
