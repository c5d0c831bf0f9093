// The whole board under load with the processor's cost model on, and the
// margin: the same soak with every interrupt cost scaled up step by step.
//
// The load, for --soak-seconds of virtual time (10 by default):
// - DmxDev2: 512-slot frames back to back at the fastest DMX512 timing;
// - DmxDev1: every 10 ms a GET to the port's UID, the response window, then a
//   120-slot frame at the fastest timing (the rest of the 10 ms); the
//   application answers every other request with command 7, the port sends
//   ACK_TIMER for the others;
// - CanDev0 at 1 Mbit/s, 29-bit identifiers, 8 bytes: a module sends a frame
//   every three frame times (a third of the bus) at a higher priority, the
//   application keeps the transmit queue fed, so the controller's frames fill
//   the rest of the bus, and drains the receive ring;
// - GpioDev0: PA20, any-change interrupts, toggled every millisecond.
// The application polls every 100 us. The margin runs --margin-seconds (2 by
// default) per factor. The exit status is 1 when the soak at the default cost
// loses a frame, a response or an event.
//
// The cost model charges each run of a handler its vector's mean instruction
// count; the longest-path soak charges every run its vector's longest run
// instead (the figures of bench/insn's report), which bounds what the means
// leave out. The tables print as Markdown, ready for the README; the soak
// also prints the process's peak memory, so a long soak
// (--benchmark_filter='^BM_WholeBoardSoak/' --soak-seconds=100) shows that the
// recorders keep it flat.
//
// --late-us=B (with --late-seed=N, 1 by default) serves every interrupt late:
// each request waits a random extra delay of 0 to B us (uniform, from the
// seed, so a run can be repeated) before the processor takes it. What each
// device delivered is compared with what was sent (the slots of each DMX
// page, each CAN record's identifier and data, each pin event's level); a
// corrupt or torn delivery makes the exit status 1 at any bound, while losses
// are reported as counted.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "hw/at91sam9263.h"
#include "kernel/5074-kernel/src/at91sam9263_can.h"
#include "kernel/5074-kernel/src/at91sam9263_gpio.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"
#include "platform/host/interrupts.h"
#include "platform/host/system.h"
#include "bench/rig.h"
#include "sim/models/pins.h"

namespace {

double soakSeconds = 10, marginSeconds = 2;
// Late service: the bound of the random extra delay (0: off) and its seed.
double lateBoundUs = 0;
uint64_t lateSeed = 1;
// A delivery corrupt or torn: the program's exit status is 1.
bool corruptSeen = false;
// Something was lost at the default cost: the program's exit status is 1.
bool lostAtDefault = false;

// DmxDev1 on USART1 and DmxDev2 on USART2 (bench/insn runs them alike).
constexpr Value UsartVector[3] = {0, 13, 14};
constexpr Value CanVector = 17;
// The longest handler run of each vector on the ARM926 (bench/insn's report).
constexpr uint32_t LongestDmxDev1 = 794, LongestDmxDev2 = 164, LongestCan = 256, LongestPin = 52;
struct HandlerLongest {
    Value vector;
    uint32_t instructions;
};
constexpr sim::Time Poll = sim::us(100);
constexpr sim::Time RdmPeriod = sim::ms(10);
// A controller listens this long after its request before it sends again.
constexpr sim::Time ResponseWait = sim::us(2900);
constexpr size_t Port1Slots = 120;
// Limits.
constexpr sim::Time BreakLimit = sim::us(88);     // the shortest break a receiver must take
constexpr sim::Time ReloadLimit = sim::us(3);     // CAN intermission, 3 bits at 1 Mbit/s
constexpr sim::Time RdmEarliest = sim::us(176);   // E1.20 response window
constexpr sim::Time RdmLatest = sim::ms(2);

struct Result {
    double seconds = 0;
    double hostSeconds = 0;  // the host time the soak took (meaningful in the bench preset)
    // Frames whose packet ended (the next break began) inside the soak, but
    // the first, which only sets the frame length.
    uint64_t dmxSent[3] = {}, dmxDelivered[3] = {}, dmxLost[3] = {}, dmxTorn[3] = {};
    sim::Time breakWorst[3] = {};
    uint64_t rdmRequests = 0, rdmAnswered = 0, rdmAckTimer = 0, rdmMissing = 0, rdmOutside = 0, rdmLate = 0;
    sim::Time rdmMin = ~sim::Time(0), rdmMax = 0;
    uint64_t canRxSent = 0, canRxReceived = 0, canTxQueued = 0, canTxSent = 0, canTxLeft = 0;
    uint64_t canGaps = 0, reloads = 0, reloadsLate = 0;
    sim::Time canGapTime = 0, reloadWorst = 0, reloadBest = ~sim::Time(0);
    double busLoad = 0, canTxLimit = 0;
    uint64_t pinChanges = 0, pinEvents = 0, pinOverflows = 0;
    // Deliveries that differ from what was sent: a CAN record that is no
    // module frame in order, a pin event whose level is not the pin's.
    uint64_t canRxCorrupt = 0, pinCorrupt = 0;
    // Records of a module frame sent before the previous record's frame: the
    // two receive mailboxes were both full and read in mailbox order. Not
    // corrupt (each is its frame, whole), but reported.
    uint64_t canRxOutOfOrder = 0;
    // Late service: requests delayed, and the longest delay drawn.
    uint64_t lateDelayed = 0;
    sim::Time lateLongest = 0;
    double interruptLoad = 0;
    uint64_t interrupts = 0;
    sim::Time longestRun = 0;
    int32_t longestRunVector = -1;
    std::string longestRunName;

