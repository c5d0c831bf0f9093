// The host stand-in for the platform: one simulated board, the kernel's
// services, the board-support package's services, the boot sequence and the
// application's side of the devices. Firmware calls reach the current System.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "kernel/iodevice.h"
#include "kernel/kernel.h"
#include "platform/host/cost_model.h"
#include "sim/board.h"

namespace host {

class Kernel;
class InterruptFramework;
class Application;
class NandLayer;
struct DeviceObject;

// The fake link map of the host image: where the kernel's linked regions lie
// in SDRAM.
namespace layout {
constexpr Address ExceptionVectors = 0x20000000;
constexpr Address FirstLevelTable = 0x20004000;
constexpr Address VectorRemapTable = 0x20008000;
constexpr Address LastSectorRemapTable = 0x20008400;
constexpr Address TwiBuffer = 0x20010000;
constexpr Address NandFlashBuffer = 0x20020000;
// The firmware's DMA-capable static buffers (section fw_dma) appear here.
constexpr Address DmaWindow = 0x20040000;
constexpr Value DmaWindowSize = 0x000C0000;
// Kernel free RAM: reserved-memory regions are placed from here.
constexpr Address KernelFreeRam = 0x20100000;
}  // namespace layout

// Faults the platform stand-in can be told to produce, for tests of the
// firmware's failure paths.
struct PlatformFaults {
    Error registerInterruptController = Success;  // returned instead of registering
    Error initializeTimer = Success;
    Error registerIODeviceVector = Success;       // every registration answers this
    Error createTask = Success;                   // every CreateANSICTask answers this
    Error taskIdentification = Success;           // every GetTaskIdentification answers this
    Error createSemaphore = Success;              // every CreateSemaphore answers this
};

struct Options {
    sim::BoardOptions board;
    // The resource manager's request password (a setting of the image).
    std::string resourcePassword = "!systempassword";
    // Virtual time one register access of the processor takes.
    sim::Time registerAccessCost = sim::ns(20);
    // Virtual time one pass of an empty counting loop takes.
    sim::Time spinPassCost = sim::ns(30);
    // What taking an interrupt costs the processor; CostModel::none() for
    // interrupts that cost only their register accesses.
    CostModel cost = CostModel::arm926();
    // Echo the console to stdout as it is printed.
    bool echoConsole = false;
    PlatformFaults faults;
};

// A device the application has procured.
class Device {
public:
    Error readRegister(Value reg, Value* value);
    Error writeRegister(Value reg, Value value);
    Error readStatus(Value kind, void* buffer, Value length);
    Error writeStatus(Value kind, const void* buffer, Value length);
    // Waits for one notification of the device (SynchronousReceive on the device
    // object); false when none came within the timeout of virtual time.
    bool wait(sim::Time timeout);
    // Notifications given and not yet served (0 or 1: they merge).
    bool notificationPending() const;
    const char* name() const;
    IODeviceVector* vector() const { return vector_; }

private:
    friend class Application;
    Device(class System* s, IODeviceVector* v, DeviceObject* o) : system_(s), vector_(v), object_(o) {}
    class System* system_;
    IODeviceVector* vector_;
    DeviceObject* object_;
};

// A named memory region the application has mapped.
struct Region {
    std::string name;
    Address first;
    Address last;
    uint8_t* data;  // the region's bytes
    Value size() const { return last - first + 1; }
};

struct BootResult {
    bool completed = false;  // main ended its task
    bool halted = false;     // a panic or a failed Create stopped the board
};

class System {
public:
    explicit System(Options options = {});
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // The System firmware calls reach; exactly one exists at a time.
    static System& current();
    // The current System, or null when none exists.
    static System* currentOrNull();

    sim::Board& board() { return *board_; }
    const Options& options() const { return options_; }
    const std::string& console() const { return board_->console.text(); }

