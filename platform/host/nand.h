// The platform's NAND layer on the host: the board's one NAND interface, "K9Fx
// NAND Flash Chip" on the static memory controller's NAND window, its
// chip-select lock, and the K9F2G08 chip driver that nand_initialize_by_name
// binds into a chip object.
#pragma once
#include <cstdint>

#include "nand/nand.h"

struct KernelObjectStruct;

namespace host {

class System;

class NandLayer {
public:
    static constexpr const char* InterfaceName = "K9Fx NAND Flash Chip";
    // How long the layer waits for the chip to become ready before it gives
    // the operation up (the chip's longest typical time is an erase, 2 ms).
    static constexpr uint64_t ReadyTimeoutUs = 20000;
    // Between two status polls the calling task sleeps this long.
    static constexpr uint64_t PollIntervalUs = 1;

    explicit NandLayer(System& system) : system_(system) {}

    // The binding that holds the chip-select lock (the chip is selected for
    // it), or null.
    const NandChip* holder() const { return holder_; }
    // How often a binding found the lock held and waited for it.
    uint64_t lockWaits() const { return waits_; }

    // --- used by the chip driver ---
    // Takes the lock for the binding, waiting while another holds it. False
    // when the wait cannot end (the board halted).
    bool acquire(NandChip* chip);
    void release(NandChip* chip);
    System& system() { return system_; }

private:
    System& system_;
    NandChip* holder_ = nullptr;
    KernelObjectStruct* waitObject_ = nullptr;
    uint64_t waits_ = 0;
};

}  // namespace host
