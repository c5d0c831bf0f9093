// "CpuDev": the controller board's two boot jumpers, read once at start-up by
// a loop-back test on four PIOB pins, and the reset and shutdown commands of
// the reset controller (RSTC) and shutdown controller (SHDWC).
//
// Jumper 1 links PB12 (input) with PB13 (output), jumper 2 PB14 (input) with
// PB18 (output). A jumper counts as fitted only when its input follows its
// output both ways: low while the output drives low, high once it drives high.
// An input held low by anything else therefore never reads as a jumper.
#include "at91sam9263_cpu.h"

#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/libc.h"
#include "kernel/startup.h"

using namespace at91;

namespace {

constexpr uint32_t PB12 = 1u << 12, PB13 = 1u << 13, PB14 = 1u << 14, PB18 = 1u << 18;
constexpr uint32_t JumperInputs = PB12 | PB14;
constexpr uint32_t JumperOutputs = PB13 | PB18;
constexpr uint32_t JumperPins = JumperInputs | JumperOutputs;

// User reset enabled, NRST held low for 2^16 slow-clock cycles (2 s).
constexpr uint32_t ResetMode = rstc::KEY | rstc::MR_ERSTL(15) | rstc::MR_URSTEN;
// Wake-up input 0 on its falling edge; bits 15..12 are reserved on this chip.
constexpr uint32_t ShutdownMode = 0x0000F002;

struct CpuDevice {
    IODeviceVector vector;
    Value bootPins;
};

// Zero at start, filled by the start-up record.
CpuDevice cpuDevice;

bool pinHigh(uint32_t pins, uint32_t pin) { return (pins & pin) != 0; }

void resetCommand(uint32_t command) { hw::write32(rstc::CR, rstc::KEY | command); }

}  // namespace

extern "C" {

Value GetCpuBootPinConfig() {
    const uint32_t portB = pio::PIOB;
    // SPI1 shares port B's pins: keep it off them.
    hw::write32(spi::SPI1 + spi::CR, spi::CR_SPIDIS);
    hw::write32(portB + pio::IDR, JumperPins);
    hw::write32(portB + pio::PUDR, ~JumperInputs);
    hw::write32(portB + pio::PUER, JumperInputs);
    hw::write32(portB + pio::ODR, JumperInputs);
    hw::write32(portB + pio::PER, JumperInputs);
    hw::write32(portB + pio::PER, JumperOutputs);
    hw::write32(portB + pio::OER, JumperOutputs);
    hw::write32(portB + pio::OER, JumperOutputs);
    hw::write32(portB + pio::PER, JumperPins);
    hw::write32(portB + pio::CODR, JumperOutputs);

    Value bits = 0;
    // Jumper 1: PB12 must read low with PB13 low, then high with PB13 high.
    if (!pinHigh(hw::read32(portB + pio::PDSR), PB12)) {
        hw::write32(portB + pio::SODR, PB13);
        if (pinHigh(hw::read32(portB + pio::PDSR), PB12)) bits |= CpuBootPinJumper1;
    }
    // Jumper 2: the same with PB14 and PB18.
    if (pinHigh(hw::read32(portB + pio::PDSR), PB14)) return bits;
    hw::write32(portB + pio::SODR, PB18);
    if (pinHigh(hw::read32(portB + pio::PDSR), PB14)) bits |= CpuBootPinJumper2;
    return bits;
}

Error cpuCreate(IODeviceVector* vector) {
    (void)vector;
    return Success;
}

Error cpuReadRegister(IODeviceVector* vector, Value reg, Value* value) {
    (void)vector;
    switch (reg) {
    case 0:
    case 2:
        return Success;
    case 1:
        *value = cpuDevice.bootPins;
        return Success;
    default:
        return Failure;
    }
}

// Registers 1, 3 and 5 end the running system; what follows their last write
// runs only as long as the controllers take to act.
Error cpuWriteRegister(IODeviceVector* vector, Value reg, Value value) {
    (void)vector;
    (void)value;
    switch (reg) {
    case 1:  // processor, peripherals and the external reset line together
        hw::write32(rstc::MR, ResetMode);
        resetCommand(rstc::CR_PROCRST | rstc::CR_PERRST | rstc::CR_EXTRST);
        return Success;
    case 2:  // the external reset line alone: the processor runs on
        hw::write32(rstc::MR, ResetMode);
        resetCommand(rstc::CR_EXTRST);
        return Success;
    case 3:
        resetCommand(rstc::CR_PROCRST);
        return Success;
    case 4:
        resetCommand(rstc::CR_ICERST);
        return Success;
    case 5:
        hw::write32(shdwc::CR, shdwc::KEY | shdwc::CR_SHDW);
        hw::write32(shdwc::MR, ShutdownMode);
        (void)hw::read32(shdwc::MR);
        (void)hw::read32(shdwc::SR);
        return Success;
    default:
        return Failure;
    }
}

void cpuDeviceInit() {
    cpuDevice.bootPins = 0;
    cpuDevice.vector.Create = cpuCreate;
    cpuDevice.vector.ReadRegister = cpuReadRegister;
    cpuDevice.vector.WriteRegister = cpuWriteRegister;
    cpuDevice.vector.Name = "CpuDev";
    cpuDevice.vector.CoherentIn = 0;
    cpuDevice.vector.CoherentOut = 0;

    cpuDevice.bootPins = GetCpuBootPinConfig();

    const Error e = RegisterIODeviceVector(&cpuDevice.vector, "CpuDev");
    if (e != Success) printf("Error %d Registering CpuDev IODeviceVector\n\r", int(e));
}

}  // extern "C"

RTOS_BSPUSERINIT(cpuDevice, cpuDeviceInit);
