// SPDX-License-Identifier: MIT
// The entry of velk-matrix.
#include "matrix/matrix.h"

int main(int argc, char** argv) { return MatrixMain(argc, argv); }
