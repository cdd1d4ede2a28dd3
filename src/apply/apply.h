// SPDX-License-Identifier: MIT
// velk-apply: runs velk's selection with safe output files, a dry run, diffs and validation.
#pragma once

// The whole program: reads the options, runs velk's command line under velk-apply's file policy,
// reports, and answers the exit status.
int ApplyMain(int argc, char** argv);
