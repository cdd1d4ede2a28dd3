// SPDX-License-Identifier: MIT
// Coverage: for every text line of the script and its sources, the selections whose output holds
// a line it produced.
#pragma once

#include <string>
#include <vector>

#include "matrix/runner.h"

struct CoverageLine {
    std::string source;                  // as velk's messages name it
    long line = 0;
    std::vector<std::size_t> selections;  // indexes of the selections that emit it, in order
};

// The text lines of the script (read as velk reads it, both arms of every #IF) and who emits each,
// in reading order. False with `error` set when the script cannot be read.
bool BuildCoverage(const RunSettings& settings, const std::vector<SelectionResult>& results,
                   std::vector<CoverageLine>& lines, std::string& error);
