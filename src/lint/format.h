// SPDX-License-Identifier: MIT
// The output formats: each prints the findings, already filtered and in source order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lint/finding.h"

// "file:line:column: error|warning|note: message [VLnnn]", one finding a line, as gcc prints its
// diagnostics (info and style print as note, the words gcc's readers know).
void PrintGccFormat(std::FILE* out, const std::vector<Finding>& findings);

// "name(line): severity VLnnn: message", one finding a line, in the manner of velk's own messages.
void PrintVelkFormat(std::FILE* out, const std::vector<Finding>& findings);

// The text with each byte that does not begin a well-formed UTF-8 sequence (no overlong form, no
// surrogate, nothing past U+10FFFF) replaced by U+FFFD, since JSON is UTF-8 and a script may be
// in another encoding.
std::string ValidUtf8(const std::string& text);

// Whether the program was built with a JSON library (for json and sarif).
bool JsonFormatAvailable();

// A JSON array of {file, line, column, endColumn, severity, code, message}. Answers false when
// the program was built without a JSON library (nothing is printed then).
bool PrintJsonFormat(std::FILE* out, const std::vector<Finding>& findings);

// A SARIF 2.1.0 log of one run: the tool with every code as a rule, and one result a finding.
// `version` is the program's; `baseDirectory` (absolute, ending in '/') is what the file names
// are relative to. Answers false without a JSON library.
bool PrintSarifFormat(std::FILE* out, const std::vector<Finding>& findings, const std::string& version,
                      const std::string& baseDirectory);
