// The image runner as a whole: the command line read and checked, the board
// booted, the run after the boot, the guest errors and the exit status.
#pragma once
#include <functional>

#include "platform/host/system.h"

namespace runner {

// For tests of the runner itself: called with the board once it has booted,
// before the run after the boot starts (to arm a fault, say).
struct RunHooks {
    std::function<void(host::System&)> booted;
};

// The runner's main: its exit status (see usage()).
int run(int argc, char** argv, const char* image, const RunHooks& hooks = {});

}  // namespace runner
