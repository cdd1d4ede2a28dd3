// SPDX-License-Identifier: MIT
// The report of a velk-matrix run: a table on the console, or JSON for CI.
#pragma once

#include <string>
#include <vector>

#include "matrix/coverage.h"
#include "matrix/runner.h"
#include "matrix/selections.h"

struct ReportInput {
    const std::string& script;
    const std::string& outDir;
    const std::string& checkDir;               // empty without --check
    const std::vector<Selection>& selections;
    const std::vector<SelectionResult>& results;  // one per selection, same order
    const std::vector<std::string>& snapshotOnly; // selections of the snapshot that were not run
    const std::vector<CoverageLine>* coverage = nullptr;  // with --coverage
    std::string explainFile;                     // with --explain: the file and line asked about
    long explainLine = 0;
    const std::vector<std::string>* accepted = nullptr;  // with --accept: the names taken into the snapshot
    const std::vector<std::string>* added = nullptr;    // with --update of a snapshot: its new entries,
    const std::vector<std::string>* dropped = nullptr;  // and the obsolete ones it drops
    std::string updateDir;                       // with --update
    unsigned shardK = 0, shardN = 0;             // the shard run, 0 of 0 when not sharded
    std::string shardSource;                     // where K and N came from: "--shard" or the CI's variable
};

// Where velk's first error points: "Error at NAME(LINE): message". False when the text has no
// location.
bool ErrorLocation(const std::string& error, std::string& source, long& line, std::string& message);

// The status column: velk's exit status, "signal N", or "-" when it did not run.
std::string StatusText(const SelectionResult& result);

// The names of the selections the check gave `verdict` (new, say), in the report's order.
std::vector<std::string> NamesWithVerdict(const ReportInput& input, CheckVerdict verdict);

// True when the selection counts as failed: with a snapshot, when its status record differs from
// the stored one (a failure the snapshot holds is expected); without, when its status is not 0.
bool SelectionFailed(const SelectionResult& result, bool checked);

// Prints the diffs (each hunk once, with the selections that have it), the table, the commands
// not run, the refused names, the new, changed and obsolete selections and a summary on stdout.
void PrintTextReport(const ReportInput& input);

// True when velk-matrix was built with a JSON writer.
bool JsonReportAvailable();

// Prints the report as one JSON document on stdout.
void PrintJsonReport(const ReportInput& input);
