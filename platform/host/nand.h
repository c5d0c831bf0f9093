// The platform's NAND layer on the host: the board's one NAND interface, "K9Fx
// NAND Flash Chip" on the static memory controller's NAND window, its
// chip-select lock, and the K9F2G08 chip driver that nand_initialize_by_name
// binds into a chip object.
//
// What the layer does beyond the interface:
// - It refuses (result 1, no chip access) a block or page the chip does not
//   have and a transfer past the 2112-byte page register: the chip would
//   wrap the address bits it lacks onto another block.
// - begin 0 continues only an access of the same kind (read or program) that
//   the binding left open; otherwise it is refused. A refused call with end 1
//   still ends the binding's access, so the lock is never left behind.
// - Opening a page (begin 1), an erase and a bad-block test end whatever
//   access the binding left open, also when the layer refuses the call; a
//   program never confirmed programs nothing.
//   Erase and bad-block test deselect the chip when done. A block the chip
//   does not have tests bad.
// - It waits for the chip by polling its status, the calling task sleeping
//   in between; a chip still busy after ReadyTimeoutUs is reset and the
//   operation fails. The layer then waits (at most ResetTimeoutUs) for the
//   reset to end before it returns; a chip not seen ready since is polled
//   before the next operation, and an operation on a chip that stays busy
//   fails without reaching it.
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
    // the operation up (the chip's longest busy time is an erase, at most
    // 2 ms).
    static constexpr uint64_t ReadyTimeoutUs = 20000;
    // How long it waits for a reset to end (tRST is at most 500 us, for a
    // reset that interrupts an erase).
    static constexpr uint64_t ResetTimeoutUs = 1000;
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
    // False while a reset of the chip has not been seen to end.
    bool settled() const { return settled_; }
    void setSettled(bool settled) { settled_ = settled; }
    System& system() { return system_; }

private:
    System& system_;
    NandChip* holder_ = nullptr;
    KernelObjectStruct* waitObject_ = nullptr;
    uint64_t waits_ = 0;
    bool settled_ = true;
};

}  // namespace host
