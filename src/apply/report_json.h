// SPDX-License-Identifier: MIT
// The JSON document of --format=json: what the report gathered, written by jsoncpp.
#pragma once

#include <string>
#include <vector>

#include "apply/explain.h"
#include "apply/report.h"

// One file of the run as the document shows it.
struct FileReport {
    std::string name;   // as velk named it
    std::string path;   // the file written
    std::string state;  // changed, unchanged, created, deleted, refused, rolled_back, not_written, not_counted
    bool backedUp = false;
    bool hasDiff = false;  // before/after were read (a dry run, or --diff)
    std::string before, after;
    std::string modeBefore, modeAfter, ownerBefore, ownerAfter;  // "" where --mode or --owner changes nothing
    bool hasExplain = false;             // --explain: the script line behind each line of its new content
    std::vector<ExplainEntry> explain;
};

// One --on-change command.
struct HandlerReport {
    std::string glob, command;
    std::vector<std::string> files;  // the changed files its glob matched
    bool ran = false;
    int status = 0;  // its exit status, 128 + signal, or -1 when it could not start
    std::string output;
};

struct RunReport {
    bool dryRun = false;
    std::string output;  // velk's standard output, and its commands'
    ApplyCounts counts;
    std::vector<FileReport> files;
    std::vector<HandlerReport> handlers;
};

// Prints the document on stdout.
void PrintJsonReport(const RunReport& report);