    uint64_t dmxLoss() const {
        uint64_t n = dmxTorn[1] + dmxTorn[2];
        for (unsigned p : {1u, 2u}) n += dmxSent[p] > dmxDelivered[p] ? dmxSent[p] - dmxDelivered[p] : 0;
        return n;
    }
    uint64_t rdmLoss() const { return rdmMissing + rdmOutside + rdmLate; }
    uint64_t canRxLoss() const { return canRxSent - canRxReceived; }
    uint64_t canTxLoss() const { return canTxQueued - canTxSent - canTxLeft; }
    uint64_t pinLoss() const { return pinChanges - pinEvents; }
    uint64_t corrupt() const { return dmxTorn[1] + dmxTorn[2] + canRxCorrupt + pinCorrupt; }
};

// A delivered page holds one frame's slots, whole: slots 0 and 1 its number.
bool whole(const uint8_t* slots, size_t count, uint32_t* number) {
    uint32_t k = uint32_t(slots[0]) << 8 | slots[1];
    for (size_t i = 2; i < count; ++i)
        if (slots[i] != ((k & 1) ? 0x00 : 0xFF)) return false;
    *number = k;
    return true;
}

// The application's view of one DMX port's deliveries.
struct Deliveries {
    bool any = false;
    uint32_t last = 0;
    void page(Result& r, unsigned port, const uint8_t* slots, size_t count) {
        uint32_t k = 0;
        if (!whole(slots, count, &k)) {
            ++r.dmxTorn[port];
            return;
        }
        if (any && k != uint32_t(last + 1) % 65536) r.dmxLost[port] += (k - last - 1) % 65536;
        any = true;
        last = k;
        ++r.dmxDelivered[port];
    }
};

Result soak(const host::CostModel& cost, sim::Time duration) {
    Result res;
    host::Options options;
    options.cost = cost;
    host::System sys(options);
    sys.boot();
    const std::string& pw = sys.options().resourcePassword;
    rig::DmxPort p1(sys, 1), p2(sys, 2);
    p1.receive(Port1Slots, Port1Slots + 1);
    p1.respondAs(rig::Responder);
    p2.receive(512);
    auto can = sys.procureDevice("CanDev0", pw);
    sim::CanBus& bus = *sys.board().canBus;
    sim::CanNode module(bus, "module");
    can->writeRegister(4, 0);
    auto gpio = sys.procureDevice("GpioDev0", pw);
    const sim::Pin pa20 = sim::pin('A', 20);
    bool level = true;
    sys.board().pins.drive(pa20, level);
    gpio->writeRegister(1, gpio::pinWord(0, 20, gpio::InterruptAnyChange));
    sys.runFor(sim::ms(1));
    Value word = 0;
    while (gpio->readRegister(2, &word) == Success) {
    }
    // Late service: a uniform draw of 0 to the bound for each request.
    uint64_t lateState = lateSeed * 0x9E3779B97F4A7C15ull + 1;
    const sim::Time lateBound = sim::Time(lateBoundUs * 1e6);
    if (lateBound) {
        sys.lateService = [&](uint32_t) {
            lateState ^= lateState << 13;
            lateState ^= lateState >> 7;
            lateState ^= lateState << 17;
            const sim::Time extra = lateState % (lateBound + 1);
            ++res.lateDelayed;
            res.lateLongest = std::max(res.lateLongest, extra);
            return extra;
        };
    }

    const sim::Time start = sys.now(), end = start + duration;
    const auto hostStart = std::chrono::steady_clock::now();
    bool running = true;

    // When each break on the two lines starts, and how late its start was
    // served: a run of the port's handler that counted a break (the port's
    // record is its handler's argument).
    std::deque<sim::Time> breaks[3];
    std::vector<sim::Time> allBreaks[3], frameBreaks[3];
    DmxPort* record[3] = {nullptr};
    for (unsigned p : {1u, 2u})
        record[p] = static_cast<DmxHandlerRecord*>(sys.interrupts().vector(UsartVector[p]).argument)->port;
    Value lastBreakCount[3] = {0, record[1]->breakCount, record[2]->breakCount};
    // The controller's CAN frames: the end of its last one, and when a
    // handler run wrote mailbox 1's transfer command (the handler's own
    // instructions are charged before its writes).
    sim::Time lastTxEnd = 0, reloadAt = 0;
    bool reloadWritten = false;
    int observer = sys.board().bus.addObserver([&](const sim::Access& a) {
        if (a.write && sys.inInterrupt() && a.address == at91::can::MCR(1) && (a.value & at91::can::MCR_MTCR)) {
            reloadWritten = true;
            reloadAt = sys.now();
        }
    });
    sys.onInterrupt = [&](const host::System::InterruptRun& r) {
        ++res.interrupts;
        if (r.left - r.taken > res.longestRun) {
            res.longestRun = r.left - r.taken;
            res.longestRunVector = r.vector;
        }
        for (unsigned p : {1u, 2u}) {
            if (r.vector != int32_t(UsartVector[p]) || record[p]->breakCount == lastBreakCount[p]) continue;
            lastBreakCount[p] = record[p]->breakCount;
            sim::Time began = 0;
            while (!breaks[p].empty() && breaks[p].front() <= r.taken) {
                began = breaks[p].front();
                breaks[p].pop_front();
            }
            if (began) res.breakWorst[p] = std::max(res.breakWorst[p], r.handlerEnd - began);
        }
        if (r.vector == int32_t(CanVector) && reloadWritten) {
            reloadWritten = false;
            if (!running) return;
            ++res.reloads;
            if (reloadAt < lastTxEnd) return;  // not after a completion of ours
            const sim::Time late = reloadAt - lastTxEnd;
            res.reloadWorst = std::max(res.reloadWorst, late);
            res.reloadBest = std::min(res.reloadBest, late);
            if (late > ReloadLimit) ++res.reloadsLate;
        }
    };
    // The bus: its load, and the idle time after a frame of the controller
    // while its queue still held frames (the next was not loaded in time).
    sim::Time busBusy = 0, moduleBusy = 0, prevEnd = 0;
    bool prevWasOursWithMore = false;
    const sim::Time intermission = 3 * bus.bitTime();
    bus.onFrame = [&](const sim::CanBus::Record& rec) {
        const bool ours = rec.sender != "module";
        if (ours && rec.acknowledged) {
            ++res.canTxSent;
            lastTxEnd = rec.end;
        }
        if (running) {
            busBusy += rec.end - rec.start + intermission;
            if (!ours) moduleBusy += rec.end - rec.start + intermission;
            if (prevWasOursWithMore && rec.start > prevEnd + intermission) {
                ++res.canGaps;
                res.canGapTime += rec.start - prevEnd - intermission;
            }
        }
        prevEnd = rec.end;
        prevWasOursWithMore = ours && can_device.context->txRing.count > 0;
    };
    // The module: one frame every three frame times, so that the controller
    // also sends frames back to back.
    const sim::Time frameTime = sim::canFrameBits(rig::fullCanFrame(0x100000)) * bus.bitTime() + intermission;
    const sim::Time canPeriod = 3 * frameTime;
    uint32_t moduleId = 0;
    // The module's frames in the order sent, not yet matched by a record.
    std::deque<sim::CanFrame> moduleSent;
    auto moduleFrame = [](uint32_t n) {
        sim::CanFrame f = rig::fullCanFrame(0x100000 + (n & 0xFFFF));
        for (unsigned i = 0; i < 8; ++i) f.data[i] = uint8_t(n * 11 + i * 37 + 1);
        return f;
    };
    std::function<void()> moduleSends = [&] {
        if (!running) return;
        moduleSent.push_back(moduleFrame(moduleId++));
        module.send(moduleSent.back());
        ++res.canRxSent;
        sys.board().clock.after(canPeriod, moduleSends);
    };
    sys.board().clock.after(0, moduleSends);
    // The pin: a change every millisecond.
    // The levels the pin was left at, in order, not yet matched by an event.
    std::deque<bool> pinLevels;
    std::function<void()> toggle = [&] {
        if (!running) return;
        level = !level;
        sys.board().pins.drive(pa20, level);
        pinLevels.push_back(level);
        ++res.pinChanges;
        sys.board().clock.after(sim::ms(1), toggle);
    };
    sys.board().clock.after(sim::us(500), toggle);

    canHal_Obj o{};
    o.id = 0x1ABCDEF;
    o.length = 8;
    for (unsigned i = 0; i < 8; ++i) o.data[i] = uint8_t(0x50 + i);
    CanRxRecord rx;
    Deliveries seen[3];
    uint32_t frameNumber[3] = {};
    sim::Time nextRequest = start;
    sim::Time requestEnd = 0;
    bool answerThis = false, answered = false;
    uint8_t transaction = 0;
    auto request = [&] {
        sim::RdmRequest r = rig::get();
        r.transaction = transaction;
        return r;
    };
    auto judgeResponse = [&] {
        sim::RdmReply reply = p1.rdm.decode(requestEnd);
        if (reply.kind != sim::RdmReply::Kind::Response || !reply.checksumOk) {
            ++res.rdmMissing;
            return;
        }
        const bool ackTimer = reply.responseType == sim::rdm::AckTimer;
        ++(ackTimer ? res.rdmAckTimer : res.rdmAnswered);
        if (answerThis && ackTimer) ++res.rdmLate;
        res.rdmMin = std::min(res.rdmMin, reply.turnaround);
        res.rdmMax = std::max(res.rdmMax, reply.turnaround);
        if (reply.turnaround < RdmEarliest || reply.turnaround > RdmLatest) ++res.rdmOutside;
    };
    // A record is a module frame not yet matched (the frames before it were
    // lost, or come later when the mailboxes were read out of order); its
    // identifier and data are that frame's. Frames far behind the newest
    // record are taken as lost.
    uint32_t lastMatched = 0;
    bool anyMatched = false;
    auto takeCan = [&] {
        while (can->readStatus(1, &rx, sizeof rx) == Success) {
            if (rx.tag != CanTagReceived) continue;
            ++res.canRxReceived;
            auto it = std::find_if(moduleSent.begin(), moduleSent.end(),
                                   [&](const sim::CanFrame& f) { return f.id == rx.obj.id; });
            if (it == moduleSent.end() || rx.obj.length != 8 || std::memcmp(rx.obj.data, it->data, 8) != 0) {
                ++res.canRxCorrupt;
                continue;
            }
            const uint32_t n = it->id - 0x100000;
            if (anyMatched && uint16_t(n - lastMatched) > 0x8000) ++res.canRxOutOfOrder;
            anyMatched = true;
            lastMatched = n;
            moduleSent.erase(it);
            while (moduleSent.size() > 1024) moduleSent.pop_front();
        }
    };
    // An event is the pin's word with the level of the next change not yet
    // matched, or of a later one (changes merged in one service).
    auto takePins = [&] {
        while (gpio->readRegister(2, &word) == Success) {
            ++res.pinEvents;
            const bool high = gpio::stateOf(word) == Value(gpio::StateHigh);
            while (!pinLevels.empty() && pinLevels.front() != high) pinLevels.pop_front();
            if (word != gpio::pinWord(0, 20, gpio::InterruptAnyChange, high ? gpio::StateHigh : gpio::StateLow) ||
                pinLevels.empty()) {
                ++res.pinCorrupt;
                continue;
            }
            pinLevels.pop_front();
        }
    };
    const sim::Time bit = p1.dmx().bitPeriod();
    const uint64_t interruptTime0 = sys.interruptTime();

    while (sys.now() < end) {
        const sim::Time now = sys.now();
        if (now >= nextRequest) {
            if (requestEnd) judgeResponse();
            ++transaction;
            answerThis = transaction % 2 == 0;
            answered = false;
            const sim::RdmRequest req = request();
            requestEnd = p1.rdm.send(req);
            breaks[1].push_back(requestEnd - sim::us(176 + 12) - req.encode().size() * 11 * bit);
            allBreaks[1].push_back(breaks[1].back());
            ++res.rdmRequests;
            sys.board().clock.at(requestEnd + ResponseWait, [&] {
                breaks[1].push_back(p1.dmx().send(rig::fastestFrame(frameNumber[1]++, Port1Slots)));
                allBreaks[1].push_back(breaks[1].back());
                frameBreaks[1].push_back(breaks[1].back());
            });
            nextRequest += RdmPeriod;
        }
        while (p2.dmx().idleAt() < now + sim::ms(50)) {
            breaks[2].push_back(p2.dmx().send(rig::fastestFrame(frameNumber[2]++)));
            allBreaks[2].push_back(breaks[2].back());
            frameBreaks[2].push_back(breaks[2].back());
        }
        bool queued = false;
        while (can_device.context->txRing.count < 64 && can->writeStatus(1, &o, sizeof o) == Success) {
            ++res.canTxQueued;
            queued = true;
        }
        if (queued) can->writeRegister(1, 0);

        sys.runFor(Poll);

        // The application.
        for (unsigned p : {1u, 2u}) {
            rig::DmxPort& port = p == 1 ? p1 : p2;
            if (!port.dev->wait(0)) continue;
            DmxPortStatus st{};
            port.dev->readStatus(1, &st, sizeof st);
            if (st.event == DmxEventSlots) seen[p].page(res, p, port.page->data, p == 1 ? Port1Slots : 512);
            if (p == 1 && st.event == DmxEventRequest && answerThis && !answered) {
                rig::writeAnswer(*port.page, request());
                port.dev->writeRegister(3, 7);
                answered = true;
            }
        }
        takeCan();
        takePins();
    }
    // Stop the sources, let the last frames and responses finish.
    running = false;
    const sim::Time elapsed = sys.now() - start;
    res.hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
    sys.runFor(sim::ms(5));
    judgeResponse();
    takeCan();
    takePins();
    res.canTxLeft = can_device.context->txRing.count + (can_device.context->txIdle ? 0 : 1);
    for (unsigned p : {1u, 2u}) {
        sim::Time lastBreak = 0;
        for (sim::Time b : allBreaks[p])
            if (b < end) lastBreak = b;
        for (sim::Time b : frameBreaks[p])
            if (b < lastBreak) ++res.dmxSent[p];
        res.dmxSent[p] = res.dmxSent[p] > 1 ? res.dmxSent[p] - 1 : 0;
    }
    {
        sim::CanFrame ours = rig::fullCanFrame(o.id);
        for (unsigned i = 0; i < 8; ++i) ours.data[i] = o.data[i];
        const sim::Time ourFrame = sim::canFrameBits(ours) * bus.bitTime() + intermission;
        res.canTxLimit = double(elapsed - moduleBusy) / double(ourFrame);
    }
    res.pinOverflows = gpioDevice.fifo.overflows;
    res.seconds = double(duration) / 1e12;
    res.busLoad = double(busBusy) / double(elapsed);
    res.interruptLoad = double(sys.interruptTime() - interruptTime0) / double(elapsed);
    if (res.longestRunVector >= 0) res.longestRunName = sys.interrupts().vector(Value(res.longestRunVector)).name;
    sys.onInterrupt = nullptr;
    sys.lateService = nullptr;
    bus.onFrame = nullptr;
    sys.board().bus.removeObserver(observer);
    return res;
}

double us(sim::Time t) { return double(t) / 1e6; }

// The process's peak memory so far (max RSS), in MB.
double peakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void print(const Result& r, const host::CostModel& cost, const char* charged) {
    std::printf("\nWhole board, %.1f s of virtual time; interrupt entry %.2f us, exit %.2f us, %.1f cycles an "
                "instruction at %.0f MHz; %s\n",
                r.seconds, us(cost.entry), us(cost.exit), cost.cyclesPerInstruction, cost.processorHz / 1e6, charged);
    std::printf("board time %.1f s in %.2f s of host time (%.1f times real time); peak memory %.1f MB\n\n", r.seconds,
                r.hostSeconds, r.hostSeconds > 0 ? r.seconds / r.hostSeconds : 0.0, peakMegabytes());
    std::printf("| figure | seen | limit |\n|---|---|---|\n");
    auto row = [](const std::string& what, const std::string& seen, const std::string& limit) {
        std::printf("| %s | %s | %s |\n", what.c_str(), seen.c_str(), limit.c_str());
    };
    auto n = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, v == double(uint64_t(v)) ? "%.0f" : "%.2f", v);
        return std::string(b);
    };
    for (unsigned p : {1u, 2u}) {
        const std::string port = "DmxDev" + std::to_string(p);
        row(port + ": frames ended / delivered whole", n(double(r.dmxSent[p])) + " / " + n(double(r.dmxDelivered[p])),
            p == 1 ? "one 120-slot frame per 10 ms" : "44.1 frames/s (512 slots, fastest)");
        row(port + ": frames missing in the numbering / torn", n(double(r.dmxLost[p])) + " / " + n(double(r.dmxTorn[p])),
            "0");
        row(port + ": worst break start served, after it began (us)", n(us(r.breakWorst[p])),
            n(us(BreakLimit)) + " (the shortest break)");
    }
    row("RDM: requests / ACK answers / ACK_TIMERs", n(double(r.rdmRequests)) + " / " + n(double(r.rdmAnswered)) + " / " +
        n(double(r.rdmAckTimer)), "every 10 ms, half answered");
    row("RDM: missing / outside the window / answer too late", n(double(r.rdmMissing)) + " / " + n(double(r.rdmOutside)) +
        " / " + n(double(r.rdmLate)), "0");
    row("RDM: earliest / latest response start (us)", n(us(r.rdmMin)) + " / " + n(us(r.rdmMax)), "176 .. 2000");
    row("CAN: module frames sent / received by the driver", n(double(r.canRxSent)) + " / " + n(double(r.canRxReceived)),
        "all");
    row("CAN: frames queued / sent / still queued", n(double(r.canTxQueued)) + " / " + n(double(r.canTxSent)) + " / " +
        n(double(r.canTxLeft)), "none dropped");
    row("CAN: bus load (frames and intermissions)", n(r.busLoad * 100) + " %", "100 %");
    row("CAN: controller frames per second", n(double(r.canTxSent) / r.seconds),
        n(r.canTxLimit / r.seconds) + " (the bus's rest)");
    row("CAN: idle gaps after own frame, queue not empty", n(double(r.canGaps)) + " (" + n(us(r.canGapTime)) + " us)",
        "0");
    row("CAN: mailbox 1 reloads / late", n(double(r.reloads)) + " / " + n(double(r.reloadsLate)), "0 late");
    row("CAN: mailbox 1 reload after its frame, best / worst (us)",
        n(us(r.reloads ? r.reloadBest : 0)) + " / " + n(us(r.reloadWorst)), n(us(ReloadLimit)) + " (intermission)");
    row("GpioDev0: pin changes / events / queue overflows", n(double(r.pinChanges)) + " / " + n(double(r.pinEvents)) +
        " / " + n(double(r.pinOverflows)), "1 kHz, all");
    row("processor: interrupts taken", n(double(r.interrupts)), "");
    row("processor: interrupt load", n(r.interruptLoad * 100) + " %", "100 %");
    row("processor: longest interrupt (us) / its vector", n(us(r.longestRun)) + " / " + n(r.longestRunVector) + " (" +
        r.longestRunName + ")", "");
}

