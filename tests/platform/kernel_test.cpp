// The host kernel's device registry, status rules, notifications, tasks,
// semaphores and atomics, as the drivers and the application rely on them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/kernel.h"
#include "platform/host/application.h"
#include "platform/host/kernel.h"
#include "platform/host/system.h"

// The firmware's usleep as the host build names it (the test's own usleep is
// the host library's).
extern "C" int fw_usleep(unsigned int microseconds);

namespace {

using host::System;

// A device with register 1 and status kind 1 (4 bytes), counting its calls.
struct TestDevice {
    IODeviceVector vector{};
    Value reg1 = 0;
    uint8_t status[32] = {};
    int creates = 0;
    Error createResult = Success;
};
TestDevice devA, devB;

TestDevice* of(IODeviceVector* v) { return v == &devA.vector ? &devA : &devB; }

Error testCreate(IODeviceVector* v) {
    ++of(v)->creates;
    return of(v)->createResult;
}
Error testRead(IODeviceVector* v, Value reg, Value* value) {
    if (reg != 1) return Failure;
    *value = of(v)->reg1;
    return Success;
}
Error testWrite(IODeviceVector* v, Value reg, Value value) {
    if (reg != 1) return Failure;
    of(v)->reg1 = value;
    return Success;
}
Error testReadStatus(IODeviceVector* v, Value kind, void* buffer, Value length) {
    if (kind != 1) return Failure;
    std::memcpy(buffer, of(v)->status, length);
    return Success;
}
Error testWriteStatus(IODeviceVector* v, Value kind, void* buffer, Value length) {
    if (kind != 1) return Failure;
    std::memcpy(of(v)->status, buffer, length);
    return Success;
}

void fill(TestDevice& d, bool withStatus) {
    d = TestDevice{};
    d.vector.Create = testCreate;
    d.vector.ReadRegister = testRead;
    d.vector.WriteRegister = testWrite;
    if (withStatus) {
        d.vector.ReadStatus = testReadStatus;
        d.vector.WriteStatus = testWriteStatus;
    }
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fill(devA, true);
        fill(devB, false);
    }
    // Registers both devices, creates their objects, and makes them known to
    // the resource manager as the boot's modules would.
    void bringUp() {
        ASSERT_EQ(RegisterIODeviceVector(&devA.vector, "TestDev0"), Success);
        ASSERT_EQ(RegisterIODeviceVector(&devB.vector, "TestDev1"), Success);
        ASSERT_TRUE(sys.runStartupCode([&] { sys.kernel().createDeviceObjects(); }));
        sys.application().setResourceManagerUp();
        sys.application().registerDevice("TestDev0", &devA.vector);
        sys.application().registerDevice("TestDev1", &devB.vector);
    }
    host::Device procure(const char* name) {
        auto d = sys.procureDevice(name, sys.options().resourcePassword);
        EXPECT_TRUE(d.has_value());
        return *d;
    }
    System sys;
};

TEST_F(KernelTest, RegistrationRules) {
    IODeviceVector other{};
    std::string name31(31, 'x'), name32(32, 'x');
    struct Case {
        IODeviceVector* vector;
        const char* name;
        Error expected;
    } cases[] = {
        {&devA.vector, "TestDev0", Success},
        {&devB.vector, "TestDev0", AlreadyRegistered},  // name taken
        {&devA.vector, "TestDev9", AlreadyRegistered},  // vector taken
        {&other, name32.c_str(), IllegalLength},
        {&other, name31.c_str(), Success},
        {nullptr, "TestDev8", MustNotBeNULL},
        {&devB.vector, nullptr, MustNotBeNULL},
    };
    for (const Case& c : cases) EXPECT_EQ(RegisterIODeviceVector(c.vector, c.name), c.expected) << (c.name ? c.name : "null");
    EXPECT_STREQ(devA.vector.Name, "TestDev0");
    EXPECT_EQ(sys.kernel().vectors().size(), 2u);
}

TEST_F(KernelTest, CreateRunsOncePerDeviceInRegistrationOrder) {
    bringUp();
    EXPECT_EQ(devA.creates, 1);
    EXPECT_EQ(devB.creates, 1);
    EXPECT_NE(devA.vector.DeviceObject, nullptr);
}

TEST_F(KernelTest, FailingCreateStopsTheBoard) {
    devA.createResult = 5;
    ASSERT_EQ(RegisterIODeviceVector(&devA.vector, "TestDev0"), Success);
    ASSERT_EQ(RegisterIODeviceVector(&devB.vector, "TestDev1"), Success);
    EXPECT_FALSE(sys.runStartupCode([&] { sys.kernel().createDeviceObjects(); }));
    EXPECT_TRUE(sys.halted());
    EXPECT_NE(sys.console().find("CheckSuccess failed with error 5"), std::string::npos);
    EXPECT_EQ(devB.creates, 0);
}

