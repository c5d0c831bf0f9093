// Start-up of the CAN device: the controller on at 1 Mbit/s with 29-bit
// identifiers, every mailbox free, the device registered.
#include "can/can_support.h"

#include "hw/at91sam9263.h"
#include "platform/host/interrupts.h"

namespace cantest {
namespace {

TEST_F(CanDevice, StartsOnAndSynchronisedWithNothingArmed) {
    for (const auto& e : sys.board().bus.guestErrors())
        if (e.address >= at91::can::BASE && e.address < at91::can::BASE + 0x4000) ADD_FAILURE() << e.what;
    EXPECT_EQ(can().br(), canHal_Baud1000k);
    EXPECT_TRUE(can().mr() & sim::Can::MR_CANEN);
    EXPECT_TRUE(can().synchronised());
    EXPECT_TRUE(sys.board().pmc->peripheralClockOn(12));
    EXPECT_EQ(can().imr(), 0u);
    for (unsigned n = 0; n < 16; ++n) {
        EXPECT_EQ(can().mailbox(n).mot(), 0u) << n;
        EXPECT_EQ(canHal_context.mailboxAllocated[n], 0u) << n;
    }
    EXPECT_EQ(context().txIdle, 1u);
    EXPECT_EQ(context().txLevel, CanLevelLow);
    EXPECT_EQ(context().rxOff, 1u);
    EXPECT_TRUE(sys.board().port('A').selected(13, sim::Pio::Function::A));
    EXPECT_TRUE(sys.board().port('A').selected(14, sim::Pio::Function::A));
    EXPECT_EQ(sys.console().find("Registering Can"), std::string::npos);
}

}  // namespace
}  // namespace cantest

namespace cantest {
namespace {

TEST(CanRegistration, FailureIsPrintedAndTheControllerStaysConfigured) {
    host::Options options;
    options.faults.registerIODeviceVector = AlreadyRegistered;
    host::System sys(options);
    sys.boot();
    EXPECT_NE(sys.console().find("Error 121 Registering Can IODeviceVector\n"), std::string::npos) << sys.console();
    EXPECT_FALSE(sys.procureDevice("CanDev0", sys.options().resourcePassword).has_value());
    EXPECT_TRUE(sys.board().can->synchronised());
    EXPECT_EQ(sys.interrupts().vector(17).handler, canHal_Interrupt);
}

}  // namespace
}  // namespace cantest
