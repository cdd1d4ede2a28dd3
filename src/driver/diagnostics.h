// Error and warning reports, the statistics line, the exit hook and table record helpers.
#pragma once

#include <cstdint>

#include "lists/list_store.h"

// Prints "\nError at LOCATION: " and the template with `arg` in place of its one "%s", then a
// line end, and ends the program with exit status 1 (the exit hook runs).
[[noreturn]] void ReportError(const char* messageTemplate, const char* arg = nullptr);

// As ReportError, but prints the text verbatim (user text of #ERROR).
[[noreturn]] void ReportUserError(const char* text);

// As ReportError with "Warning at", and returns.
void ReportWarning(const char* messageTemplate, const char* arg = nullptr);

// Ends the run when derived switches or configurations nest without end.
[[noreturn]] void ReportStackOverflow();

// Nesting bound of derived-switch evaluation and of configuration selection.
constexpr int MaxNesting = 2048;

// Prints the run-time statistics line and checks the heap.
void PrintRuntimeStats();

// Destroys the five lists; registered to run at every exit after start-up.
void ExitHook();

// Reads the record at the cursor of a table into `buffer`; a failed read is fatal with
// `failMessage`, a record of another size with `sizeMessage`.
void ReadRecord(ListHandle list, void* buffer, std::int16_t size, const char* failMessage,
                const char* sizeMessage);

// Looks a tag up in a table as a scan from the first record would: found, the record is in
// `buffer` and the cursor on it, answer 1; not found, the cursor is none and the buffer holds the
// last record (untouched for an empty table), answer 0.
std::int16_t FindRecord(ListHandle list, const char* tag, void* buffer, std::int16_t size,
                        const char* failMessage, const char* sizeMessage);
