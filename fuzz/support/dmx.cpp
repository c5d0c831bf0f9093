/*
 * Sets up two DMX ports on a booted board and turns input bytes into packets for their lines. Each
 * port rig joins a simulated line, transceiver and controller to one USART and takes the
 * application's device and page handles. Building the rigs also fills memory no one may write with
 * the guard pattern that Board::checkAll later compares.
 */
#include "fuzz/support/dmx.h"

#include "kernel/5074-kernel/src/at91sam926x_dmx.h"

namespace fuzz {

DmxPortRig::DmxPortRig(Board& board, unsigned usart, const char* device, const char* pageName)
    : line(std::make_unique<sim::DmxLine>(board.hw().clock)),
      transceiver(std::make_unique<sim::DmxTransceiver>(board.hw().pins, *line, sim::dmxWiringOfUsart(usart))),
      controller(std::make_unique<sim::RdmController>(board.hw().clock, *line)),
      dev(board.device(device)),
      page(board.region(pageName)) {
    board.guard(page.data + offsetof(DmxSharedPage, unused), sizeof(DmxSharedPage::unused), "a DMX page's unused part");
}

DmxRig::DmxRig(Board& board)
    : ports{DmxPortRig(board, 1, "DmxDev1", "_dmxbuf1"), DmxPortRig(board, 2, "DmxDev2", "_dmxbuf2")} {
    host::Region unusedPage = board.region("_dmxbuf0");
    board.guard(unusedPage.data, unusedPage.size(), "the page of the port no image sets up");
}

// Runs until `after` past the later of now and both lines' idle times, in slices of at most 1 ms
// so that notifications are taken along the way; a halt ends it early.
void DmxRig::drain(Board& board, sim::Time after) {
    sim::Time end = 0;
    for (auto& p : ports) end = std::max(end, p.dmx().idleAt());
    end = std::max(end, board.sys().now()) + after;
    while (board.sys().now() < end && !board.sys().halted()) {
        board.sys().runFor(std::min<sim::Time>(sim::ms(1), end - board.sys().now()));
        for (auto& p : ports)
            if (p.dev.notificationPending()) p.dev.wait(0);
    }
}

void startPort(host::Device& dev, Value first, Value count, Value divider) {
    dev.writeRegister(3, 1);
    dev.writeRegister(7, divider);
    dev.writeRegister(11, count);
    // Register 10 takes a sum: first 1 and count 512 write 513.
    dev.writeRegister(10, first + count);
    dev.writeRegister(3, 3);
}

sim::DmxPacket packetFrom(Input& in) {
    sim::DmxPacket p;
    const uint8_t timing = in.u8();
    // Mostly a break and mark after break a controller would send; else any.
    p.breakLength = timing & 0x80 ? sim::us(in.u8() * 2) : sim::us(88 + (timing & 0x3F) * 4);
    p.markAfterBreak = timing & 0x40 ? sim::us(in.u8() / 4) : sim::us(12);
    const size_t length = in.range(0, 600);
    const uint8_t startCode = in.u8(), fill = in.u8();
    p.bytes.assign(length, fill);
    if (length) p.bytes[0] = startCode;
    const size_t given = in.u8() % 25;
    // Starts at 1 to keep the start code; bytes beyond the 24 at most given here hold `fill`.
    for (size_t i = 1; i <= given && i < length; ++i) p.bytes[i] = in.u8();
    const uint8_t fault = in.u8();
    if (fault & 1) p.framingErrorAt = int(in.range(0, 600));
    // Braces evaluate left to right, which fixes the order of these reads.
    if (fault & 2)
        p.glitches.push_back({in.range(0, 600), sim::us(in.u8() % 44), sim::us(1 + in.u8() % 8), bool(fault & 4)});
    if (fault & 8) p.interSlotGap = sim::us(in.u8() % 16);
    p.releaseAfter = fault & 16;
    return p;
}

}  // namespace fuzz
