// SPDX-License-Identifier: MIT
// velk-matrix: the sequence of a run, from the command line to the report.
#include "matrix/matrix.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "matrix/options.h"
#include "matrix/report.h"
#include "matrix/runner.h"
#include "matrix/selections.h"
#include "matrix/snapshot.h"
#include "matrix/tree.h"

#ifndef PROJECT_VERSION
#define PROJECT_VERSION "unknown"
#endif

namespace {

constexpr int ExitClean = 0;
constexpr int ExitFailed = 1;
constexpr int ExitTrouble = 2;

int Trouble(const std::string& message) {
    std::fprintf(stderr, "velk-matrix: %s\n", message.c_str());
    return ExitTrouble;
}

// velk opens the script, or the script with ".ini" added.
bool ScriptReadable(const std::string& script) {
    for (const std::string& name : {script, script + ".ini"}) {
        struct stat info;
        if (stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && access(name.c_str(), R_OK) == 0) return true;
    }
    return false;
}

// The output tree is made, or is one velk-matrix made before, or is empty: nothing else in it is
// touched, and a tree that is something else is refused rather than written into.
bool PrepareOutput(const std::string& outDir, std::string& outAbs, std::string& error) {
    struct stat info;
    std::string marker = outDir + "/" + MatrixDirName;
    if (stat(outDir.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            error = outDir + " is not a directory";
            return false;
        }
        if (stat(marker.c_str(), &info) != 0 && !WalkTree(outDir).empty()) {
            error = "will not write into " + outDir + ": it is not empty and velk-matrix did not make it";
            return false;
        }
    }
    if (!MakeDirectories(marker, error)) return false;
    char resolved[PATH_MAX];
    if (!realpath(outDir.c_str(), resolved)) {
        error = PathError(outDir);
        return false;
    }
    outAbs = resolved;
    // #RDRUN hands the capture file's name to the shell between single quotes.
    if (outAbs.find('\'') != std::string::npos) {
        error = "the output tree's path may not hold a single quote: " + outAbs;
        return false;
    }
    return true;
}

}  // namespace

int MatrixMain(int argc, char** argv) {
    MatrixOptions options;
    std::string error;
    switch (ParseMatrixOptions(argc, argv, options, error)) {
        case ParseOutcome::Help: PrintMatrixUsage(); return ExitClean;
        case ParseOutcome::Version: std::printf("velk-matrix (velk) %s\n", PROJECT_VERSION); return ExitClean;
        case ParseOutcome::Error:
            if (!error.empty()) std::fprintf(stderr, "velk-matrix: %s\n", error.c_str());
            std::fputs("Try 'velk-matrix --help' for more information.\n", stderr);
            return ExitTrouble;
        case ParseOutcome::Run: break;
    }
    if (options.format == ReportFormat::Json && !JsonReportAvailable())
        return Trouble("--format=json is not available: velk-matrix was built without jsoncpp");
    if (!ScriptReadable(options.script)) return Trouble("cannot read script " + PathError(options.script));

    std::vector<Selection> selections;
    if (!options.selectionsFile.empty()) {
        std::string text;
        if (!ReadWholeFile(options.selectionsFile, text))
            return Trouble("cannot read selections " + PathError(options.selectionsFile));
        if (!ParseSelections(text, options.selectionsFile, selections, error)) return Trouble(error);
        if (selections.empty()) return Trouble(options.selectionsFile + " names no selection");
    }

    RunSettings settings;
    settings.script = options.script;
    settings.outDir = options.outDir;
    settings.runCommands = options.runCommands;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    settings.jobs = options.jobs ? options.jobs : static_cast<unsigned>(cores > 0 ? cores : 1);
    if (!options.checkDir.empty() && !IsSnapshot(options.checkDir, error)) return Trouble(error);
    settings.checkDir = options.checkDir;
    if (!PrepareOutput(options.outDir, settings.outAbs, error)) return Trouble(error);

    if (options.selectionsFile.empty()) {
        std::vector<std::string> tags, skipped;
        std::string failure;
        if (!DiscoverConfigs(settings, tags, failure, error))
            return Trouble("cannot learn the configurations of " + options.script + ": " + error);
        if (!failure.empty())
            std::fprintf(stderr,
                         "velk-matrix: warning: %s fails without a selection (%s); using the configurations "
                         "declared before that\n",
                         options.script.c_str(), failure.c_str());
        selections = SelectionsFromConfigs(tags, skipped);
        for (const std::string& line : skipped) std::fprintf(stderr, "velk-matrix: warning: %s\n", line.c_str());
    }
    if (options.sharded) {
        std::vector<Selection> share;
        for (std::size_t position : ShardPositions(selections.size(), options.shardK, options.shardN))
            share.push_back(selections[position]);
        selections.swap(share);
    }

    std::string staging;
    if (!options.updateDir.empty() && !BeginSnapshot(options.updateDir, staging, error)) return Trouble(error);
    settings.stagingDir = staging;

    int stop = 0;
    std::vector<SelectionResult> results = RunSelections(selections, settings, &stop);
    if (stop) {
        AbandonSnapshot(staging);
        std::fprintf(stderr, "velk-matrix: stopped by signal %d\n", stop);
        return 128 + stop;
    }
    bool trouble = false;
    for (const SelectionResult& result : results) trouble = trouble || !result.finished;

    std::set<std::string> ran;
    for (const Selection& selection : selections) ran.insert(selection.name);
    std::vector<std::string> snapshotOnly;
    // A shard runs only its share, so the rest of the snapshot is not missing.
    if (!options.checkDir.empty() && !options.sharded)
        for (const std::string& name : SnapshotSelections(options.checkDir))
            if (!ran.count(name)) snapshotOnly.push_back(name);

    if (!staging.empty()) {
        bool stored = !trouble && (!options.sharded || CarryOverSnapshot(options.updateDir, staging, ran, error)) &&
                      CommitSnapshot(options.updateDir, staging, error);
        if (!stored) {
            AbandonSnapshot(staging);
            if (!trouble) Trouble(error);
            trouble = true;
        }
    }

    ReportInput input{options.script, options.outDir, options.checkDir, selections, results, snapshotOnly};
    if (options.format == ReportFormat::Json)
        PrintJsonReport(input);
    else
        PrintTextReport(input);
    std::fflush(stdout);

    if (trouble) return ExitTrouble;
    bool checked = !options.checkDir.empty();
    bool failed = !snapshotOnly.empty();
    for (const SelectionResult& result : results) failed = failed || SelectionFailed(result, checked);
    return failed ? ExitFailed : ExitClean;
}
