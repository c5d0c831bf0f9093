// The kernel image's main: the kernel's initial task calls it last, after the
// boot modules; it only ends its task.
#include "bsp/board.h"
#include "bsp/bsp.h"
#include "kernel/kernel.h"

int main(int argc, char** argv, char** envp) {
    (void)argc;
    (void)argv;
    (void)envp;
    Exit(0);
}

// Nothing calls it: it keeps the kernel's boot-table code in the image.
extern "C" Error ForceInBootTable(Value argument) { return SetupBootTables(argument); }