// Each vector's longest handler run on the ARM926, copies apart (the
// instruction-count bench's report, "max" by vector): the RDM request's end
// on DmxDev1, a frame's judgement and delivery on DmxDev2 (whose copy is
// charged by its bytes apart).
host::CostModel longestPaths() {
    host::CostModel m = host::CostModel::arm926();
    const HandlerLongest longest[] = {
        {6, 100},  // the kernel's tick (the RTOS's own: an estimate)
        {13, LongestDmxDev1},
        {14, LongestDmxDev2},
        {17, LongestCan},
    };
    for (const HandlerLongest& l : longest)
        for (host::HandlerCost& h : m.handlers)
            if (h.vector == l.vector) h.instructions = l.instructions;
    m.otherHandler = LongestPin;  // the pin device's handler, on the PIO lines
    return m;
}

// What late service did, and what was delivered other than it was sent.
void printLate(const Result& r) {
    if (lateBoundUs > 0)
        std::printf("  late service: 0 to %.1f us, seed %llu; %llu requests delayed, longest %.2f us\n", lateBoundUs,
                    (unsigned long long)lateSeed, (unsigned long long)r.lateDelayed, us(r.lateLongest));
    std::printf("  deliveries not as sent: DMX pages torn %llu / %llu, CAN records %llu, pin events %llu (limit 0)\n",
                (unsigned long long)r.dmxTorn[1], (unsigned long long)r.dmxTorn[2],
                (unsigned long long)r.canRxCorrupt, (unsigned long long)r.pinCorrupt);
    std::printf("  CAN records out of order (each whole): %llu\n", (unsigned long long)r.canRxOutOfOrder);
}

