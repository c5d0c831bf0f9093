#include "platform/host/system.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>

#include "bsp/board.h"
#include "cpu/cpu.h"
#include "kernel/linkmap.h"
#include "kernel/startup.h"
#include "platform/host/application.h"
#include "platform/host/boot.h"
#include "platform/host/interrupts.h"
#include "platform/host/kernel.h"
#include "platform/host/nand.h"
#include "platform/host/runtime.h"
#include "sim/models/aic.h"

namespace host {

namespace {
System* currentSystem = nullptr;
// Interrupts taken back to back without the line ever dropping: a handler
// that does not clear its source. Beyond this the board is stuck.
constexpr int InterruptStormLimit = 10000;
// The reset and shutdown controllers run on the slow clock: a command acts
// once it has crossed into that clock domain, two slow-clock cycles on.
const sim::Time ControllerDelay = sim::cyclesToTime(2, sim::kSlowClockHz);
}  // namespace

System::System(Options options) : options_(std::move(options)) {
    if (currentSystem) {
        std::fprintf(stderr, "host::System: only one simulated board at a time\n");
        std::abort();
    }
    currentSystem = this;
    // A new board is a freshly loaded image: the firmware's data as linked.
    runtime::resetFirmwareData();
    board_ = std::make_unique<sim::Board>(options_.board);
    kernel_ = std::make_unique<Kernel>(*this);
    interrupts_ = std::make_unique<InterruptFramework>(*this);
    app_ = std::make_unique<Application>(*this);
    nand_ = std::make_unique<NandLayer>(*this);
    if (options_.echoConsole) board_->console.echo = [](const std::string& s) { std::cout << s << std::flush; };
    board_->onReset = [this](const sim::ResetRequest& r) { boardReset(r); };
    board_->onShutdown = [this](const sim::ShutdownRequest&) { boardShutdown(); };

    // The firmware's DMA buffers, in the image's memory as on the target: the
    // DMA engines reach the SDRAM behind them, the firmware's own accesses are
    // the processor's cached view of it. The runtime has just loaded them, so
    // memory holds the same and no line is dirty.
    runtime::Span dma = runtime::dmaSection();
    if (dma.size) {
        if (dma.size > layout::DmaWindowSize) {
            std::fprintf(stderr, "host::System: the firmware's DMA buffers exceed their window\n");
            std::abort();
        }
        board_->dcache.overlay(layout::DmaWindow, dma.data, uint32_t(dma.size));
    }
}

System::~System() { currentSystem = nullptr; }

System* System::currentOrNull() { return currentSystem; }

System& System::current() {
    if (!currentSystem) {
        std::fprintf(stderr, "firmware ran without a simulated board (host::System)\n");
        std::abort();
    }
    return *currentSystem;
}

// ---- processor -----------------------------------------------------------

// The processor's accesses of the cached SDRAM go through its data cache;
// everything else is on the bus.
uint32_t System::cpuRead(uint32_t address) {
    sim::DataCache& cache = board_->dcache;
    uint32_t v = cache.covers(address) && cache.enabled() ? cache.cpuRead(address, 4) : board_->bus.read32(address);
    afterAccess();
    return v;
}

void System::cpuWrite(uint32_t address, uint32_t value) {
    sim::DataCache& cache = board_->dcache;
    if (cache.covers(address) && cache.enabled())
        cache.cpuWrite(address, value, 4);
    else
        board_->bus.write32(address, value);
    afterAccess();
}

uint8_t System::cpuRead8(uint32_t address) {
    uint8_t v = board_->bus.read8(address);
    afterAccess();
    return v;
}

void System::cpuWrite8(uint32_t address, uint8_t value) {
    board_->bus.write8(address, value);
    afterAccess();
}

void System::afterAccess() {
    ++accesses_;
    board_->clock.advance(options_.registerAccessCost);
    leaveIfStopped();
    runDueInjections(injections_, accesses_);
    deliverInterrupts();
}

bool System::runDueInjections(std::vector<Injection>& armed, uint64_t count) {
    bool ran = false;
    for (size_t i = 0; i < armed.size();) {
        if (armed[i].at <= count) {
            // Out of the list first: the action may arm another injection.
            auto action = std::move(armed[i].action);
            armed.erase(armed.begin() + long(i));
            action();
            ran = true;
        } else {
            ++i;
        }
    }
    return ran;
}

void System::spin(uint32_t passes) {
    sim::Clock& clock = board_->clock;
    sim::Time until = clock.now() + sim::Time(passes) * options_.spinPassCost;
    while (clock.runNextEvent(until)) deliverInterrupts();
    clock.advanceTo(until);
    leaveIfStopped();
}

uint32_t System::maskCpu() {
    uint32_t old = cpuMasked_ ? 1u : 0u;
    cpuMasked_ = true;
    return old;
}

void System::restoreCpu(uint32_t old) {
    cpuMasked_ = old != 0;
    if (!cpuMasked_) deliverInterrupts();
}

void System::deliverInterrupts() {
    if (halted_ || cpuMasked_ || inInterrupt_) return;
    int taken = 0;
    while (!halted_ && !cpuMasked_ && board_->irqAsserted()) {
        if (interruptsHeld()) break;
        if (lateService) {
            // Each source's request waits its own delay, from when the
            // processor first finds it pending; the processor takes an
            // interrupt once one of the pending requests is due (and then
            // serves by priority, as the controller decides).
            const uint32_t pending = board_->aic->pending() & board_->aic->enabled();
            const uint32_t fresh = pending & ~lateSources_;
            lateSources_ |= fresh;
            for (unsigned s = 0; s < 32; ++s)
                if (fresh & (1u << s)) lateDue_[s] = now() + lateService(1u << s);
            sim::Time due = ~sim::Time(0);
            for (unsigned s = 0; s < 32; ++s)
                if (pending & (1u << s)) due = std::min(due, lateDue_[s]);
            if (due != ~sim::Time(0) && due > now()) {
                // An event when it is due, so that an idle processor takes it
                // (the idle loop delivers after each event): one per time.
                if (lateWake_ != due) board_->clock.at(due, [] {});
                lateWake_ = due;
                break;
            }
        }
        if (++taken > InterruptStormLimit) {
            board_->bus.guestError(0, 0, false, "interrupt storm: the IRQ line never drops");
            break;
        }
        takeInterrupt();
        lateSources_ &= board_->aic->pending() & board_->aic->enabled();
    }
    kernel_->preemptIfNeeded();
}

void System::holdInterrupts(sim::Time duration) {
    const sim::Time end = now() + duration;
    if (end <= heldUntil_) return;
    heldUntil_ = end;
    // An event at the hold's end, so that an idle processor takes what has
    // waited: the idle loop and the spin deliver after each event.
    board_->clock.at(end, [] {});
}

void System::holdInterruptsAt(sim::Time when, sim::Time duration) {
    board_->clock.at(when, [this, duration] { holdInterrupts(duration); });
}

void System::busy(sim::Time t) {
    if (!t) return;
    board_->clock.advance(t);
    leaveIfStopped();
}

// One IRQ exception: entry, the controllers' dispatch and the handler (its
// own instructions charged as it starts, see handlerStarts), its copies once
// it has returned, exit.
void System::takeInterrupt() {
    inInterrupt_ = true;
    cpuMasked_ = true;
    ++interruptsTaken_;
    const CostModel& cost = options_.cost;
    run_ = InterruptRun{-1, now(), 0, 0, 0};
    busy(cost.entry);
    run_.handlerStart = now();
    const uint64_t copies = firmwareCopies_, bytes = firmwareCopyBytes_;
    run_.vector = interrupts_->dispatch(nullptr);
    busy(cost.handlerRun(-1, firmwareCopies_ - copies, firmwareCopyBytes_ - bytes));
    run_.handlerEnd = now();
    busy(cost.exit);
    run_.left = now();
    interruptTime_ += run_.left - run_.taken;
    cpuMasked_ = false;
    inInterrupt_ = false;
    if (onInterrupt) onInterrupt(run_);
}

void System::handlerStarts(Value vector) {
    run_.handlerStart = now();
    busy(options_.cost.handlerRun(int32_t(vector), 0, 0));
}

void System::injectAfterAccesses(unsigned n, std::function<void()> action) {
    injections_.push_back(Injection{accesses_ + n, std::move(action)});
}

void System::injectAfterAtomics(unsigned n, std::function<void()> action) {
    atomicInjections_.push_back(Injection{atomics_ + n, std::move(action)});
}

void System::afterAtomic() {
    ++atomics_;
    if (runDueInjections(atomicInjections_, atomics_)) deliverInterrupts();
}

// ---- halting -------------------------------------------------------------

void System::halt(const char* why, int line) {
    halted_ = true;
    panicLine_ = line;
    haltReason_ = why;
    if (kernel_->current() != kernel_->applicationTask()) kernel_->abandonCurrentTask();
    if (!haltTargets_.empty()) std::longjmp(*haltTargets_.back(), 1);
    std::fprintf(stderr, "the simulated board halted outside any kernel call: %s\n", why);
    std::abort();
}

void System::boardReset(const sim::ResetRequest& r) {
    std::string parts;
    for (auto [on, name] : {std::pair{r.processor, "processor"}, std::pair{r.peripheral, "peripherals"},
                            std::pair{r.external, "external reset line"}}) {
        if (!on) continue;
        if (!parts.empty()) parts += ", ";
        parts += name;
    }
    std::string line = std::string("RSTC: ") + sim::toString(r.cause) + " reset (" + parts + "): ";
    if (!r.processor) {
        print(line + "the processor runs on\n");
        return;
    }
    const char* why = r.cause == sim::ResetCause::Watchdog ? "watchdog reset"
                      : r.cause == sim::ResetCause::User   ? "user reset"
                                                           : "processor reset";
    line += "the board halts\n";
    board_->clock.after(ControllerDelay, [this, why, line] { stopBoard(why, line); });
}

void System::boardShutdown() {
    board_->clock.after(ControllerDelay, [this] { stopBoard("shutdown", "SHDWC: shutdown: the board halts\n"); });
}

void System::losePower() { stopBoard("power lost", "power lost: the board halts\n"); }

void System::stopBoard(const char* why, const std::string& consoleLine) {
    if (halted_) return;
    print(consoleLine);
    halted_ = true;
    panicLine_ = -1;
    haltReason_ = why;
    stopUnwind_ = true;
}

void System::leaveIfStopped() {
    if (!stopUnwind_) return;
    stopUnwind_ = false;
    if (haltTargets_.empty()) return;  // no firmware code is running
    if (kernel_->current() != kernel_->applicationTask()) kernel_->abandonCurrentTask();
    std::longjmp(*haltTargets_.back(), 1);
}

bool System::guarded(const std::function<void()>& code) {
    if (halted_) return false;
    std::jmp_buf target;
    haltTargets_.push_back(&target);
    if (setjmp(target) == 0) code();
    haltTargets_.pop_back();
    return !halted_;
}

bool System::runStartupCode(const std::function<void()>& code) {
    uint32_t old = maskCpu();
    bool ok = guarded(code);
    cpuMasked_ = old != 0;
    return ok;
}

// ---- boot ----------------------------------------------------------------

void System::resetHooks() {
    runStartupCode([&] {
        // The kernel's reset code: interrupts masked, the board's early hook,
        // MMU and caches off, the translation table and domains, mode stacks.
        BSP_StartUp();
        board_->cp15.control &= ~(cpu::ControlMmu | cpu::ControlDCache | cpu::ControlICache);
        board_->cp15.ttb = linkmap::FirstLevelTable;
        board_->cp15.dacr = 0x55555555u;  // every domain: client
        std::memset(Domains, 0, sizeof Domains);
        BSP_MMUAndCacheInitialization();
    });
}

void System::runtimeInit() { runtime::resetFirmwareData(); }

BootResult System::boot() {
    BootResult result;
    resetHooks();
    if (halted_) {
        result.halted = true;
        return result;
    }
    runtimeInit();
    bool ok = runStartupCode([&] { boot::startUp(*this); });
    if (!ok) {
        result.halted = true;
        return result;
    }
    ok = guarded([&] { result.completed = boot::runInitialTask(*this); });
    result.halted = halted_;
    if (!ok) result.completed = false;
    return result;
}

// ---- application side ----------------------------------------------------

std::optional<Device> System::procureDevice(const std::string& name, const std::string& password) {
    return app_->procureDevice(name, password);
}

std::optional<Region> System::procureRegion(const std::string& name, const std::string& password) {
    return app_->procureRegion(name, password);
}

void System::runFor(sim::Time duration) { runUntil(now() + duration); }

void System::runUntil(sim::Time when) {
    if (halted_) {
        return;
    }
    guarded([&] { kernel_->sleepUntil(when); });
}

// ---- memory map ----------------------------------------------------------

MemoryMapEntry* System::memoryMap(Value* count, Value* kernelIndex) {
    if (!memoryMapBuilt_) {
        memoryMapBuilt_ = true;
        Value kb = 0;
        Address sdramLast = 0x23FFFFFFu;
        if (BSP_GetMemoryBankSize(0, 0, &kb) == Success) sdramLast = 0x20000000u + kb * 1024u - 1u;
        for (Value i = 0; i < BSP_PhysicalMemoryRangesLength; ++i) {
            const PhysicalMemoryRange& r = BSP_PhysicalMemoryRanges[i];
            MemoryMapEntry e{r.attributes, 0, r.first, r.last, nullptr};
            if (r.first == 0x20000000u) {
                e.last = sdramLast;
                kernelEntry_ = Value(memoryMap_.size());
            }
            memoryMap_.push_back(e);
        }
        // Regions the image's link places.
        memoryMap_.push_back(
            MemoryMapEntry{0x507, 0, linkmap::TwiBuffer, linkmap::TwiBuffer + TwiBufferSize - 1, "_twibuf0"});
        memoryMap_.push_back(MemoryMapEntry{0x507, 0, linkmap::NandFlashBuffer,
                                            linkmap::NandFlashBuffer + NandFlashBufferSize - 1, "_nandflashbuf"});
        placeReservedRegions();
    }
    if (count) *count = Value(memoryMap_.size());
    if (kernelIndex) *kernelIndex = kernelEntry_;
    return memoryMap_.data();
}

void System::placeReservedRegions() {
    Address cursor = layout::KernelFreeRam;
    for (ReservedMemoryRecord* r = boot::reservedMemoryFirst(); r != boot::reservedMemoryLast(); ++r) {
        if (!r->fixed) {
            Value size = r->last - r->first + 1;
            Value startAlign = ~r->startAlignMask + 1;  // mask 0xFFFFF000: 4 KB
            Value endAlign = ~r->endAlignMask + 1;
            Address first = startAlign ? (cursor + startAlign - 1) & r->startAlignMask : cursor;
            Address end = first + size;  // one past the last byte
            if (endAlign) end = (end + endAlign - 1) & r->endAlignMask;
            r->first = first;
            r->last = end - 1;
            cursor = end;
        }
        memoryMap_.push_back(MemoryMapEntry{r->attributes, 0, r->first, r->last, r->name});
    }
}

}  // namespace host
