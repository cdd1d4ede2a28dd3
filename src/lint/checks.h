// SPDX-License-Identifier: MIT
// The checks as a table, each one function with its code: the walk runs those of an event when
// it meets one. A check reads the context and the event and reports; it changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lint/context.h"
#include "lint/finding.h"

// When a check runs.
enum class Event : std::uint8_t {
    RawLine,     // a line as read: raw, rawLength
    CleanLine,   // without line end and comment, not yet expanded: line, length
    Cleaned,     // expanded and tab-expanded: line, length, tabsTooLong
    Directive,   // before the walk acts on it: word, argument
    TextLine,    // a text line: line, length
    Margin,      // a text line's margin, once the walk knows it needs a value: line, length,
                 // expression (the margin), misspelt, text
    Route,       // after a text line was routed (the context's route tells where)
    Expression,  // an expression about to be evaluated: expression, what
    Apply,       // a selection name applied: name, context
    Limit,       // expansion passed a limit: messageTemplate, name
    Read,        // a data file a #READ reads: file
    Include,     // a source file an #INCLUD reads: file, path
    End,         // after the walk
};

struct EventData {
    const char* raw = nullptr;
    std::size_t rawLength = 0;
    const char* line = nullptr;
    std::size_t length = 0;
    bool tabsTooLong = false;
    const char* word = nullptr;
    const char* argument = nullptr;
    const char* expression = nullptr;
    const char* what = nullptr;
    bool misspelt = false;      // TextLine: the first word is a misspelt special word (VL201)
    const char* text = nullptr;  // TextLine: where the text after the margin starts
    const char* name = nullptr;
    const char* context = nullptr;
    bool allowConfig = false;  // Apply: a configuration of the name is applied
    const char* messageTemplate = nullptr;
    const FileDef* file = nullptr;
    const char* path = nullptr;
};

// Reports findings of one code.
class Reporter {
public:
    Reporter(const LintContext& context, std::vector<Finding>& out, Code code)
        : context_(context), out_(out), code_(code) {}

    // Reports at a line; the columns are those of the first `needle` in the line's raw text (in
    // any case), else the whole line.
    void operator()(const Where& at, const std::string& message, const std::string& needle = "") const;

    // Reports at given columns (1-based, end just after).
    void At(const Where& at, std::uint32_t column, std::uint32_t endColumn, const std::string& message) const;

    // The same reporter with a place of its own in a line's findings (Finding::rank), for a
    // finding that the end reports where the walk met it.
    Reporter WithRank(std::uint64_t rank) const;

private:
    const LintContext& context_;
    std::vector<Finding>& out_;
    Code code_;
    bool ranked_ = false;     // else after everything reported so far
    std::uint64_t rank_ = 0;
};

using CheckFunction = void (*)(const LintContext& context, const EventData& event, const Reporter& report);

struct Check {
    Code code;
    Event event;
    const char* word;  // Directive: the special word (upper case, with '#'); else nullptr
    CheckFunction run;
};

// The checks of each area (lint/checks_*.cpp), in the order they run at one event.
extern const Check* const ExpansionChecks;
extern const std::size_t ExpansionCheckCount;
extern const Check* const StructureChecks;
extern const std::size_t StructureCheckCount;
extern const Check* const ExpressionChecks;
extern const std::size_t ExpressionCheckCount;
extern const Check* const SelectionChecks;
extern const std::size_t SelectionCheckCount;
extern const Check* const FileChecks;
extern const std::size_t FileCheckCount;
extern const Check* const LineChecks;
extern const std::size_t LineCheckCount;
extern const Check* const FatalChecks;
extern const std::size_t FatalCheckCount;

// Whether every row of a table names a code of the code table and, for Directive, a word.
template <std::size_t N>
constexpr bool ChecksAreSound(const Check (&rows)[N]) {
    for (const Check& row : rows)
        if (!CodeHasRow(row.code) || (row.event == Event::Directive) != (row.word != nullptr)) return false;
    return true;
}

// Runs every check of the event (for Directive, those of its word) in table order.
void RunChecks(const LintContext& context, Event event, const EventData& data, std::vector<Finding>& out);
