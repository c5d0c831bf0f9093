// Set-up and registration of the ports, and the device's registers, commands
// and status kinds as the application sees them.
#include <algorithm>
#include <cstring>

#include "bsp/bsp.h"
#include "dmx/dmx_fixture.h"
#include "platform/host/kernel.h"
#include "support/board_fixture.h"

namespace dmxtest {
namespace {

using fixture::R;
using fixture::W;
using Device = DmxFixture;

TEST(DmxSetUp, RegistersPortsTwoAndThreeInOrderWithTheirPages) {
    host::System sys;
    ASSERT_TRUE(sys.boot().completed);
    std::vector<std::string> names;
    for (IODeviceVector* v : sys.kernel().vectors())
        if (std::strncmp(v->Name, "DmxDev", 6) == 0) names.push_back(v->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"DmxDev1", "DmxDev2"}));
    EXPECT_FALSE(sys.procureDevice("DmxDev0", sys.options().resourcePassword));
    for (const char* name : {"_dmxbuf0", "_dmxbuf1", "_dmxbuf2"}) {
        auto r = sys.procureRegion(name, sys.options().resourcePassword);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->size(), 4096u) << name;
        EXPECT_EQ(r->first % 4096, 0u) << name;
    }
    const auto& v13 = sys.interrupts().vector(13);
    EXPECT_EQ(v13.name, "DmxDev1 Interrupt");
    EXPECT_TRUE(v13.wantEnabled);
    EXPECT_EQ(sys.interrupts().vector(14).name, "DmxDev2 Interrupt");
    EXPECT_EQ(sys.interrupts().vector(12).handler, nullptr) << "port 1 is never set up";
    EXPECT_EQ(sys.board().usart[1]->imr(), 0u) << "no interrupt until the receive command";
    EXPECT_TRUE(sys.board().bus.guestErrors().empty());
}

TEST(DmxSetUp, PortSetUpWritesTheUsartPinsAndClockInOrder) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    Error result = Success;
    auto trace = fixture::writesOf(fixture::traceStartup(sys, [&] { result = dev_at91sam926x_dmx_init(3, 250000); },
                                                        0xFFF94000, 0xFFFFFDFF));
    EXPECT_EQ(result, Success);
    // Without the AIC's writes, which are the interrupt framework's.
    trace.erase(std::remove_if(trace.begin(), trace.end(),
                               [](const sim::Access& a) { return a.address >= 0xFFFFF000 && a.address < 0xFFFFF200; }),
                trace.end());
    const uint32_t U = 0xFFF94000, P = 0xFFFFF800;
    EXPECT_TRUE(fixture::sameAccesses(
        trace, {W(U + 0x0C, 0xFFFFFFFF), W(U + 0x00, 0xAC), W(U + 0x20, 25), W(U + 0x28, 0), W(U + 0x120, 0x2),
                W(U + 0x120, 0x200), W(U + 0x118, 0), W(U + 0x11C, 0), W(U + 0x110, 0), W(U + 0x114, 0),
                W(U + 0x108, 0), W(U + 0x10C, 0), W(U + 0x100, 0), W(U + 0x104, 0), W(U + 0x120, 0x1),
                W(U + 0x120, 0x100), W(U + 0x04, 0x8C1), W(U + 0x28, 0), W(P + 0x70, 0x00C), W(P + 0x74, 0x260),
                W(P + 0x04, 0x26C), W(0xFFFFFC10, 0x200), W(P + 0x00, 0x20), W(P + 0x34, 0x20), W(P + 0x00, 0x20),
                W(P + 0x10, 0x20)}));
    EXPECT_FALSE(sys.board().pins.level(sim::pin('D', 5))) << "the line driver is off";
}

TEST(DmxSetUp, PortNumbersOutsideOneToThreeTouchNothing) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    for (Value port : {0u, 4u}) {
        Error result = Success;
        auto trace = fixture::traceStartup(sys, [&] { result = dev_at91sam926x_dmx_init(port, 250000); }, 0xF0000000,
                                           0xFFFFFFFF);
        EXPECT_EQ(result, Failure) << port;
        EXPECT_TRUE(trace.empty()) << port;
    }
}

TEST(DmxSetUp, MasterClockOfZeroStopsTheBoard) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    sys.masterClock = 0;
    EXPECT_FALSE(sys.runStartupCode([] { dev_at91sam926x_dmx_init(2, 250000); }));
    EXPECT_EQ(sys.panicLine(), 1574);
    EXPECT_NE(sys.console().find("INTERRUPT_Panic(NULL, 1574) Called\n"), std::string::npos);
}

