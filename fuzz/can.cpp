// "CanDev0" driven from both sides: the application's status records (any
// kind, any length, bursts that fill the transmit queue past its levels) and
// register writes (every command, numbers out of range), and a module on the
// bus sending any identifier, remote frames and length codes up to 15,
// answering remote requests, holding the bus dominant or ceasing to
// acknowledge, also at the atomic steps inside ring operations; bursts of
// module frames that wrap the event ring. Each input runs on a freshly booted
// board; the device's rings (slot by slot) and records and the whole board are
// checked after every operation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fuzz/support/board.h"
#include "kernel/5074-kernel/src/at91sam9263_can.h"
#include "sim/can_bus.h"

namespace {

using fuzz::check;

uint32_t idMask(bool extended) { return extended ? 0x1FFFFFFFu : 0x7FFu; }

sim::CanFrame frameFrom(fuzz::Input& in) {
    sim::CanFrame f;
    const uint8_t flags = in.u8();
    f.extended = flags & 0x80;
    f.remote = flags & 0x40;
    f.id = in.u32() & idMask(f.extended);
    f.dlc = flags & 0x0F;
    for (auto& b : f.data) b = in.u8();
    return f;
}

// The application's object for status writes 1 to 3 (24 bytes).
canHal_Obj objectFrom(fuzz::Input& in) {
    canHal_Obj o;
    std::memset(&o, 0, sizeof o);
    o.type = in.u8() % 4;
    o.id = in.u32();
    o.length = in.u8();
    for (auto& b : o.data) b = in.u8();
    return o;
}

// The reference of both directions. Frames the module put on the bus come
// back as "received" records, each at most once (a frame may be missed: a
// mailbox overrun, reception off, a full ring). Two frames that reach the two
// catch-all mailboxes before the handler runs come back in mailbox order,
// not bus order, so the order is not checked.
// Frames the device put on the bus are objects the application gave it.
struct Reference {
    std::vector<sim::CanFrame> sentByModule;
    std::vector<bool> taken;  // sentByModule[i] came back as a record
    // The module's answers to remote requests, by identifier: each remote
    // frame of the device that the module hears sends one (a frame the
    // module sent, which the catch-all mailboxes may receive too).
    struct Answer {
        bool extended;
        uint8_t data[8];
    };
    std::map<uint32_t, Answer> answers;
    std::vector<canHal_Obj> queued;
    size_t nextQueued = 0;  // queued[nextQueued] on is still to go out (or be dropped)
    // Request and single-shot objects (kinds 2, 3), sent by commands; both
    // start as 24 zero bytes.
    std::vector<canHal_Obj> others = std::vector<canHal_Obj>(1, canHal_Obj{});
    uint64_t framesSeen = 0;  // of the module's receivedCount()
};

bool sameFrame(const sim::CanFrame& f, const canHal_Obj& o, bool fromDevice) {
    if (f.id != (o.id & idMask(f.extended))) return false;
    if (fromDevice) {
        if (f.dlc != (o.length & 0x0F)) return false;
    } else if (o.length != (f.dlc > 8 ? 8 : f.dlc)) {
        return false;
    }
    const unsigned n = f.dataBytes();
    return f.remote || std::memcmp(f.data, o.data, n) == 0;
}

void checkTransmitted(sim::CanNode& module, Reference& ref);

// Marks the first module frame not yet taken that a "received" record's object
// stands for (a remote frame: identifier and length); false when there is none.
bool takeFrame(const std::vector<sim::CanFrame>& sent, std::vector<bool>& taken, const canHal_Obj& o) {
    for (size_t i = 0; i < sent.size(); ++i)
        if (!taken[i] && sameFrame(sent[i], o, false)) return taken[i] = true;
    return false;
}

void readRecord(host::Device& dev, Value kind, Value length, Reference& ref, sim::CanNode& module) {
    uint8_t record[32];
    if (fuzz::readStatusGuarded(dev, kind, length, record) != Success || kind != 1) return;
    CanRxRecord r;
    std::memcpy(&r, record, sizeof r);
    check(r.tag <= CanTagSingleShotSent, "CAN: event record tag");
    check(r.tag <= CanTagLevelHigh || r.obj.length <= 8, "CAN: event record length");
    if (r.tag != CanTagReceived || length < sizeof r) return;
    checkTransmitted(module, ref);  // answers the module sent meanwhile
    ref.taken.resize(ref.sentByModule.size(), false);
    check(takeFrame(ref.sentByModule, ref.taken, r.obj),
          "CAN: a received record is no frame the module sent, or one already taken");
}

void readEvent(host::Device& dev, fuzz::Input& in, Reference& ref, sim::CanNode& module) {
    const Value kind = fuzz::statusKind(in, 2), length = in.flag() ? sizeof(CanRxRecord) : fuzz::statusLength(in);
    readRecord(dev, kind, length, ref, module);
}

// The rings' contents, slot by slot, each live entry found at slot
// (index mod 128) from the read index on. A put or get that used any other
// slot (the index itself, one off) leaves a live slot holding something else,
// even where the put and its get agree with each other on the wrong slot.
//
// The transmit ring holds the newest `count` objects the application queued,
// oldest first, as the device stores them (type and mask set): puts append,
// gets (mailbox 1 loading, the queue's reset) take the oldest.
void checkTransmitRing(const CanContext& c, const Reference& ref) {
    const Value count = c.txRing.count;  // at most the size: the board's invariants
    check(count <= ref.queued.size(), "CAN: the transmit ring holds more than was queued");
    for (Value i = 0; i < count; ++i) {
        canHal_Obj want = ref.queued[ref.queued.size() - count + i];
        want.type = canHal_TypeTransmit;
        want.mask = 0x1FFFFFFF;
        check(std::memcmp(&c.txRing.obj[(c.txRing.readIndex + i) % CanRingSize], &want, sizeof want) == 0,
              "CAN: the transmit ring's live slots hold the queued objects, in order");
    }
}

// The event ring's "received" records not yet read are each a frame the
// module sent that no record read so far (nor another of these) stands for.
void checkEventRing(const CanContext& c, Reference& ref) {
    ref.taken.resize(ref.sentByModule.size(), false);
    std::vector<bool> taken = ref.taken;
    for (Value i = 0; i < c.eventRing.count; ++i) {
        const Value slot = (c.eventRing.readIndex + i) % CanRingSize;
        if (c.eventRing.tag[slot] != CanTagReceived) continue;
        check(takeFrame(ref.sentByModule, taken, c.eventRing.obj[slot]),
              "CAN: a record in the event ring is no frame the module sent, or one already taken");
    }
}

// The device's frames on the bus since the last look, against what the
// application gave it: each is the next object it queued (kind 1), in the
// order queued and each at most once (the stall watchdog's reset drops
// objects, so objects may be skipped, never gone back to), or a request or
// single-shot object (kinds 2, 3), which commands send again and again.
void checkTransmitted(sim::CanNode& module, Reference& ref) {
    // The node keeps its last frames only: frames[0] is frame number `first`.
    const auto& frames = module.receivedFrames();
    const uint64_t first = module.receivedCount() - frames.size();
    check(ref.framesSeen >= first, "CAN: frames on the bus went unchecked (the node's record is too short)");
    for (; ref.framesSeen < module.receivedCount(); ++ref.framesSeen) {
        const sim::CanFrame& f = frames[ref.framesSeen - first];
        bool known = false;
        for (const canHal_Obj& o : ref.others)
            known = known || sameFrame(f, o, true) || (f.remote && f.id == (o.id & idMask(f.extended)));
        if (!known) {
            size_t k = ref.nextQueued;
            while (k < ref.queued.size() && !sameFrame(f, ref.queued[k], true)) ++k;
            known = k < ref.queued.size();
            if (known) ref.nextQueued = k + 1;
        }
        check(known, "CAN: a frame on the bus is no object the application gave the device, or a queued one "
                     "sent twice or out of order");
        auto answer = ref.answers.find(f.id);
        if (f.remote && answer != ref.answers.end() && answer->second.extended == f.extended) {
            sim::CanFrame a;
            a.id = f.id;
            a.extended = f.extended;
            a.dlc = f.dlc;
            std::memcpy(a.data, answer->second.data, 8);
            ref.sentByModule.push_back(a);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Board board;
    host::System& sys = board.sys();
    host::Device dev = board.device("CanDev0");
    sim::CanBus& bus = *board.hw().canBus;
    auto module = std::make_unique<sim::CanNode>(bus, "module");
    Reference ref;
    fuzz::Input in(data, size);
    for (int op = 0; op < fuzz::MaxOperations && !in.done(); ++op) {
        switch (in.u8() % 13) {
        case 0: {  // a status write of any kind and length
            const Value kind = fuzz::statusKind(in, 4);
            const Value length = in.flag() ? sizeof(canHal_Obj) : fuzz::statusLength(in);
            uint8_t buffer[32] = {};
            const canHal_Obj o = objectFrom(in);
            std::memcpy(buffer, &o, sizeof o);
            if (dev.writeStatus(kind, buffer, length) == Success) {
                if (kind == 1) ref.queued.push_back(o);
                if (kind == 2 || kind == 3) ref.others.push_back(o);
            }
            break;
        }
        case 1: {  // a burst of frames into the transmit queue, with or without command 1
            const canHal_Obj o = objectFrom(in);
            const unsigned n = in.range(1, 140);
            const bool send = in.flag();
            for (unsigned i = 0; i < n; ++i) {
                canHal_Obj each = o;
                each.id += i;
                if (dev.writeStatus(1, &each, sizeof each) == Success) ref.queued.push_back(each);
                if (send) dev.writeRegister(1, 0);
            }
            break;
        }
        case 2:
            dev.writeRegister(fuzz::registerNumber(in, 8), fuzz::word(in));
            break;
        case 3: {  // a command repeated (the stall watchdog counts commands)
            const Value reg = fuzz::registerNumber(in, 8);
            const unsigned n = in.range(1, 64);
            for (unsigned i = 0; i < n; ++i) dev.writeRegister(reg, 0);
            break;
        }
        case 4: {
            Value v = 0xA5A5A5A5;
            const Value reg = fuzz::registerNumber(in, 1);
            const Error e = dev.readRegister(reg, &v);
            check(e == (reg == 0 ? Success : Failure), "CAN: register read answer");
            break;
        }
        case 5:
            readEvent(dev, in, ref, *module);
            break;
        case 6: {
            const sim::CanFrame f = frameFrom(in);
            ref.sentByModule.push_back(f);
            module->send(f);
            break;
        }
        case 7: {
            const uint32_t id = in.u32();
            const bool extended = in.flag();
            uint8_t answer[8];
            for (auto& b : answer) b = in.u8();
            module->answerRemote(id & idMask(extended), extended, answer);
            Reference::Answer& a = ref.answers[id & idMask(extended)];
            a.extended = extended;
            std::memcpy(a.data, answer, 8);
            break;
        }
        case 8:
            sys.runFor(sim::us(in.u16()));
            break;
        case 9:
            module->setMode(in.flag() ? sim::CanNode::Mode::Silent : sim::CanNode::Mode::Acknowledge);
            break;
        case 10:
            bus.holdDominant(true);
            sys.runFor(sim::us(in.u8()));
            bus.holdDominant(false);
            break;
        case 11: {  // a module frame completes right after one of the next atomic steps
            const sim::CanFrame f = frameFrom(in);
            ref.sentByModule.push_back(f);
            sim::CanNode* m = module.get();
            sys.injectAfterAtomics(1 + in.u8() % 8, [&sys, m, f] {
                m->send(f);
                for (int i = 0; i < 300 && m->queued(); ++i) sys.board().clock.advance(sim::us(1));
            });
            break;
        }
        default: {  // module frames back to back, enough to wrap the event ring, each read or not
            const sim::CanFrame f = frameFrom(in);
            const unsigned n = in.range(1, 160);
            const bool read = in.flag();
            for (unsigned i = 0; i < n; ++i) {
                sim::CanFrame each = f;
                each.id = (f.id + i) & idMask(f.extended);
                ref.sentByModule.push_back(each);
                module->send(each);
                for (int t = 0; t < 8 && module->queued(); ++t) sys.runFor(sim::us(50));
                if (read) readRecord(dev, 1, sizeof(CanRxRecord), ref, *module);
            }
            break;
        }
        }
        board.checkAll();
        checkTransmitted(*module, ref);
        checkTransmitRing(*can_device.context, ref);
        checkEventRing(*can_device.context, ref);
    }
    sys.runFor(sim::ms(2));
    board.checkAll();
    checkTransmitted(*module, ref);
    checkTransmitRing(*can_device.context, ref);
    checkEventRing(*can_device.context, ref);
    return 0;
}
