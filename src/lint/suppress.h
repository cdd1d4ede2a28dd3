// SPDX-License-Identifier: MIT
// Disable comments: "; velk-lint: disable=VL101[,VL102]" at the end of a line or on the line before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lint/finding.h"

// The codes turned off for one line of one source.
struct Suppression {
    std::string file;
    std::uint32_t line;
    std::vector<std::string> codes;
};

// Reads the disable comment of a raw line (as read, before velk's comment step). Answers false
// when it holds none; else the codes, and whether the comment is the whole line (it then covers
// the next line) or ends a line (it covers that line).
bool ParseDisableComment(const char* rawLine, std::vector<std::string>& codes, bool& wholeLine);

// Removes every finding that a suppression covers; the order of the rest is kept.
void ApplySuppressions(std::vector<Finding>& findings, const std::vector<Suppression>& suppressions);
