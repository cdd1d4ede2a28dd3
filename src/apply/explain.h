// SPDX-License-Identifier: MIT
// --explain: the script line behind each line of a new file, kept from velk's line map, and the
// diffs whose added lines name it.
#pragma once

#include <string>
#include <vector>

#include "driver/front_end.h"

// An observer for RunRequest::atEnd (with lineMap set): keeps, for each output file, one
// explanation per line, since the map is gone once the run ends.
void ExplainKeepMap(const RunView& view, void* context);

// The explanation of line `line` (1-based) of the output file velk named `name`: each piece as
// "source(line)" (with "<- data(n)" or "<- `command`(n)" for #READ and #RDRUN lines) followed by
// its condition in postfix form, pieces joined by " + "; "" when the map has no such line.
std::string ExplainLine(const std::string& name, std::size_t line);

// `diff` (the output of diff -u) with each added line followed by four blanks, "<- " and its
// explanation, the new file being the file velk named `name`. Lines the map does not know are
// left as they are.
std::string ExplainDiff(const std::string& diff, const std::string& name);

// A --validate command refused the file velk named `target`, whose new content it read as
// `temp`: notes each line of that file its output names ("NAME:LINE", "NAME line LINE" for
// either name, or "near line LINE"), for ExplainComplaints.
void ExplainNoteComplaint(const std::string& target, const std::string& temp, const std::string& output);

// Prints on stderr, for each line noted, "velk-apply: TARGET:LINE <- " and its explanation (once
// per line; lines the map does not know are left out). Call after the run, once the map is kept.
void ExplainComplaints();

// One piece of a line of a new file, for the JSON report.
struct ExplainEntry {
    std::size_t line;         // the line of the new file (1-based)
    std::string source;       // the script line's source
    std::size_t sourceLine;   // and its line
    std::string condition;    // postfix, "" when none applies
    std::string from;         // a #READ or #RDRUN line: "file(n)" or "`command`(n)"; "" otherwise
};

// Every piece of every line of the output file velk named `name`, in order; empty when the map
// has none.
std::vector<ExplainEntry> ExplainEntries(const std::string& name);