void BM_WholeBoardSoak(benchmark::State& state) {
    const host::CostModel cost = host::CostModel::arm926();
    for (auto _ : state) {
        Result r = soak(cost, sim::Time(soakSeconds * 1e12));
        print(r, cost, "each run charged its vector's mean");
        printLate(r);
        state.counters["corrupt"] = double(r.corrupt());
        state.counters["dmx_lost"] = double(r.dmxLoss());
        state.counters["rdm_outside_or_missing"] = double(r.rdmLoss());
        state.counters["can_rx_lost"] = double(r.canRxLoss());
        state.counters["can_tx_lost"] = double(r.canTxLoss());
        state.counters["pin_events_lost"] = double(r.pinLoss());
        state.counters["interrupt_load_pct"] = r.interruptLoad * 100;
        state.counters["break_worst_us"] = us(std::max(r.breakWorst[1], r.breakWorst[2]));
        state.counters["can_reload_worst_us"] = us(r.reloadWorst);
        if (r.corrupt()) {
            corruptSeen = true;
            state.SkipWithError("a delivery differs from what was sent");
        } else if (lateBoundUs == 0 &&
                   (r.dmxLoss() || r.rdmLoss() || r.canRxLoss() || r.canTxLoss() || r.pinLoss())) {
            // Served late, counted losses are reported, not failed.
            lostAtDefault = true;
            state.SkipWithError("lost at the default cost");
        }
    }
}

