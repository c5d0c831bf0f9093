// The board name of the boot banner and its processor-clock rounding.
#include <gtest/gtest.h>

#include <string>

#include "bsp/board.h"
#include "bsp/bsp.h"
#include "platform/host/system.h"

namespace {

struct NameCase {
    Value processorHz;
    const char* name;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.processorHz << " Hz"; }

class TargetName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TargetName, RoundsTheProcessorClockToTheNearestMegahertz) {
    host::System sys;
    sys.processorClock = GetParam().processorHz;
    EXPECT_STREQ(RTOS_TargetName(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Clocks, TargetName,
                         ::testing::Values(NameCase{199500000, "AT91SAM9263-VEQORN @ 200 MHz"},
                                           NameCase{199499999, "AT91SAM9263-VEQORN @ 199 MHz"},
                                           NameCase{0, "AT91SAM9263-VEQORN"},
                                           // The largest rate the word holds: four digits, and no
                                           // overflow in the rounding.
                                           NameCase{0xFFFFFFFF, "AT91SAM9263-VEQORN @ 4295 MHz"}),
                         [](const auto& info) { return "Hz" + std::to_string(info.param.processorHz); });

TEST(TargetNameOnce, AFirstCallBeforeTheClockIsKnownFixesTheNameWithoutRate) {
    host::System sys;
    sys.processorClock = 0;
    std::string first = RTOS_TargetName();
    sys.processorClock = 200000000;
    EXPECT_EQ(std::string(RTOS_TargetName()), first);
    EXPECT_EQ(first, "AT91SAM9263-VEQORN");
}

// Through the whole boot: the banner's BSP line, from the clock generator as
// the boot loader left it.
struct BannerCase {
    const char* name;
    uint32_t css;  // master clock source: 1 main oscillator, 2 PLLA
    const char* line;
};
void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.name; }

class Banner : public ::testing::TestWithParam<BannerCase> {};

TEST_P(Banner, ShowsTheBoardNameWithTheProcessorClock) {
    host::Options o;
    o.board.mckrCss = GetParam().css;
    o.board.mckrMdiv = GetParam().css == 1 ? 0 : 1;
    host::System sys(o);
    sys.boot();
    EXPECT_NE(sys.console().find(GetParam().line), std::string::npos) << sys.console();
}

INSTANTIATE_TEST_SUITE_P(Clocks, Banner,
                         ::testing::Values(BannerCase{"Pll", 2, "BSP: AT91SAM9263-VEQORN @ 200 MHz\n"},
                                           BannerCase{"MainOscillator", 1, "BSP: AT91SAM9263-VEQORN\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
