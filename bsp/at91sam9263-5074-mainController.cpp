// Board initialisation of the 5074 main controller: clocks as the boot loader
// left them, interrupt hardware quiet, interrupt controllers and priorities,
// timers and SPI, the two-wire device with the EEPROM's network parameters;
// then the console, LCD and USB devices.
#include "at91sam9263_sw_i2c.h"
#include "bsp/board.h"
#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"
#include "kernel/libc.h"

using namespace at91;

namespace {

constexpr int PanicLineInterruptControllers = 709;
constexpr int PanicLineTimer = 722;

constexpr Value FirstPeripheralVector = 5;
constexpr Value PeripheralPriority = 256;
// The system controller's line sits one above every other peripheral.
constexpr Value SystemControllerPriority = 257;
constexpr uint32_t EndOfInterruptWrites = 8;

constexpr uint32_t ConsolePort = 0, ConsoleBaud = 115200;

// Every clock-generator interrupt: MOSCS, LOCKA, LOCKB, MCKRDY, PCK0 to PCK3.
constexpr uint32_t PmcAllInterrupts = 0xF0F;

constexpr Value TwiUnit = 1;
// EEPROM parameters of the first network entry.
enum : uint16_t {
    ParamHardwareAddress = 8,
    ParamIpAddress = 9,
    ParamFurtherAddress = 10,
    ParamNetmask = 11,
    ParamFurtherWord = 12,
};

// Reads one network parameter into a cleared buffer, so the bytes a shorter
// value lacks read as 0 rather than as what an earlier parameter left; a
// longer value gives only what its field holds.
bool netParameter(uint16_t id, uint8_t (&value)[params::MaxLength]) {
    memset(value, 0, sizeof value);
    uint8_t length = 0;
    return readNetParameter(id, value, &length) == 0;
}

// The first four bytes, first byte most significant: 10 0 0 1 is 10.0.0.1.
Value wordOf(const uint8_t* b) { return Value(b[0]) << 24 | Value(b[1]) << 16 | Value(b[2]) << 8 | b[3]; }

// A missing parameter leaves its field at the compiled-in default.
void takeNetworkParameters(NetDev& net) {
    uint8_t value[params::MaxLength];
    if (netParameter(ParamHardwareAddress, value)) memcpy(net.hardwareAddress, value, sizeof net.hardwareAddress);
    if (netParameter(ParamIpAddress, value)) net.ipAddress = wordOf(value);
    if (netParameter(ParamFurtherAddress, value)) net.furtherAddress = wordOf(value);
    if (netParameter(ParamNetmask, value)) net.netmask = wordOf(value);
    if (netParameter(ParamFurtherWord, value)) net.furtherWord = wordOf(value);
}

}  // namespace

extern "C" {

void BSP_Initialize() {
    CalculatePLLSettings();
    hw::write32(pmc::PCER, 1u << pid::PIOA | 1u << pid::PIOB | 1u << pid::PIOCDE);

    for (uint32_t source = 0; source < InterruptLinesPerController; ++source) {
        hw::write32(aic::SMR(source), 0);
        hw::write32(aic::SVR(source), 0);
    }

    // No interrupt from the system controller's blocks until a driver asks.
    hw::clearBits32(rtt::RTT0 + rtt::MR, rtt::MR_ALMIEN | rtt::MR_RTTINCIEN);
    hw::clearBits32(rtt::RTT1 + rtt::MR, rtt::MR_ALMIEN | rtt::MR_RTTINCIEN);
    hw::write32(wdt::MR, wdt::MR_WDDIS);
    // RSTC_MR takes a write only with its password, which reads back as 0.
    const uint32_t resetMode = hw::read32(rstc::MR) & ~(rstc::MR_URSTIEN | rstc::KEY_MASK);
    hw::write32(rstc::MR, resetMode | rstc::KEY);
    hw::write32(pmc::IDR, PmcAllInterrupts);

    // Pin changes seen before start are dropped.
    for (uint32_t port = 0; port < 5; ++port) (void)hw::read32(pio::base(port) + pio::ISR);

    if (AT91SAM926X_InterruptControllerInit() != Success) {
        INTERRUPT_PanicHelper(nullptr, PanicLineInterruptControllers);
    }
    (void)PrepareInterruptControllers();
    // The cascade vectors refuse and keep the 511 of their registration.
    for (Value vector = FirstPeripheralVector; vector < BSP_NumVects(); ++vector) {
        (void)SetExceptionPriority(vector, PeripheralPriority);
    }

    if (AT91SAM926X_InitializeTimer() != Success) INTERRUPT_PanicHelper(nullptr, PanicLineTimer);
    (void)AT91SAM926X_SpiInit();
    // The EEPROM reads busy-wait here, on the start-up thread. When the
    // device fails to register, every parameter read answers "not found".
    (void)dev_at91sam926x_twi_init(TwiUnit);
    takeNetworkParameters(NetDevs[0]);

    const Value systemController = vectorOf(pid::SYSC);
    (void)SetExceptionPriority(systemController, SystemControllerPriority);
    (void)EnableVector(systemController);

    // Unwind whatever the AIC still holds in service.
    for (uint32_t i = 0; i < EndOfInterruptWrites; ++i) hw::write32(aic::EOICR, hw::read32(aic::EOICR));
}

Error BSP_InitializeDevices() {
    (void)dev_at91sam926x_serial_init(ConsolePort, ConsoleBaud);
    (void)AT91SAM926X_InitializeLCD();
    (void)AT91SAM926X_InitializeUSBHost();
    return AT91SAM926X_InitializeUSBDevice();
}

}  // extern "C"