TEST(DmxSetUp, RefusedRegistrationIsReportedAndLeavesNoDevice) {
    host::Options o;
    o.faults.registerIODeviceVector = AlreadyRegistered;
    host::System sys(o);
    sys.boot();
    const std::string& c = sys.console();
    size_t first = c.find("Error 121 Registering Dmx IODeviceVector\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(c.find("Error 121 Registering Dmx IODeviceVector\n", first + 1), std::string::npos) << "both ports";
    EXPECT_EQ(sys.interrupts().vector(13).handler, nullptr);
}

TEST(DmxSetUp, BaudDivisorRoundsOnTheFirstDecimal) {
    host::System sys;
    ASSERT_TRUE(fixture::initializeBoard(sys));
    struct Case {
        Value masterClock, divisor;
    } cases[] = {{100000000, 25}, {99500000, 25}, {98000000, 25}, {96000000, 24}, {429496729, 107}};
    for (const Case& c : cases) {
        main_clock_freq = c.masterClock;
        EXPECT_EQ(dmxBaudDivisor(250000), c.divisor) << c.masterClock;
    }
    EXPECT_EQ(dmxBaudDivisor(0), 0u) << "no rate, no divide by zero";
}

TEST_F(Device, StartsWithItsSetUpValues) {
    struct {
        Value reg, value;
    } expected[] = {{1, 0}, {3, 0}, {5, 512}, {7, 0}, {10, 0}, {11, 0}, {4, 0}, {8, 0}, {9, 0}, {17, 0}};
    for (auto e : expected) EXPECT_EQ(reg(e.reg), e.value) << "register " << e.reg;
}

TEST_F(Device, ReadRegistersOutsideTheMapFailAndStoreNothing) {
    for (Value r : {0u, 2u, 18u, 19u, 0xFFFFFFFFu}) {
        Value v = 77;
        EXPECT_EQ(dev->readRegister(r, &v), Failure) << r;
        EXPECT_EQ(v, 77u) << r;
    }
}

TEST_F(Device, WriteRegistersStoreAsTheirRulesSay) {
    struct Case {
        Value reg, written, readBack;
    } cases[] = {
        {10, 101, 100}, {10, 513, 512}, {10, 0, 512}, {10, 514, 512}, {11, 600, 512}, {11, 511, 511},
        {12, 0x12345, 0x2345}, {13, 0xCAFEF00D, 0xCAFEF00D}, {14, 7, 1}, {14, 0, 0}, {15, 9, 1},
        {16, 1, 1}, {16, 0, 0}, {7, 5, 5},
    };
    for (const Case& c : cases) {
        write(c.reg, c.written);
        EXPECT_EQ(reg(c.reg), c.readBack) << "register " << c.reg << " <- " << c.written;
    }
    // Registers without an effect answer Success and change nothing.
    for (Value r : {0u, 1u, 2u, 4u, 5u, 6u, 8u, 9u, 17u, 18u, 19u}) EXPECT_EQ(dev->writeRegister(r, 3), Success);
    EXPECT_EQ(reg(5), 512u);
    EXPECT_EQ(reg(3), 0u);
}

TEST_F(Device, CommandsWithoutAnEffectTouchNoRegister) {
    // 5 acts only once the port has been configured; 7 sends (RDM tests).
    for (Value command : {0u, 2u, 4u, 5u, 6u, 8u, 0xFFFFFFFFu}) {
        sys.board().bus.startTrace(0xFFF90000, 0xFFF93FFF);
        EXPECT_EQ(dev->writeRegister(3, command), Success);
        EXPECT_TRUE(sys.board().bus.stopTrace().empty()) << command;
    }
    EXPECT_EQ(reg(3), 0u);
    EXPECT_EQ(reg(1), 0u);
}

TEST_F(Device, ReceiveCommandSetsTheUsartUpForABreak) {
    write(3, 3);
    EXPECT_EQ(reg(3), DmxModeDmx);
    EXPECT_EQ(usart().imr(), sim::Usart::RXBRK | sim::Usart::FRAME);
    EXPECT_TRUE(usart().receiverEnabled());
    EXPECT_EQ(usart().brgr(), 25u);
    EXPECT_EQ(usart().mr(), 0x8C1u);
    EXPECT_FALSE(sys.board().pins.level(wiring.driverEnable));
    EXPECT_TRUE(sys.board().port('D').selected(0, sim::Pio::Function::A)) << "TXD belongs to the USART";
    write(3, 1);
    EXPECT_EQ(usart().imr(), 0u);
    EXPECT_FALSE(usart().receiverEnabled());
    EXPECT_EQ(reg(3), DmxModeDmx) << "stop keeps the mode";
}

TEST_F(Device, StatusKindsCopyTheirWordsAsTheyLie) {
    start(1, 2);
    play({frame(512), frame(512), frame(512)});  // counters are not all zero now
    DmxPortStatus full = status();
    DmxPortCounters counted = counters();
    EXPECT_EQ(full.mode, DmxModeDmx);
    EXPECT_EQ(counted.reserved, 0u);
    EXPECT_EQ(counted.frameLength, 513u);
    EXPECT_EQ(counted.breakCount, 3u);

    uint8_t buffer[32];
    for (Value length : {1u, 6u, 24u, 32u}) {
        std::memset(buffer, 0xAB, sizeof buffer);
        ASSERT_EQ(dev->readStatus(1, buffer, length), Success);
        EXPECT_EQ(std::memcmp(buffer, &full, length), 0) << length;
        if (length < 32) {
            EXPECT_EQ(buffer[length], 0xAB) << length;
        }
    }
    // The driver itself (the kernel copies through its own bounce area).
    std::memset(buffer, 0xAB, sizeof buffer);
    Error kind3 = Failure;
    sys.guarded([&] { kind3 = dev->vector()->ReadStatus(dev->vector(), 3, buffer, 8); });
    EXPECT_EQ(kind3, Success);
    EXPECT_EQ(buffer[0], 0xAB) << "kind 3 leaves the buffer as it was";
    EXPECT_EQ(dev->readStatus(0, buffer, 8), Success);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "DmxDev1");
    EXPECT_EQ(dev->readStatus(1, buffer, 33), IllegalLength);
    EXPECT_EQ(dev->writeStatus(1, buffer, 4), Success);
    DmxPortStatus again = status();
    EXPECT_EQ(std::memcmp(&full, &again, sizeof full), 0) << "reading clears nothing";
}

