// SPDX-License-Identifier: MIT
// Error and warning reports and the statistics line.
#pragma once

#include <cstdint>

// Thrown by the reports that end the run; the run's entry catches it, runs the exit hook and
// answers `status`. Nothing else catches it.
struct RunEnd {
    int status;
};

// Sets where the reports take their location from: the source stack registers SourceLocation
// when it is prepared and when it opens a source, so that this layer needs no upward include.
// nullptr, the start value, reports "?(0)".
void SetReportLocation(const char* (*location)());

// Prints "\nError at LOCATION: " and the template with `arg` in place of its one "%s", then a
// line end, flushes, and ends the run with status 1 (throws RunEnd).
[[noreturn]] void ReportError(const char* messageTemplate, const char* arg = nullptr);

// As ReportError, but prints the text verbatim (user text of #ERROR).
[[noreturn]] void ReportUserError(const char* text);

// As ReportError with "Warning at", and returns.
void ReportWarning(const char* messageTemplate, const char* arg = nullptr);

// Ends the run with status 1 when derived switches or configurations nest without end.
[[noreturn]] void ReportStackOverflow();

// Prints the run-time statistics line and checks the heap.
void PrintRuntimeStats();
