// SPDX-License-Identifier: MIT
// Findings: what a check reports, as data; the table of stable codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Severity : std::int8_t { Style = 0, Info = 1, Warning = 2, Error = 3 };

struct Finding {
    const char* code;     // "VLnnn", from the code table
    Severity severity;
    std::string file;     // the source as velk names it in its messages
    std::uint32_t line;   // 1-based, counted as velk counts (a long line's pieces count)
    std::string message;
    std::uint64_t order;  // position of the line in the order of reading, for source order
};

// A code: its number, its severity, and a summary for --list-codes.
struct FindingCode {
    const char* code;
    Severity severity;
    const char* summary;
};

// The codes in number order (FindingCodeCount rows); a code is never reused.
extern const FindingCode* const FindingCodes;
extern const std::size_t FindingCodeCount;

// The row of a code ("VL101"), or nullptr.
const FindingCode* FindFindingCode(const char* code);

// "error", "warning", "info" or "style".
const char* SeverityName(Severity severity);

// Reads a severity name; answers false for an unknown one and leaves `severity` alone.
bool ParseSeverity(const char* name, Severity& severity);