// The sensitivity to the means: every run of a vector charged its longest path.
void BM_WholeBoardSoakLongestPath(benchmark::State& state) {
    const host::CostModel cost = longestPaths();
    for (auto _ : state) {
        Result r = soak(cost, sim::Time(soakSeconds * 1e12));
        print(r, cost, "every run charged its vector's longest path");
        state.counters["dmx_lost"] = double(r.dmxLoss());
        state.counters["rdm_outside_or_missing"] = double(r.rdmLoss());
        state.counters["interrupt_load_pct"] = r.interruptLoad * 100;
        state.counters["break_worst_us"] = us(std::max(r.breakWorst[1], r.breakWorst[2]));
        state.counters["longest_interrupt_us"] = us(r.longestRun);
    }
}

// Each kind's first loss as the costs grow.
void BM_Margin(benchmark::State& state) {
    const double factors[] = {1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};
    struct Kind {
        const char* key;
        const char* name;
        std::function<uint64_t(const Result&)> lost;
        double first = 0;
    };
    std::vector<Kind> kinds = {
        {"dmx", "DMX frame lost or torn", [](const Result& r) { return r.dmxLoss(); }},
        {"rdm", "RDM response missing, late or outside 176 us..2 ms", [](const Result& r) { return r.rdmLoss(); }},
        {"can_rx", "CAN frame received lost", [](const Result& r) { return r.canRxLoss(); }},
        {"can_tx", "CAN frame queued and never sent", [](const Result& r) { return r.canTxLoss(); }},
        {"pins", "pin event lost", [](const Result& r) { return r.pinLoss(); }},
    };
    std::string corruptNotes;
    for (auto _ : state) {
        std::printf("\nMargin: every interrupt cost (entry, exit, handler instructions) times the factor, %.1f s each; "
                    "losses, then the worst latencies (us)\n\n",
                    marginSeconds);
        std::printf("| factor | interrupt load | DMX | RDM | CAN rx | CAN tx | pins | break (<= 88 us) "
                    "| RDM start (<= 2 ms) | reload (<= 3 us) |\n|---|---|---|---|---|---|---|---|---|---|\n");
        for (double f : factors) {
            Result r = soak(host::CostModel::arm926().scaled(f), sim::Time(marginSeconds * 1e12));
            if (r.corrupt()) {
                char note[160];
                std::snprintf(note, sizeof note,
                              "- factor %g: deliveries not as sent: DMX pages torn %llu / %llu, CAN records %llu, "
                              "pin events %llu\n",
                              f, (unsigned long long)r.dmxTorn[1], (unsigned long long)r.dmxTorn[2],
                              (unsigned long long)r.canRxCorrupt, (unsigned long long)r.pinCorrupt);
                corruptNotes += note;
            }
            if (r.canRxOutOfOrder) {
                char note[96];
                std::snprintf(note, sizeof note, "- factor %g: CAN records out of order (each whole): %llu\n", f,
                              (unsigned long long)r.canRxOutOfOrder);
                corruptNotes += note;
            }
            std::printf("| %g | %.1f %% | %llu | %llu | %llu | %llu | %llu | %.1f | %.0f | %.1f |\n", f,
                        r.interruptLoad * 100, (unsigned long long)r.dmxLoss(), (unsigned long long)r.rdmLoss(),
                        (unsigned long long)r.canRxLoss(), (unsigned long long)r.canTxLoss(),
                        (unsigned long long)r.pinLoss(), us(std::max(r.breakWorst[1], r.breakWorst[2])),
                        us(r.rdmMax), us(r.reloadWorst));
            bool all = true;
            for (Kind& k : kinds) {
                if (!k.first && k.lost(r)) k.first = f;
                all = all && k.first;
            }
            if (all) break;
        }
        if (!corruptNotes.empty())
            std::printf("\nDeliveries not as sent, and CAN records out of order:\n\n%s", corruptNotes.c_str());
        std::printf("\n| kind | first loss at factor |\n|---|---|\n");
        for (const Kind& k : kinds) {
            char b[32];
            std::snprintf(b, sizeof b, k.first ? "%g" : "none up to %g", k.first ? k.first : factors[std::size(factors) - 1]);
            std::printf("| %s | %s |\n", k.name, b);
            state.counters[std::string("first_loss_") + k.key] = k.first;
        }
    }
}

}  // namespace

BENCHMARK(BM_WholeBoardSoak)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WholeBoardSoakLongestPath)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Margin)->Iterations(1)->Unit(benchmark::kSecond);

// --soak-seconds=S and --margin-seconds=S set the virtual durations,
// --late-us=B and --late-seed=N the late service; the rest goes to Google
// Benchmark.
int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--soak-seconds=", 0) == 0)
            soakSeconds = std::stod(a.substr(15));
        else if (a.rfind("--margin-seconds=", 0) == 0)
            marginSeconds = std::stod(a.substr(17));
        else if (a.rfind("--late-us=", 0) == 0)
            lateBoundUs = std::stod(a.substr(10));
        else if (a.rfind("--late-seed=", 0) == 0)
            lateSeed = std::stoull(a.substr(12));
        else
            rest.push_back(argv[i]);
    }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return lostAtDefault || corruptSeen ? 1 : 0;
}
