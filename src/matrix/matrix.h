// SPDX-License-Identifier: MIT
// velk-matrix: runs a velk script once per selection and checks the results.
#pragma once

// The whole program; answers its exit status (0 all ran and match, 1 a selection failed or
// differs, 2 a usage or I/O error); a stop signal ends the process by that signal instead.
int MatrixMain(int argc, char** argv);
