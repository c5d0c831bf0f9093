// A booted board with "NfIodev0" and "_nandflashbuf" procured as the
// application procures them, and the chip model behind the NAND window.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kernel/5074-kernel/src/nandflash_iodev_interface.h"
#include "platform/host/system.h"
#include "sim/models/nand_flash.h"

namespace nandtest {

#if defined(FW_IMAGE_UPGRADE)
constexpr bool UpgradeBuild = true;
#else
constexpr bool UpgradeBuild = false;
#endif

constexpr Value Untouched = 0xDEADBEEF;
using Page = std::array<uint8_t, sim::NandFlash::PAGE_BYTES>;
using Kind = sim::NandFlash::Operation::Kind;

class Rig {
public:
    // Boots the image; `beforeBoot` may set up the chip or the platform first.
    explicit Rig(host::Options options = {}, const std::function<void(host::System&)>& beforeBoot = {});

    host::System sys;
    std::optional<host::Device> dev;
    std::optional<host::Region> buffer;
    bool booted = false;

    sim::NandFlash& chip() { return *sys.board().nand; }
    uint8_t* page() { return buffer->data; }

    Value read(Value reg);
    Error write(Value reg, Value value) { return dev->writeRegister(reg, value); }
    // Writes the address registers (each must be accepted).
    void address(Value block, Value page, Value column, Value length, Value begin = 1, Value end = 1);
    // Posts a command (with the guard written first, unless 0) and waits until
    // busy reads 0 again; returns the result of the post.
    Error run(Value command, Value guard = 0);
    // Polls busy every microsecond of virtual time until it reads 0; the time
    // that took, or nothing after `limit`.
    std::optional<sim::Time> waitIdle(sim::Time limit = sim::ms(50));
    // The chip operations since the last call, kinds only.
    std::vector<Kind> takeOperations();
};

// A page of the given bytes from column 0, the rest erased.
Page pageOf(std::initializer_list<uint8_t> bytes);

}  // namespace nandtest
