// SPDX-License-Identifier: MIT
// Snapshots: a stored tree of every selection's files and status record, compared with a run
// through the system's diff, and replaced as a whole.
//
// Layout: SNAPSHOT/NAME/ holds selection NAME's files at their places, as OUT/NAME/ does;
// SNAPSHOT/.velk-matrix/NAME.status holds its status record and SNAPSHOT/.velk-matrix/NAME.modes
// its files' modes (a snapshot written before modes were recorded has none). Selection names
// never start with a dot, so the two cannot meet.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "matrix/runner.h"
#include "matrix/tree.h"

// Compares selection `name` of the output tree `outDir` (its files, its status record and, when
// the snapshot has one, its mode record) with the snapshot, and writes a unified diff per
// difference to `diffFd` (named `diffPath`), named by the paths as given, with a chunk per
// difference in `chunks`. False with `error` set when a tree could not be read, diff could not be
// run or failed, or the diffs could not be written.
bool CompareWithSnapshot(const std::string& snapshot, const std::string& outDir, const std::string& name, int diffFd,
                         const std::string& diffPath, CheckVerdict& verdict, std::vector<DiffChunk>& chunks,
                         std::string& error);

// A file's permission bits as the mode record and the JSON report write them: four octal digits.
std::string ModeText(std::uint32_t mode);

// The mode record of a walked tree: a line "MODE PATH" (four octal digits) per regular file, in
// the walk's order.
std::string ModeRecord(const std::vector<TreeEntry>& entries);

// Reads a mode record back; false when a line is not "MODE PATH".
bool ReadModeRecord(const std::string& text, std::vector<FileMode>& files);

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

// Copies into the new snapshot every selection of the old one (files, status and mode records)
// whose name is not in `decided` (the names this run replaces or drops).
bool CarryOverSnapshot(const std::string& dir, const std::string& staging, const std::set<std::string>& decided,
                       std::string& error);

// Puts the new snapshot in the place of the old one: flushed to disk first, then exchanged in one
// step where the system can, and the old one removed. False with `error` set, and the old
// snapshot in its place, when it could not be flushed or put in place. When the old one could not
// be removed afterwards, `warning` says so (the commit stands).
bool CommitSnapshot(const std::string& dir, const std::string& staging, std::string& warning, std::string& error);

// Removes a new snapshot that is not to be committed.
void AbandonSnapshot(const std::string& staging);
