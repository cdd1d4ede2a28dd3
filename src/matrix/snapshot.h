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
// the snapshot, and writes a unified diff per difference to `diffFd`, named by the paths as given.
// False with `error` set when diff could not be run or failed.
bool CompareWithSnapshot(const std::string& snapshot, const std::string& outDir, const std::string& name, int diffFd,
                         CheckVerdict& verdict, std::string& error);

// True when `dir` is a snapshot velk-matrix wrote; else false with `error` set.
bool IsSnapshot(const std::string& dir, std::string& error);

// The selections a snapshot holds (by their status records), sorted.
std::vector<std::string> SnapshotSelections(const std::string& dir);

// Makes an empty new snapshot beside `dir` (a temporary directory) and answers its path in
// `staging`. Refuses a `dir` that exists and is neither
// empty nor a snapshot.
bool BeginSnapshot(const std::string& dir, std::string& staging, std::string& error);

// Copies into the new snapshot every selection of the old one whose name is not in `ran` (the
// other shards' selections).
bool CarryOverSnapshot(const std::string& dir, const std::string& staging, const std::set<std::string>& ran,
                       std::string& error);

// Puts the new snapshot in the place of the old one: flushed to disk first, then exchanged in one
// step where the system can, and the old one removed.
bool CommitSnapshot(const std::string& dir, const std::string& staging, std::string& error);

// Removes a new snapshot that is not to be committed.
void AbandonSnapshot(const std::string& staging);
