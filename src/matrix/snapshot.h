// SPDX-License-Identifier: MIT
// Snapshots: a stored tree of every selection's files and status record, compared with a run
// through the system's diff, and replaced as a whole.
//
// Layout: SNAPSHOT/NAME/ holds selection NAME's files at their places, as OUT/NAME/ does;
// SNAPSHOT/.velk-matrix/NAME.status holds its status record. Selection names never start with a
// dot, so the two cannot meet.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "matrix/runner.h"

// Compares selection `name` of the output tree `outDir` (its files and its status record) with
// the snapshot, and writes a unified diff per difference to `diffFd` (named `diffPath`), named by
// the paths as given. False with `error` set when a tree could not be read, diff could not be
// run or failed, or the diffs could not be written.
bool CompareWithSnapshot(const std::string& snapshot, const std::string& outDir, const std::string& name, int diffFd,
                         const std::string& diffPath, CheckVerdict& verdict, std::string& error);

// Runs `diff -u` on two files (either may be /dev/null) under the given labels, its output to
// `outFd`. Answers diff's status (0 same, 1 different), or 2 with `error` set. Safe to call from
// several threads at once.
int RunDiff(const std::string& oldPath, const std::string& newPath, const std::string& oldLabel,
            const std::string& newLabel, int outFd, std::string& error);

// True when `dir` is a snapshot velk-matrix wrote; else false with `error` set.
bool IsSnapshot(const std::string& dir, std::string& error);

// The selections a snapshot holds (by their status records), sorted, in `names`. False with
// `error` set when it could not be read.
bool SnapshotSelections(const std::string& dir, std::vector<std::string>& names, std::string& error);

// Makes an empty new snapshot beside `dir` (a temporary directory) and answers its path in
// `staging`, after removing the temporary trees that killed runs left beside `dir` (the caller
// holds the snapshot's lock). Refuses a `dir` that exists and is neither empty nor a snapshot.
bool BeginSnapshot(const std::string& dir, std::string& staging, std::string& error);

// Copies into the new snapshot every selection of the old one whose name is not in `ran` (the
// other shards' selections).
bool CarryOverSnapshot(const std::string& dir, const std::string& staging, const std::set<std::string>& ran,
                       std::string& error);

// Puts the new snapshot in the place of the old one: flushed to disk first, then exchanged in one
// step where the system can, and the old one removed. False with `error` set, and the old
// snapshot in its place, when it could not be flushed or put in place. When the old one could not
// be removed afterwards, `warning` says so (the commit stands).
bool CommitSnapshot(const std::string& dir, const std::string& staging, std::string& warning, std::string& error);

// Removes a new snapshot that is not to be committed.
void AbandonSnapshot(const std::string& staging);
