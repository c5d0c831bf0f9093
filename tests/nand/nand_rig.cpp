#include "nand/nand_rig.h"

namespace nandtest {

Rig::Rig(host::Options options, const std::function<void(host::System&)>& beforeBoot) : sys(std::move(options)) {
    if (beforeBoot) beforeBoot(sys);
    booted = sys.boot().completed;
    const std::string& pw = sys.options().resourcePassword;
    dev = sys.procureDevice("NfIodev0", pw);
    buffer = sys.procureRegion("_nandflashbuf", pw);
    // The task starts once the boot's tasks are done with.
    sys.runFor(sim::ms(1));
    chip().clearOperations();
}

Value Rig::read(Value reg) {
    Value v = Untouched;
    EXPECT_EQ(dev->readRegister(reg, &v), Success) << "register " << reg;
    return v;
}

void Rig::address(Value block, Value pg, Value column, Value length, Value begin, Value end) {
    using namespace nandflash;
    const Value values[] = {block, pg, column, length, begin, end};
    for (Value r = RegBlock; r <= RegEndFlag; ++r) {
        EXPECT_EQ(write(r, values[r]), Success) << "register " << r;
    }
}

Error Rig::run(Value command, Value guard) {
    if (guard) {
        EXPECT_EQ(write(nandflash::RegGuard, guard), Success);
    }
    Error e = write(nandflash::RegCommand, command);
    if (e == Success) {
        EXPECT_TRUE(waitIdle().has_value()) << "command " << command << " never ended";
    }
    return e;
}

std::optional<sim::Time> Rig::waitIdle(sim::Time limit) {
    const sim::Time start = sys.now();
    while (sys.now() - start < limit) {
        Value busy = Untouched;
        if (dev->readRegister(nandflash::ReadBusy, &busy) == Success && busy == 0) return sys.now() - start;
        sys.runFor(sim::us(1));
    }
    return std::nullopt;
}

std::vector<Kind> Rig::takeOperations() {
    std::vector<Kind> kinds;
    for (const auto& op : chip().operations()) kinds.push_back(op.kind);
    chip().clearOperations();
    return kinds;
}

Page pageOf(std::initializer_list<uint8_t> bytes) {
    Page p;
    p.fill(0xFF);
    std::copy(bytes.begin(), bytes.end(), p.begin());
    return p;
}

}  // namespace nandtest
