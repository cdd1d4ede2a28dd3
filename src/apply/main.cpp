// SPDX-License-Identifier: MIT
// The entry of velk-apply.
#include "apply/apply.h"

int main(int argc, char** argv) { return ApplyMain(argc, argv); }
