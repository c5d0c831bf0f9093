// Start-up record of the shutdown controller: the reset and shutdown
// controllers belong to the system controller, whose clock this turns on. The
// reset and shutdown commands themselves are the boot-jumper device's.
#include "bsp/board.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"
#include "kernel/startup.h"

extern "C" void ShutDownControllerInit() { hw::write32(at91::pmc::PCER, 1u << at91::pid::SYSC); }

RTOS_BSPUSERINIT(ShutDownControllerInit, ShutDownControllerInit);