    // The whole start-up: reset hooks, runtime set-up, BSP_Initialize, start-up
    // records, devices, banner, device objects, boot modules and main. Returns
    // when main has ended its task or the board has halted.
    BootResult boot();
    // The first steps alone, for tests of the board hooks: the reset hooks
    // (interrupts masked, BSP_StartUp, MMU and caches off, BSP_MMUAndCache-
    // Initialization), then the runtime's set-up of the firmware's data.
    void resetHooks();
    void runtimeInit();
    // Runs a piece of start-up code as the kernel's start-up thread would: a
    // panic inside it halts the board and returns here. False when it halted.
    bool runStartupCode(const std::function<void()>& code);

    bool halted() const { return halted_; }
    // The board's power fails: the board halts, and firmware code still
    // running leaves at its next register access or delay.
    void losePower();
    // The line number of the panic that halted the board, or -1.
    int panicLine() const { return panicLine_; }

    // Application side: the resource manager's request by name and password.
    std::optional<Device> procureDevice(const std::string& name, const std::string& password);
    std::optional<Region> procureRegion(const std::string& name, const std::string& password);
    Application& application() { return *app_; }

    // Lets virtual time pass with the application task asleep: other tasks and
    // interrupt handlers run.
    void runFor(sim::Time duration);
    void runUntil(sim::Time when);
    sim::Time now() const { return board_->clock.now(); }

    // Injection point: after the n-th processor register access from now, run
    // the action and then deliver pending interrupts.
    void injectAfterAccesses(unsigned n, std::function<void()> action);
    // The same at the kernel's atomic operations: after the n-th
    // INTERRUPT_AtomicModify or INTERRUPT_TestAndSet from now (an interrupt can
    // arrive between any two steps of a lock-free operation on the target).
    void injectAfterAtomics(unsigned n, std::function<void()> action);
    uint64_t atomicOperations() const { return atomics_; }
    // Late service: the processor takes no interrupt for `duration` from now,
    // as while a higher-priority handler or a masked section elsewhere holds
    // it. The lines stay pending, the models run on, and what is pending is
    // taken when the hold ends. Holds that overlap end at the latest end.
    void holdInterrupts(sim::Time duration);
    // The same from a later time of the virtual clock.
    void holdInterruptsAt(sim::Time when, sim::Time duration);
    bool interruptsHeld() const { return now() < heldUntil_; }
    // Asked for each source that the processor finds pending when it is
    // about to take an interrupt, once per request (the source's AIC_IPR
    // bit): the extra delay before that request is served (0: at once). The
    // processor takes an interrupt once a pending request is due. A source
    // is asked again once its line has dropped and risen.
    std::function<sim::Time(uint32_t sourceBit)> lateService;
    // Delivers pending interrupts now, if the processor is not masked.
    void deliverInterrupts();
    uint64_t registerAccesses() const { return accesses_; }
    uint64_t interruptsTaken() const { return interruptsTaken_; }

    // One interrupt taken: the vector served (-1: none pending at the
    // controllers), when the processor took it, when the handler started
    // (after the entry and the controllers' dispatch), when its run ended
    // (its instructions and copies), and when the processor was back in the
    // interrupted code.
    struct InterruptRun {
        int32_t vector;
        sim::Time taken, handlerStart, handlerEnd, left;
    };
    std::function<void(const InterruptRun&)> onInterrupt;
    // Virtual time the processor spent taking interrupts.
    sim::Time interruptTime() const { return interruptTime_; }
    // The firmware's library copies (memcpy, memset, memmove) and their bytes.
    // The framework is about to run the vector's handler: the processor is
    // busy with the handler's own instructions first, so what it writes
    // reaches the models at the end of them.
    void handlerStarts(Value vector);
    void noteFirmwareCopy(size_t bytes) {
        ++firmwareCopies_;
        firmwareCopyBytes_ += bytes;
    }