TEST_F(KernelTest, StatusAndRegisterRulesOfTheKernel) {
    bringUp();
    host::Device a = procure("TestDev0");
    host::Device b = procure("TestDev1");
    uint8_t buf[40];
    EXPECT_EQ(a.readStatus(1, buf, 0), IllegalLength);
    EXPECT_EQ(a.readStatus(1, buf, 33), IllegalLength);
    EXPECT_EQ(a.writeStatus(1, buf, 33), IllegalLength);
    // Kind 0 is answered by the kernel with the name, never by the driver.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(b.readStatus(0, buf, 32), Success);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "TestDev1");
    EXPECT_EQ(buf[31], 0);
    EXPECT_EQ(b.readStatus(1, buf, 4), OperationNotImplemented);
    EXPECT_EQ(b.writeStatus(1, buf, 4), OperationNotImplemented);
    // Status goes through the bounce area, length bytes each way.
    const uint8_t in[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(a.writeStatus(1, in, 5), Success);
    uint8_t out[5] = {};
    EXPECT_EQ(a.readStatus(1, out, 5), Success);
    EXPECT_EQ(0, std::memcmp(in, out, 5));
    Value v = 0;
    EXPECT_EQ(a.writeRegister(1, 0x1234), Success);
    EXPECT_EQ(a.readRegister(1, &v), Success);
    EXPECT_EQ(v, 0x1234u);
    IODeviceVector* empty = a.vector();
    auto saved = empty->ReadRegister;
    empty->ReadRegister = nullptr;
    EXPECT_EQ(a.readRegister(1, &v), OperationNotImplemented);
    empty->ReadRegister = saved;
}

// A driver that writes past the length it was given is seen for every length
// (the bounce buffer is the kernel's, 32 bytes, so the application's copy of
// `length` bytes alone would hide it), and one that keeps to it is not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
Value overrun = 0;  // bytes the driver writes past the length
Error overrunningReadStatus(IODeviceVector*, Value, void* buffer, Value length) {
    for (Value i = 0; i < length + overrun; ++i) static_cast<uint8_t*>(buffer)[i] = uint8_t(i + 1);
    return Success;
}

TEST_F(KernelTest, AStatusReadPastItsLengthIsAGuestError) {
    devA.vector.ReadStatus = overrunningReadStatus;
    bringUp();
    host::Device a = procure("TestDev0");
    for (Value extra : {Value(0), Value(1)}) {
        for (Value length = 1; length + extra <= 32; ++length) {
            overrun = extra;
            sys.board().bus.clearGuestErrors();
            uint8_t out[32] = {};
            if (extra && kAddressSanitizer) {
                // The poisoned tail stops the write itself.
                if (length % 15 == 1) {
                    EXPECT_DEATH(a.readStatus(1, out, length), "AddressSanitizer");
                }
                continue;
            }
            EXPECT_EQ(a.readStatus(1, out, length), Success);
            EXPECT_EQ(sys.board().bus.guestErrors().size(), extra ? 1u : 0u) << "length " << length << ", extra " << extra;
        }
    }
    overrun = 0;
}

TEST_F(KernelTest, WrongPasswordIsRefused) {
    bringUp();
    EXPECT_FALSE(sys.procureDevice("TestDev0", "guess").has_value());
    EXPECT_FALSE(sys.procureDevice("TestDev0", "").has_value());
    EXPECT_FALSE(sys.procureDevice("NoSuchDev", sys.options().resourcePassword).has_value());
    EXPECT_TRUE(sys.procureDevice("TestDev0", sys.options().resourcePassword).has_value());
}

TEST_F(KernelTest, NotificationsMergeAndWaitsTimeOutInVirtualTime) {
    bringUp();
    host::Device a = procure("TestDev0");
    INTERRUPT_IODeviceNotifyTask(&devA.vector);
    INTERRUPT_IODeviceNotifyTask(&devA.vector);
    sim::Time t0 = sys.now();
    EXPECT_TRUE(a.wait(sim::ms(10)));
    EXPECT_EQ(sys.now(), t0);  // one was pending: no time passes
    EXPECT_FALSE(a.wait(sim::ms(10)));  // the second merged with the first
    EXPECT_EQ(sys.now(), t0 + sim::ms(10));
}

// Tasks: a worker that waits on a semaphore and records what it saw.
Semaphore workSemaphore;
int workDone;
sim::Time wokeAt;
void worker() {
    while (SynchronousReceive(workSemaphore, nullptr) == Success) {
        ++workDone;
        wokeAt = System::current().now();
        if (workDone == 3) Exit(0);
    }
}

TEST_F(KernelTest, TaskWaitsOnSemaphoreAndPreemptsALowerPriorityCaller) {
    workDone = 0;
    ASSERT_EQ(CreateSemaphore(0, &workSemaphore), Success);
    Task t = nullptr;
    // Higher priority than the application: a release runs it at once.
    ASSERT_EQ(CreateANSICTask(150, worker, 0x4000, "worker", &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    EXPECT_EQ(workDone, 0);
    // After every register access the kernel asks whether a ready task
    // outranks the caller; that answer must not outlive the release that
    // readies the worker.
    sys.deliverInterrupts();
    EXPECT_EQ(ReleaseSemaphore(workSemaphore), Success);
    EXPECT_EQ(workDone, 1);
    EXPECT_EQ(ReleaseSemaphore(workSemaphore), Success);
    EXPECT_EQ(ReleaseSemaphore(workSemaphore), Success);
    EXPECT_EQ(workDone, 3);
    EXPECT_EQ(static_cast<host::TaskObject*>(t)->state, host::TaskState::Dead);
    Value id = 0;
    EXPECT_EQ(GetTaskIdentification(t, &id), Success);
    EXPECT_NE(id, 0u);
}

void lowWorker() {
    SynchronousReceive(workSemaphore, nullptr);
    ++workDone;
    wokeAt = System::current().now();
}

TEST_F(KernelTest, LowerPriorityTaskRunsWhenTheApplicationSleeps) {
    workDone = 0;
    ASSERT_EQ(CreateSemaphore(1, &workSemaphore), Success);
    Task t = nullptr;
    ASSERT_EQ(CreateANSICTask(10, lowWorker, 0x4000, "low", &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    EXPECT_EQ(workDone, 0);  // ready, but the application keeps the processor
    sys.runFor(sim::us(5));
    EXPECT_EQ(workDone, 1);
}

void sleeper() {
    fw_usleep(10000);
    wokeAt = System::current().now();
    ++workDone;
}

TEST_F(KernelTest, UsleepSleepsInVirtualTime) {
    workDone = 0;
    Task t = nullptr;
    ASSERT_EQ(CreateANSICTask(150, sleeper, 0x4000, "sleeper", &t), Success);
    sim::Time t0 = sys.now();
    ASSERT_EQ(RunTask(t), Success);
    sys.runFor(sim::ms(20));
    EXPECT_EQ(workDone, 1);
    EXPECT_EQ(wokeAt - t0, sim::ms(10));
}

TEST(Atomics, ModifyAndTestAndSet) {
    Value w = 0xF0F0;
    EXPECT_EQ(INTERRUPT_AtomicModify(&w, 0x00FF, 0x3), 0xF0F0u);
    EXPECT_EQ(w, 0xF003u);  // (old AND NOT mask) + value
    EXPECT_EQ(INTERRUPT_AtomicModify(&w, 0, 0xFFFFFFFFu), 0xF003u);
    EXPECT_EQ(w, 0xF002u);  // the sum wraps: a decrement
    EXPECT_EQ(INTERRUPT_TestAndSet(&w, 1, 7), Failure);
    EXPECT_EQ(w, 0xF002u);
    EXPECT_EQ(INTERRUPT_TestAndSet(&w, 0xF002, 7), Success);
    EXPECT_EQ(w, 7u);
}

TEST(Panic, PrintsTheLineAndStopsTheBoard) {
    System sys;
    bool after = false;
    EXPECT_FALSE(sys.runStartupCode([&] {
        INTERRUPT_PanicHelper(nullptr, 709);
        after = true;
    }));
    EXPECT_FALSE(after);
    EXPECT_TRUE(sys.halted());
    EXPECT_EQ(sys.panicLine(), 709);
    EXPECT_EQ(sys.console(), "INTERRUPT_Panic(NULL, 709) Called\n");
}

TEST(Injection, ActionRunsAfterTheNthRegisterAccess) {
    System sys;
    int seenAt = -1;
    sys.injectAfterAccesses(3, [&] { seenAt = int(sys.registerAccesses()); });
    for (int i = 0; i < 5; ++i) sys.cpuRead(0x00300000);
    EXPECT_EQ(seenAt, 3);
}

}  // namespace
