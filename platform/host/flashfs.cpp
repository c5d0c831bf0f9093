#include "platform/host/flashfs.h"

#include <cstdio>
#include <cstring>

#include "bsp/board.h"
#include "platform/host/kernel.h"
#include "platform/host/system.h"

namespace host::flashfs {

namespace {

constexpr Value TaskPriority = 50;

struct State {
    int queries = 0;
    std::vector<Instance> found;
    NandChip chip{};
    const char* interfaceName = nullptr;
    int mounts = 0;
    Mount last = Mount::NotTried;
    SemaphoreObject* requests = nullptr;
};
State state;

void print(const std::string& line) { System::current().print(line); }

// Kind-2 ranges of one instance, in table order, each checked against the chip.
Instance readInstance(Value number) {
    ++state.queries;
    Value count = 0;
    const FlashDeviceRange* ranges = User_GetFlashDeviceRanges(&count);
    Instance inst{number, 0, 0, false};
    bool any = false;
    for (Value i = 0; ranges && i < count; ++i) {
        const FlashDeviceRange& r = ranges[i];
        if (r.kind != FlashRangeKindFileSystem || r.instance != number) continue;
        Value last = r.lastBlock == FlashRangeLastBlockOfChip ? ChipBlocks - 1 : r.lastBlock;
        bool ok = r.firstBlock < ChipBlocks && last < ChipBlocks && last >= r.firstBlock;
        if (!any) {
            inst.firstBlock = r.firstBlock;
            state.interfaceName = r.boardInterfaceName;
        }
        inst.lastBlock = last;
        inst.valid = (any ? inst.valid : true) && ok;
        any = true;
    }
    return inst;
}

void header(uint8_t* out, const Instance& inst) {
    std::memset(out, 0, HeaderBytes);
    std::memcpy(out, HeaderMagic, sizeof HeaderMagic);
    const Value words[3] = {inst.number, inst.firstBlock, inst.lastBlock};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) out[4 + 4 * w + b] = uint8_t(words[w] >> (8 * b));
}

Mount mountOnce() {
    if (state.found.empty() || !state.found[0].valid) return Mount::NotTried;
    const Instance& inst = state.found[0];
    NandChip* c = &state.chip;
    if (!c->readPage && nand_initialize_by_name(c, state.interfaceName) != 0) return Mount::NoChip;
    if (c->isBadBlock(c, inst.firstBlock)) return Mount::BadBlock;
    uint8_t found[HeaderBytes], expected[HeaderBytes];
    header(expected, inst);
    if (c->readPage(c, inst.firstBlock, 0, 0, HeaderBytes, found, 1, 1) != 0) return Mount::Corrupt;
    if (std::memcmp(found, expected, HeaderBytes) == 0) return Mount::Mounted;
    bool erased = true;
    for (uint8_t b : found) erased = erased && b == 0xFF;
    if (!erased) return Mount::Corrupt;
    // Formatting takes the whole block: it is erased first, since its other
    // pages may hold data and the chip takes a block's pages only in order.
    if (c->eraseBlock(c, inst.firstBlock) != 0) return Mount::Corrupt;
    return c->programPage(c, inst.firstBlock, 0, 0, HeaderBytes, expected, 1, 1) == 0 ? Mount::Formatted
                                                                                      : Mount::Corrupt;
}

Mount mountAndReport() {
    Mount m = mountOnce();
    ++state.mounts;
    state.last = m;
    char line[128];
    const Value first = state.found.empty() ? 0 : state.found[0].firstBlock;
    switch (m) {
    case Mount::NotTried:
        return m;
    case Mount::NoChip:
        std::snprintf(line, sizeof line, "WLFS2: no NAND chip on \"%s\"\n",
                      state.interfaceName ? state.interfaceName : "");
        break;
    case Mount::BadBlock:
        std::snprintf(line, sizeof line, "WLFS2: instance 0: first block %u is bad, not mounted\n", first);
        break;
    case Mount::Corrupt:
        std::snprintf(line, sizeof line, "WLFS2: instance 0: first block %u is corrupt, not mounted\n", first);
        break;
    case Mount::Formatted:
        std::snprintf(line, sizeof line, "WLFS2: instance 0: formatted, header in block %u\n", first);
        break;
    case Mount::Mounted:
        std::snprintf(line, sizeof line, "WLFS2: instance 0 mounted\n");
        break;
    }
    print(line);
    return m;
}

void fileSystemTask() {
    Kernel& k = System::current().kernel();
    while (k.receive(state.requests) == Success) mountAndReport();
}

}  // namespace

int rangeQueries() { return state.queries; }
const std::vector<Instance>& instances() { return state.found; }

void reset() { state = State{}; }

Value countInstances() {
    ++state.queries;
    Value count = 0;
    const FlashDeviceRange* ranges = User_GetFlashDeviceRanges(&count);
    Value instances = 0;
    for (Value i = 0; ranges && i < count; ++i)
        if (ranges[i].kind == FlashRangeKindFileSystem && ranges[i].instance + 1 > instances)
            instances = ranges[i].instance + 1;
    return instances;
}

Instance openInstance(Value number) {
    Instance inst = readInstance(number);
    state.found.push_back(inst);
    char line[96];
    if (!inst.valid)
        std::snprintf(line, sizeof line, "WLFS2: instance %u has no usable range on the chip\n", number);
    else
        std::snprintf(line, sizeof line, "WLFS2: instance %u: blocks %u to %u\n", number, inst.firstBlock,
                      inst.lastBlock);
    print(line);
    return inst;
}

const char* toString(Mount m) {
    switch (m) {
    case Mount::NotTried: return "not tried";
    case Mount::NoChip: return "no chip";
    case Mount::Formatted: return "formatted";
    case Mount::Mounted: return "mounted";
    case Mount::BadBlock: return "bad first block";
    case Mount::Corrupt: return "corrupt";
    }
    return "?";
}

bool mountAtBoot() {
    Mount m = mountAndReport();
    return m == Mount::Mounted || m == Mount::Formatted;
}

void startTask() {
    Kernel& k = System::current().kernel();
    state.requests = k.createSemaphore(0);
    k.runTask(k.createTask("WLFS2", TaskPriority, &fileSystemTask, 0x4000));
}

void requestMount() {
    if (state.requests) System::current().kernel().release(state.requests);
}

int mounts() { return state.mounts; }
Mount lastMount() { return state.last; }
const NandChip& chip() { return state.chip; }

}  // namespace host::flashfs
