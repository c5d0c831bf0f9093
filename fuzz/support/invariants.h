// What each device promises about its own records whenever no firmware code
// is running: counts within their records, rings consistent, state words one
// of their documented values. Board::checkAll runs them all after every
// input; a new device adds its check to checkDeviceInvariants.
#pragma once
#include "kernel/types.h"

namespace fuzz {

void checkDmxPort(Value portNumber);
void checkCanDevice();
void checkGpioDevice();
void checkNandDevice();
void checkTwiDevice();
void checkDeviceInvariants();

}  // namespace fuzz
