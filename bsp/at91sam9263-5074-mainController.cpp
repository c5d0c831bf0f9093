// Board initialisation of the 5074 main controller: clocks as the boot loader
// left them, interrupt hardware quiet, interrupt controllers and priorities,
// timers and SPI; then the console, LCD and USB devices.
#include "bsp/board.h"
#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/kernel.h"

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
