#include "fuzz/support/dmx.h"

#include <cstring>

#include "hw/reg.h"
#include "kernel/5074-kernel/src/at91sam926x_dmx.h"

namespace fuzz {

DmxPortRig::DmxPortRig(Board& board, unsigned usart, const char* device, const char* pageName, Value portNumber)
    : line(std::make_unique<sim::DmxLine>(board.hw().clock)),
      transceiver(std::make_unique<sim::DmxTransceiver>(board.hw().pins, *line, sim::dmxWiringOfUsart(usart))),
      controller(std::make_unique<sim::RdmController>(board.hw().clock, *line)),
      dev(board.device(device)),
      page(board.region(pageName)),
      portNumber_(portNumber) {
    board.guard(page.data + offsetof(DmxSharedPage, unused), sizeof(DmxSharedPage::unused), "a DMX page's unused part");
    slots_.assign(page.data, page.data + DmxMaxSlots);
    // The guard zone behind each of the port's three DMA buffers (the fuzz
    // build leaves one): a PDC or processor overrun out of a buffer.
    const DmxPort& p = dmxPorts[portNumber];
    for (uint8_t* b : {p.rxBuffer, p.lastRxBuffer, p.responseBuffer})
        if (b && hw::DmaGuardBytes) board.guard(b + DmxBufferSize, hw::DmaGuardBytes, "a DMX buffer's guard zone");
}

void DmxPortRig::send(const sim::DmxPacket& packet) {
    dmx().send(packet);
    const bool faulty = packet.framingErrorAt >= 0 || !packet.glitches.empty() || packet.interSlotGap != 0 ||
                        packet.breakLength < sim::us(88) || packet.markAfterBreak < sim::us(8);
    constexpr size_t Kept = 16;
    if (recent_.size() == Kept) recent_.erase(recent_.begin());
    recent_.push_back({packet.bytes, faulty});
}

void DmxPortRig::checkDelivery() {
    const DmxPort& port = dmxPorts[portNumber_];
    const uint8_t* now = page.data;
    const bool sameFootprint = port.footprint == footprint_ && port.footprintEnd == footprintEnd_;
    const bool changed = std::memcmp(now, slots_.data(), DmxMaxSlots) != 0;
    // A firmware block is delivered into the same area; RDM leaves it alone.
    const bool firmware = port.mode == DmxModeFirmware || port.firmwareEnabled;
    if (changed && sameFootprint && !firmware && footprint_ <= footprintEnd_) {
        const Value n = footprint_, s = footprintEnd_ - footprint_;
        for (Value i = n; i < DmxMaxSlots; ++i)
            check(now[i] == slots_[i], "DMX: a delivery wrote the page past the footprint's slots");
        bool match = false, damaged = false;
        for (const Sent& f : recent_) {
            damaged |= f.faulty;
            if (f.bytes.size() >= s + n && f.bytes[0] == 0 && std::memcmp(now, f.bytes.data() + s, n) == 0) match = true;
        }
        check(match || damaged, "DMX: the delivered slots are not the footprint's slots of a frame sent");
    }
    slots_.assign(now, now + DmxMaxSlots);
    footprint_ = port.footprint;
    footprintEnd_ = port.footprintEnd;
}

DmxRig::DmxRig(Board& board)
    : ports{DmxPortRig(board, 1, "DmxDev1", "_dmxbuf1", 2), DmxPortRig(board, 2, "DmxDev2", "_dmxbuf2", 3)} {
    host::Region unusedPage = board.region("_dmxbuf0");
    board.guard(unusedPage.data, unusedPage.size(), "the page of the port no image sets up");
    // Regions the firmware owns that nothing a DMX input does may write (the
    // network stack's buffers, the two-wire page; not the NAND buffer, which
    // the NAND task clears when it starts): a copy far past a page lands in
    // one of them, where neither AddressSanitizer (owned memory) nor the
    // pages' own checks would see it.
    for (const char* name : {"__ghs_tcpip_buffers", "_twibuf0"}) {
        host::Region r = board.region(name);
        board.guard(r.data, r.size(), name);
    }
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
    p.bytes.resize(length);
    for (size_t i = 0; i < length; ++i) p.bytes[i] = uint8_t(fill + i * (fill | 1));
    if (length) p.bytes[0] = startCode;
    const size_t given = in.u8() % 25;
    for (size_t i = 1; i <= given && i < length; ++i) p.bytes[i] = in.u8();
    const uint8_t fault = in.u8();
    if (fault & 1) p.framingErrorAt = int(in.range(0, 600));
    if (fault & 2)
        p.glitches.push_back({in.range(0, 600), sim::us(in.u8() % 44), sim::us(1 + in.u8() % 8), bool(fault & 4)});
    if (fault & 8) p.interSlotGap = sim::us(in.u8() % 16);
    p.releaseAfter = fault & 16;
    return p;
}

}  // namespace fuzz
