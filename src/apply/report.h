// SPDX-License-Identifier: MIT
// What velk-apply reports after the run: the diff of each file that changed, the summary line,
// and with --format=json one JSON document with both.
#pragma once

#include <string>
#include <vector>

#include "apply/options.h"

// How the files of the run came out, by kind. A file is counted once.
struct ApplyCounts {
    int changed = 0;
    int unchanged = 0;
    int created = 0;
    int deleted = 0;
    int refused = 0;     // velk-apply would not write it: a --validate command or a check of its name refused it
    int rolledBack = 0;  // its new content was put in place, then taken back
    int notWritten = 0;  // the run stopped before it was closed, or its new content could not be written
};

// What became of a file the run did not get to write as asked. The first mark of a file stands,
// except that a roll-back overrides any other.
enum class FileMark { Refused, RolledBack, NotWritten };

// Marks the file velk named `name` (a Target's name); the report counts it under the mark unless
// its new content is in place at the end.
void ReportMarkFile(const std::string& name, FileMark mark);

// With --format=json: from now on velk's standard output (and that of its commands) goes to a
// private file, so that standard output holds the JSON document only. Nothing for text.
void ReportStart(const ApplyOptions& options);

// Counts the files of the run and, with a dry run or --diff, prints on stdout the unified diff of
// each file that changed, was created or was deleted (with --format=json: keeps them for the
// document). Sets `trouble` when a diff could not be made (the message is out).
ApplyCounts ReportFiles(const ApplyOptions& options, bool& trouble);

// The names of the files that ReportFiles found changed, created or deleted, in the run's order.
const std::vector<std::string>& ReportChangedFiles();

// Prints the summary line on stderr and, with --format=json, the document on stdout.
void PrintSummary(const ApplyOptions& options, const ApplyCounts& counts);

// Whether this velk-apply was built with jsoncpp, so --format=json is there.
bool JsonReportAvailable();