    // Cache maintenance requests seen (ASP_FlushCaches), in order.
    struct Flush {
        Address address;
        Value length;
    };
    const std::vector<Flush>& flushes() const { return flushes_; }

    Kernel& kernel() { return *kernel_; }
    InterruptFramework& interrupts() { return *interrupts_; }
    // The platform's NAND layer (the board's NAND interface and its lock).
    NandLayer& nand() { return *nand_; }

    // --- used by the platform's own implementation ---
    uint32_t cpuRead(uint32_t address);
    void cpuWrite(uint32_t address, uint32_t value);
    // Byte accesses (the NAND chip's 8-bit bus), at the same cost.
    uint8_t cpuRead8(uint32_t address);
    void cpuWrite8(uint32_t address, uint8_t value);
    void spin(uint32_t passes);
    uint32_t maskCpu();
    void restoreCpu(uint32_t old);
    bool cpuMasked() const { return cpuMasked_; }
    bool inInterrupt() const { return inInterrupt_; }
    void setCpuMasked(bool m) { cpuMasked_ = m; }
    void recordFlush(Address a, Value l) { flushes_.push_back({a, l}); }
    void afterAtomic();
    // `why` is a literal: nothing on the stack may need destroying, since a halt
    // leaves the running code for good.
    [[noreturn]] void halt(const char* why, int panicLine);
    const std::string& haltReason() const { return haltReason_; }
    // Runs an application-side kernel call: a halt inside it returns here.
    bool guarded(const std::function<void()>& code);
    void print(const std::string& text) { board_->console.write(text); }
    MemoryMapEntry* memoryMap(Value* count, Value* kernelIndex);
    Value masterClock = 0;
    Value processorClock = 0;

private:
    friend class Kernel;
    void afterAccess();
    // Resets and shutdowns from the reset and shutdown controllers. A processor
    // reset or a shutdown halts the board once the controller acts on it; code
    // still running then leaves at its next register access.
    void boardReset(const sim::ResetRequest& request);
    void boardShutdown();
    void stopBoard(const char* why, const std::string& consoleLine);
    void leaveIfStopped();
    bool stopUnwind_ = false;
    void placeReservedRegions();

    Options options_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<Kernel> kernel_;
    std::unique_ptr<InterruptFramework> interrupts_;
    std::unique_ptr<Application> app_;
    std::unique_ptr<NandLayer> nand_;
    bool halted_ = false;
    int panicLine_ = -1;
    std::string haltReason_;
    bool cpuMasked_ = false;
    bool inInterrupt_ = false;
    uint64_t accesses_ = 0;
    uint64_t interruptsTaken_ = 0;
    sim::Time interruptTime_ = 0;
    uint64_t firmwareCopies_ = 0;
    uint64_t firmwareCopyBytes_ = 0;
    // The processor is busy for this long: time passes, models run.
    void busy(sim::Time t);
    void takeInterrupt();
    InterruptRun run_{};  // the interrupt being taken
    struct Injection {
        uint64_t at;
        std::function<void()> action;
    };
    sim::Time heldUntil_ = 0;
    uint32_t lateSources_ = 0;    // pending sources lateService has answered for
    sim::Time lateDue_[32] = {};  // when each of them is to be served
    sim::Time lateWake_ = 0;      // the wake-up event last scheduled for them
    std::vector<Injection> injections_;
    // Runs, in arming order, the injections due at this count; true if any ran.
    bool runDueInjections(std::vector<Injection>& armed, uint64_t count);
    uint64_t atomics_ = 0;
    std::vector<Injection> atomicInjections_;
    std::vector<Flush> flushes_;
    std::vector<MemoryMapEntry> memoryMap_;
    bool memoryMapBuilt_ = false;
    Value kernelEntry_ = 0;
    // Where a panic on the start-up thread or in an application call returns.
    std::vector<std::jmp_buf*> haltTargets_;
    friend class Application;
};

}  // namespace host
