// SPDX-License-Identifier: MIT
// The program entry.
#include "driver/driver.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
