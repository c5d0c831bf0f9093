// Boots one image on the simulated board and prints its console.
#include "images/runner_run.h"

int main(int argc, char** argv) { return runner::run(argc, argv, FW_IMAGE_NAME); }
