// SPDX-License-Identifier: MIT
// velk-matrix: the sequence of a run, from the command line to the report.
#include "matrix/matrix.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include "matrix/coverage.h"
#include "matrix/html_report.h"
#include "matrix/locks.h"
#include "matrix/options.h"
#include "matrix/processes.h"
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

// velk opens the script, or the script with ".ini" added: answers the name it will open in
// `name`, false when neither is readable.
bool ScriptReadable(const std::string& script, std::string& name, struct stat& info) {
    for (const std::string& candidate : {script, script + ".ini"}) {
        if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && access(candidate.c_str(), R_OK) == 0) {
            name = candidate;
            return true;
        }
    }
    return false;
}

// Reads a script that is not a regular file (a pipe, say) once: every run then reads the same
// text, and none waits for a writer that has gone. False with `error` set, or on a stop signal.
bool ReadScriptOnce(const std::string& name, std::string& text, std::string& error) {
    int fd;
    while ((fd = open(name.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR && !StopSignalCaught()) {
    }
    bool ok = fd >= 0;
    char block[1 << 16];
    while (ok) {
        ssize_t got = read(fd, block, sizeof block);
        if (got == 0) break;
        if (got < 0 && errno == EINTR && !StopSignalCaught()) continue;
        if (got < 0)
            ok = false;
        else
            text.append(block, static_cast<std::size_t>(got));
    }
    if (!ok) error = "cannot read script " + PathError(name);
    if (fd >= 0) close(fd);
    return ok;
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
        std::vector<std::string> names;
        if (stat(marker.c_str(), &info) != 0) {
            if (!ListDirectory(outDir, names, error)) return false;
            // Another run that is making the tree at this moment has made its marker only.
            if (!names.empty() && !(names.size() == 1 && names[0] == MatrixDirName)) {
                error = "will not write into " + outDir + ": it is not empty and velk-matrix did not make it";
                return false;
            }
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

// The snapshots this run reads and writes, each locked through the directory that holds it (the
// snapshot itself is replaced by a rename, and a lock file beside it would stay in the user's
// tree): --check shared, --update exclusive, in the order of their paths so that two runs never
// wait for each other.
bool LockSnapshots(const MatrixOptions& options, std::string& error) {
    std::set<std::pair<std::string, bool>> dirs;  // resolved directory, exclusive
    for (const std::string* snapshot : {&options.checkDir, &options.updateDir}) {
        if (snapshot->empty()) continue;
        std::string base = *snapshot;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::size_t slash = base.rfind('/');
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
        if (snapshot == &options.updateDir && !MakeDirectories(parent, error)) return false;
        char resolved[PATH_MAX];
        if (!realpath(parent.c_str(), resolved)) {
            error = PathError(parent);
            return false;
        }
        dirs.insert({resolved, snapshot == &options.updateDir});
    }
    std::string previous;
    for (const auto& [dir, exclusive] : dirs) {
        // The same directory for both: the exclusive lock, once.
        if (dir == previous) continue;
        previous = dir;
        bool anyExclusive = dirs.count({dir, true}) != 0;
        if (!TakeLock(dir, true, anyExclusive || exclusive, "the snapshots in " + dir, error)) return false;
    }
    return true;
}

// A stop signal came: the runs are gone, the new snapshot goes, and velk-matrix ends by the
// signal.
[[noreturn]] void Stop(const std::string& staging) {
    AbandonSnapshot(staging);
    std::fprintf(stderr, "velk-matrix: stopped by signal %d\n", StopSignalCaught());
    EndByStopSignal();
}

}  // namespace

int MatrixMain(int argc, char** argv) {
    InstallStopHandlers();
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
    std::string shardSource = "--shard";
    // Read before anything runs: a job that cannot tell its shard runs nothing rather than all.
    if (options.shardAuto &&
        !ShardFromEnvironment([](const char* name) -> const char* { return std::getenv(name); }, options.shardK,
                              options.shardN, shardSource, error))
        return Trouble("--shard=auto: " + error);
    if (options.format == ReportFormat::Json && !JsonReportAvailable())
        return Trouble("--format=json is not available: velk-matrix was built without jsoncpp");
    if (!options.htmlFile.empty() && !HtmlReportAvailable())
        return Trouble("--html is not available: velk-matrix was built without jsoncpp");
    RunSettings settings;
    struct stat scriptInfo;
    std::string scriptName;
    if (!ScriptReadable(options.script, scriptName, scriptInfo))
        return Trouble("cannot read script " + PathError(options.script));

    std::vector<Selection> selections;
    if (!options.selectionsFile.empty()) {
        std::string text;
        if (!ReadWholeFile(options.selectionsFile, text))
            return Trouble("cannot read selections " + PathError(options.selectionsFile));
        if (!ParseSelections(text, options.selectionsFile, selections, error)) return Trouble(error);
        if (selections.empty()) return Trouble(options.selectionsFile + " names no selection");
    }
    if (!S_ISREG(scriptInfo.st_mode)) {
        bool read = ReadScriptOnce(scriptName, settings.memoryText, error);
        if (StopSignalCaught()) Stop("");
        if (!read) return Trouble(error);
        settings.memoryName = scriptName;
    }

    settings.script = options.script;
    settings.outDir = options.outDir;
    settings.runCommands = options.runCommands;
    settings.runCaptures = options.runCaptures;
    settings.inheritEnvironment = options.inheritEnvironment;
    // A map costs a record per line written: only what reads it asks for it.
    settings.lineMap = options.format == ReportFormat::Json || options.coverage || !options.explainFile.empty() ||
                       !options.checkDir.empty() || !options.htmlFile.empty();
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    settings.jobs = options.jobs ? options.jobs : static_cast<unsigned>(cores > 0 ? cores : 1);
    if (!options.checkDir.empty() && !IsSnapshot(options.checkDir, error)) return Trouble(error);
    settings.checkDir = options.checkDir;
    if (!PrepareOutput(options.outDir, settings.outAbs, error)) return Trouble(error);
    // A second run on the same tree or snapshot waits for this one rather than mixing its files in.
    if (!TakeLock(settings.outAbs + "/" + MatrixDirName + "/lock", false, true, "the output tree " + options.outDir,
                  error) ||
        !LockSnapshots(options, error)) {
        if (StopSignalCaught()) Stop("");
        return Trouble(error);
    }
    if (StopSignalCaught()) Stop("");

    if (options.selectionsFile.empty()) {
        std::vector<std::string> tags, skipped;
        std::string failure;
        bool learned = DiscoverConfigs(settings, tags, failure, error);
        if (StopSignalCaught()) Stop("");
        if (!learned) return Trouble("cannot learn the configurations of " + options.script + ": " + error);
        if (!failure.empty())
            std::fprintf(stderr,
                         "velk-matrix: warning: %s fails without a selection (%s); using the configurations "
                         "declared before that\n",
                         options.script.c_str(), failure.c_str());
        selections = SelectionsFromConfigs(tags, skipped);
        for (const std::string& line : skipped) std::fprintf(stderr, "velk-matrix: warning: %s\n", line.c_str());
    }
    std::set<std::string> named;  // every selection, of every shard
    for (const Selection& selection : selections) named.insert(selection.name);
    // An entry of the snapshot that no selection names is this run's to report or drop when its
    // name falls to this shard: the shards together see each once.
    auto obsoleteHere = [&](const std::string& name) {
        return !named.count(name) && (!options.sharded || ShardOf(name, options.shardN) == options.shardK);
    };
    std::vector<std::string> updateStored;
    std::set<std::string> acceptedSet(options.accepted.begin(), options.accepted.end());
    bool updateExists = false;  // --update replaces a snapshot (rather than making the first)
    if (!options.updateDir.empty()) {
        struct stat info;
        std::string notSnapshot;
        updateExists = stat(options.updateDir.c_str(), &info) == 0 && IsSnapshot(options.updateDir, notSnapshot);
        if (updateExists && !SnapshotSelections(options.updateDir, updateStored, error)) return Trouble(error);
    }
    std::set<std::string> inUpdate(updateStored.begin(), updateStored.end());  // the entries --update replaces
    for (const std::string& name : acceptedSet)
        if (!named.count(name) && !inUpdate.count(name))
            return Trouble("--accept: no selection and no entry of " + options.updateDir + " is named " + name);
    if (options.sharded) {
        std::vector<Selection> share;
        for (std::size_t position : ShardPositions(selections, options.shardK, options.shardN))
            share.push_back(selections[position]);
        selections.swap(share);
    }

    std::string staging;
    if (!options.updateDir.empty()) {
        bool begun = BeginSnapshot(options.updateDir, staging, error);
        if (StopSignalCaught()) Stop(staging);
        if (!begun) return Trouble(error);
    }
    settings.stagingDir = staging;
    if (!acceptedSet.empty()) settings.accepted = &acceptedSet;

    std::vector<SelectionResult> results = RunSelections(selections, settings);
    if (StopSignalCaught()) Stop(staging);
    bool trouble = false;
    // Every selection has its row, finished or not: none may vanish from the report.
    trouble = results.size() != selections.size();
    for (const SelectionResult& result : results) trouble = trouble || !result.finished;

    std::set<std::string> ran;
    for (const Selection& selection : selections) ran.insert(selection.name);
    std::vector<std::string> snapshotOnly;
    if (!options.checkDir.empty()) {
        std::vector<std::string> stored;
        if (!SnapshotSelections(options.checkDir, stored, error)) {
            Trouble(error);
            trouble = true;
        }
        for (const std::string& name : stored)
            if (obsoleteHere(name)) snapshotOnly.push_back(name);
    }
    // What this run puts in the new snapshot, or drops from it; the rest of the old one stays. All
    // of it without --shard and --accept; a shard's own; or the accepted names among those.
    std::set<std::string> decided;
    for (const std::string& name : updateStored)
        if (obsoleteHere(name) && (acceptedSet.empty() || acceptedSet.count(name))) decided.insert(name);
    for (const std::string& name : ran)
        if (acceptedSet.empty() || acceptedSet.count(name)) decided.insert(name);
    std::vector<std::string> acceptedNames(decided.begin(), decided.end());
    // Nothing enters or leaves a snapshot unsaid.
    std::vector<std::string> added, dropped;
    for (const Selection& selection : selections)
        if (decided.count(selection.name) && !inUpdate.count(selection.name)) added.push_back(selection.name);
    for (const std::string& name : updateStored)
        if (decided.count(name) && !ran.count(name)) dropped.push_back(name);
    if (!staging.empty() && !trouble && (options.sharded || !acceptedSet.empty()) &&
        !CarryOverSnapshot(options.updateDir, staging, decided, error)) {
        Trouble(error);
        trouble = true;
    }
    if (StopSignalCaught()) Stop(staging);

    std::vector<CoverageLine> coverage;
    if (options.coverage && !BuildCoverage(settings, results, coverage, error)) {
        Trouble(error);
        trouble = true;
    }
    ReportInput input{options.script, options.outDir, options.checkDir, selections, results, snapshotOnly,
                      nullptr, options.explainFile, options.explainLine, nullptr, nullptr, nullptr, options.updateDir,
                      0, 0, shardSource};
    if (options.coverage) input.coverage = &coverage;
    if (!acceptedSet.empty()) input.accepted = &acceptedNames;
    if (updateExists && !trouble) {
        input.added = &added;
        input.dropped = &dropped;
    }
    if (options.sharded) {
        input.shardK = options.shardK;
        input.shardN = options.shardN;
    }
    if (options.format == ReportFormat::Json)
        PrintJsonReport(input);
    else
        PrintTextReport(input);
    if (!options.htmlFile.empty() && !WriteHtmlReport(input, settings, options.redact, options.htmlFile, error)) {
        // A stop signal says so itself, below.
        if (!StopSignalCaught()) Trouble(error);
        trouble = true;
    }
    // The report is written before the snapshot is put in place: a run whose report is lost
    // leaves the old snapshot.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Trouble(std::string("cannot write the report: ") + std::strerror(errno));
        trouble = true;
    }
    if (StopSignalCaught()) Stop(staging);

    if (!staging.empty()) {
        std::string warning;
        if (trouble || !CommitSnapshot(options.updateDir, staging, warning, error)) {
            AbandonSnapshot(staging);
            if (!trouble) Trouble(error);
            trouble = true;
        }
        if (!warning.empty()) std::fprintf(stderr, "velk-matrix: warning: %s\n", warning.c_str());
    }
    if (StopSignalCaught()) EndByStopSignal();

    if (trouble) return ExitTrouble;
    bool checked = !options.checkDir.empty();
    bool failed = !snapshotOnly.empty();
    for (const SelectionResult& result : results) failed = failed || SelectionFailed(result, checked);
    return failed ? ExitFailed : ExitClean;
}
