// SPDX-License-Identifier: MIT
// The command line of velk-apply: its own options, then velk's command line.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A --validate option: files whose name matches `glob` pass `command` before they replace the old one.
struct Validation {
    std::string glob;
    std::string command;  // with %s where the new file's name goes, %t the target's
};

// A --mode or --owner option: files whose name matches `glob` get what it sets.
struct MetadataRule {
    std::string glob;
    bool setsMode = false;
    mode_t mode = 0;  // the permission bits, 07777 at most
    bool setsUser = false;
    uid_t uid = 0;
    bool setsGroup = false;
    gid_t gid = 0;
};

// An --on-change option: `command` runs once after a committed run in which a file whose name
// matches `glob` changed, was created or was deleted.
struct Handler {
    std::string glob;
    std::string command;
};

enum class ApplyFormat { Text, Json };

struct ApplyOptions {
    bool dryRun = false;       // -n: write nothing, run nothing, show what would change
    bool showDiff = false;     // --diff: show what changed while applying
    bool explain = false;      // --explain: each added line of a diff names its script line
    bool backup = false;       // --backup: keep replaced and deleted content as NAME.~N~
    bool parents = false;      // --parents: make the missing directories of an output file
    bool runCaptures = false;  // --run-captures: a dry run still runs #RDRUN
    ApplyFormat format = ApplyFormat::Text;
    std::string root;          // --root: the tree every output goes below, absolute; "" for none
    std::vector<Validation> validations;
    std::vector<MetadataRule> metadata;  // --mode and --owner, in command-line order
    std::vector<Handler> handlers;
    std::string stateDir;      // --state-dir: where the journal goes ("" = the default)
    int velkArgsStart = 0;     // index in argv of the first word of velk's command line
};

// What the command line asks for.
enum class OptionsOutcome { Run, Done, Usage };

// Reads velk-apply's options from argv into `options`; velk's command line is what follows the
// first word that is no option of velk-apply, or "--", and must not be empty. Prints --help or
// --version on stdout (Done) and a usage error on stderr (Usage).
OptionsOutcome ParseApplyOptions(int argc, char** argv, ApplyOptions& options);

// Exit statuses, shared by the man page: an applying run.
constexpr int ApplyExitOk = 0;       // every file written as the run asked
constexpr int ApplyExitStopped = 1;  // the run stopped with velk's error (a write failure too)
constexpr int ApplyExitTrouble = 2;  // bad usage, or velk-apply could not do its own part
constexpr int ApplyExitRefused = 3;  // a --validate command refused a file
constexpr int ApplyExitHandler = 4;  // every file committed, but an --on-change command failed
// A dry run, as diff answers.
constexpr int DryExitSame = 0;     // no file would change
constexpr int DryExitChanges = 1;  // some file would change, be created or be deleted
constexpr int DryExitTrouble = 2;  // the run stopped, or bad usage
