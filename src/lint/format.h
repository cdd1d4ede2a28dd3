// SPDX-License-Identifier: MIT
// The output formats: each prints the findings, already filtered and in source order.
#pragma once

#include <cstdio>
#include <vector>

#include "lint/finding.h"

// "name(line): severity VLnnn: message", one finding a line.
void PrintGccFormat(std::FILE* out, const std::vector<Finding>& findings);

// Whether the program was built with a JSON library.
bool JsonFormatAvailable();

// A JSON array of {file, line, severity, code, message}. Answers false when the program was
// built without a JSON library (nothing is printed then).
bool PrintJsonFormat(std::FILE* out, const std::vector<Finding>& findings);
