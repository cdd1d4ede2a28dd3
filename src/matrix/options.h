// SPDX-License-Identifier: MIT
// The command line of velk-matrix: one option table drives parsing and the usage text.
#pragma once

#include <string>
#include <vector>

enum class ReportFormat { Text, Json };

struct MatrixOptions {
    std::string script;             // the velk script every selection runs
    std::string selectionsFile;     // empty: the script's configurations
    std::string outDir = "velk-matrix.out";
    unsigned jobs = 0;              // 0: every core
    bool runCommands = false;
    bool runCaptures = false;       // --run-captures: run #RDRUN, while #RUN stays listed
    std::string checkDir;           // --check SNAPSHOT, or empty
    std::string updateDir;          // --update SNAPSHOT, or empty
    unsigned shardK = 1, shardN = 1;
    bool sharded = false;           // --shard was given
    bool shardAuto = false;         // --shard=auto: K and N come from the CI's variables
    bool inheritEnvironment = false;  // --env=inherit: the runs see this environment and umask
    std::vector<std::string> accepted;  // --accept NAME: with --update, only these selections
    ReportFormat format = ReportFormat::Text;
    bool coverage = false;          // --coverage: who emits each text line of the script
    std::string explainFile;        // --explain FILE:LINE: the origin of that line, per selection
    long explainLine = 0;
    std::string htmlFile;           // --html FILE: the report as one page, or empty
    std::vector<std::string> redact;  // --redact GLOB...: files whose content the page hides
};

enum class ParseOutcome { Run, Help, Version, Error };

constexpr unsigned MaxJobs = 4096;

// Reads the command line into `options`; an Error comes with `error` set (without the program's
// name).
ParseOutcome ParseMatrixOptions(int argc, char** argv, MatrixOptions& options, std::string& error);

// Prints the usage text from the option table on stdout.
void PrintMatrixUsage();
