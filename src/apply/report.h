// SPDX-License-Identifier: MIT
// What velk-apply reports after the run: the diff of each file that changed, and the summary line.
#pragma once

#include "apply/options.h"

// How the files of the run came out, by kind.
struct ApplyCounts {
    int changed = 0;
    int unchanged = 0;
    int created = 0;
    int deleted = 0;
};

// Counts the files of the run and, with a dry run or --diff, prints on stdout the unified diff of
// each file that changed, was created or was deleted. Sets `trouble` when a diff could not be made
// (the message is out).
ApplyCounts ReportFiles(const ApplyOptions& options, bool& trouble);

// Prints the summary line on stderr.
void PrintSummary(const ApplyOptions& options, const ApplyCounts& counts);