TEST_F(Device, OperationsOnAnotherNameFail) {
    IODeviceVector other{};
    other.Name = "DmxDev0";
    IODeviceVector* real = dev->vector();
    Value v = 5;
    uint8_t buffer[8] = {};
    Error read = Success, written = Success, stat = Success, created = Failure, wstat = Failure;
    sys.guarded([&] {
        read = real->ReadRegister(&other, 1, &v);
        written = real->WriteRegister(&other, 3, 3);
        stat = real->ReadStatus(&other, 1, buffer, 8);
        created = real->Create(&other);
        wstat = real->WriteStatus(&other, 1, buffer, 8);
    });
    EXPECT_EQ(read, Failure);
    EXPECT_EQ(written, Failure);
    EXPECT_EQ(stat, Failure);
    EXPECT_EQ(created, Success);
    EXPECT_EQ(wstat, Success);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(reg(3), 0u) << "DmxDev1 is untouched";
}

TEST_F(Device, ReadAndClearTwiceGivesZeroTheSecondTime) {
    start(1, 2);
    play({frame(512), frame(512), frame(512)});
    EXPECT_EQ(reg(4), 1u);
    EXPECT_EQ(reg(4), 0u);
    EXPECT_EQ(reg(8), 1u);
    EXPECT_EQ(reg(8), 0u);
    play({frame(512, 1), packet(std::vector<uint8_t>(40, 0x17))});
    EXPECT_EQ(reg(9), DmxErrorNone);
    EXPECT_EQ(reg(1), DmxEventSlots);
    EXPECT_EQ(reg(1), DmxEventSlots) << "the event word is not cleared";
}

// A judging break whose interrupt is pending when the read begins, or is made
// to arrive at one of the register accesses from the read on: the counts read
// plus those left add up to what the handler counted. (The read masks the
// processor's interrupts around its two steps, so an interrupt due in between
// is taken after them and counts towards the next read.)
TEST_F(Device, ReadAndClearLosesNoCountAnInterruptAdds) {
    start(1, 2);
    play({frame(512), frame(512)});
    (void)reg(4);
    (void)reg(8);
    Value readFrames = 0, readErrors = 0;
    for (unsigned n = 0; n < 6; ++n) {
        // Odd rounds: a frame of another length, rejected at the next break.
        controller->send(n % 2 ? frame(99) : frame(512));
        // The break is detected 9.5 bit periods (38 us) after it begins.
        sim::Time judged = controller->send(frame(512)) + sim::us(40);
        sys.runUntil(judged - sim::us(4));
        // Rounds 0, 1 and 3: the interrupt is pending when the read of
        // register 4, 8 or 9 begins; the others: it arrives at access n.
        const Value pendingAt = n == 0 ? 4 : n == 1 ? 8 : n == 3 ? 9 : 0;
        if (!pendingAt) sys.injectAfterAccesses(n, [&, judged] { sys.board().clock.advanceTo(judged); });
        auto read = [&](Value r) {
            if (r == pendingAt) sys.board().clock.advanceTo(judged);
            return reg(r);
        };
        readFrames += read(4);
        readErrors += read(8);
        (void)read(9);
        const DmxPort& port = dmxPorts[2];
        // What the interrupt added while the read ran is kept for the next read.
        Value kept = pendingAt == 4 ? port.framesSinceRead : pendingAt == 8 ? port.errorCount : port.errorCode;
        Value expected = pendingAt == 9 ? DmxErrorRejected : 1u;
        if (pendingAt) {
            EXPECT_EQ(kept, expected) << "register " << pendingAt;
        }
        sys.runUntil(controller->idleAt());
    }
    closeWithBreak();
    readFrames += reg(4);
    readErrors += reg(8);
    EXPECT_EQ(readFrames, counters().dmxFrames) << "every accepted frame is read exactly once";
    EXPECT_EQ(readErrors, 3u) << "the three frames of 100 bytes";
}

}  // namespace
}  // namespace dmxtest
