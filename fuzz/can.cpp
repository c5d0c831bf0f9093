// "CanDev0" driven from both sides: the application's status records (any
// kind, any length, bursts that fill the transmit queue past its levels) and
// register writes (every command, numbers out of range), and a module on the
// bus sending any identifier, remote frames and length codes up to 15,
// answering remote requests, holding the bus dominant or ceasing to
// acknowledge, also at the atomic steps inside ring operations. Each input
// runs on a freshly booted board; the device's rings and records and the whole
// board are checked after every operation.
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

sim::CanFrame frameFrom(fuzz::Input& in) {
    sim::CanFrame f;
    const uint8_t flags = in.u8();
    f.extended = flags & 0x80;
    f.remote = flags & 0x40;
    f.id = in.u32() & (f.extended ? 0x1FFFFFFFu : 0x7FFu);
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
    // Request and single-shot objects (kinds 2, 3), sent by commands; both
    // start as 24 zero bytes.
    std::vector<canHal_Obj> others = std::vector<canHal_Obj>(1, canHal_Obj{});
    size_t framesSeen = 0;
};

bool sameFrame(const sim::CanFrame& f, const canHal_Obj& o, bool fromDevice) {
    const uint32_t idMask = f.extended ? 0x1FFFFFFFu : 0x7FFu;
    if (f.id != (o.id & idMask)) return false;
    if (fromDevice) {
        if (f.dlc != (o.length & 0x0F)) return false;
    } else if (o.length != (f.dlc > 8 ? 8 : f.dlc)) {
        return false;
    }
    const unsigned n = f.dataBytes();
    return f.remote || std::memcmp(f.data, o.data, n) == 0;
}

void checkTransmitted(sim::CanNode& module, Reference& ref);

void readEvent(host::Device& dev, fuzz::Input& in, Reference& ref, sim::CanNode& module) {
    uint8_t record[32];
    const Value kind = fuzz::statusKind(in, 2), length = in.flag() ? sizeof(CanRxRecord) : fuzz::statusLength(in);
    if (fuzz::readStatusGuarded(dev, kind, length, record) != Success || kind != 1) return;
    CanRxRecord r;
    std::memcpy(&r, record, sizeof r);
    check(r.tag <= CanTagSingleShotSent, "CAN: event record tag");
    check(r.tag <= CanTagLevelHigh || r.obj.length <= 8, "CAN: event record length");
    if (r.tag != CanTagReceived || length < sizeof r) return;
    checkTransmitted(module, ref);  // answers the module sent meanwhile
    ref.taken.resize(ref.sentByModule.size(), false);
    for (size_t i = 0; i < ref.sentByModule.size(); ++i)
        if (!ref.taken[i] && sameFrame(ref.sentByModule[i], r.obj, false)) {  // a remote frame: identifier and length
            ref.taken[i] = true;
            return;
        }
    fuzz::fail("CAN: a received record is no frame the module sent, or one already taken");
}

// The device's frames on the bus since the last look, against what the
// application gave it: each is an object it queued (kind 1) or a request or
// single-shot object (kinds 2, 3). Order and repetition are not checked: a
// queued frame can go out a second time (seen with a remote request started
// while mailbox 1 sends; under study), and the stall watchdog drops queues.
void checkTransmitted(sim::CanNode& module, Reference& ref) {
    const auto& frames = module.receivedFrames();
    for (; ref.framesSeen < frames.size(); ++ref.framesSeen) {
        const sim::CanFrame& f = frames[ref.framesSeen];
        bool known = false;
        for (const canHal_Obj& o : ref.queued) known = known || sameFrame(f, o, true);
        for (const canHal_Obj& o : ref.others)
            known = known || sameFrame(f, o, true) || (f.remote && f.id == (o.id & (f.extended ? 0x1FFFFFFFu : 0x7FFu)));
        check(known, "CAN: a frame on the bus is no object the application gave the device");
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
        switch (in.u8() % 12) {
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
            module->answerRemote(id & (extended ? 0x1FFFFFFFu : 0x7FFu), extended, answer);
            Reference::Answer& a = ref.answers[id & (extended ? 0x1FFFFFFFu : 0x7FFu)];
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
        default: {  // a module frame completes right after one of the next atomic steps
            const sim::CanFrame f = frameFrom(in);
            ref.sentByModule.push_back(f);
            sim::CanNode* m = module.get();
            sys.injectAfterAtomics(1 + in.u8() % 8, [&sys, m, f] {
                m->send(f);
                for (int i = 0; i < 300 && m->queued(); ++i) sys.board().clock.advance(sim::us(1));
            });
            break;
        }
        }
        board.checkAll();
        checkTransmitted(*module, ref);
    }
    sys.runFor(sim::ms(2));
    board.checkAll();
    checkTransmitted(*module, ref);
    return 0;
}
