// The board's name for the kernel's boot banner.
#include "bsp/bsp.h"
#include "kernel/libc.h"

namespace {
constexpr char BoardName[] = "AT91SAM9263-VEQORN";
// The name, " @ ", up to four digits of MHz, " MHz" and the terminating zero.
char targetName[sizeof("AT91SAM9263-VEQORN @ 9999 MHz")];
}  // namespace

extern "C" const char* RTOS_TargetName() {
    if (targetName[0] != 0) return targetName;
    const Value clock = GetProcessorClock();
    if (clock != 0) {
        // Rounded to the nearest MHz; at most 4295, so four digits.
        const Value mhz = clock / 1000000 + (clock % 1000000 >= 500000 ? 1 : 0);
        sprintf(targetName, "%s @ %d MHz", BoardName, static_cast<int>(mhz));
    } else {
        strcpy(targetName, BoardName);
    }
    return targetName;
}
