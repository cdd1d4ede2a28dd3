// Error and warning reports and the statistics line.
#pragma once

#include <cstdint>

// Prints "\nError at LOCATION: " and the template with `arg` in place of its one "%s", then a
// line end, and ends the program with exit status 1 (the exit hook runs).
[[noreturn]] void ReportError(const char* messageTemplate, const char* arg = nullptr);

// As ReportError, but prints the text verbatim (user text of #ERROR).
[[noreturn]] void ReportUserError(const char* text);

// As ReportError with "Warning at", and returns.
void ReportWarning(const char* messageTemplate, const char* arg = nullptr);

// Ends the run when derived switches or configurations nest without end.
[[noreturn]] void ReportStackOverflow();

// Prints the run-time statistics line and checks the heap.
void PrintRuntimeStats();
