// SPDX-License-Identifier: MIT
// Where velk-apply's outputs go: --root places them below a tree, --parents makes their
// directories, a dry run with --run-captures still runs #RDRUN, and an output that cannot be
// opened is named with the system's reason.
#pragma once

#include <string>

#include "apply/options.h"
#include "platform/platform.h"

// Answers the policy to set: `inner` (velk-apply's file policy) behind the options' placement.
// Without --root every name is used as velk gives it; with it, outputs and deletions go below
// the root (a name that climbs out, or passes through a symbolic link below it, is refused),
// and a read goes below it only for a file the run wrote or deleted there.
PlatformPolicy PlacementWrap(const ApplyOptions& options, const PlatformPolicy& inner);

// The name velk gave to a path this policy placed below --root; `path` itself otherwise.
std::string PlacementName(const std::string& path);

// The key of the file at `path` as FileKey gives it; in a dry run with --parents, a directory
// that is still to be made counts as made, so the preview can go on.
std::string PlacementKey(const std::string& path);

// After a run: when it failed, removes again the directories --parents made that are empty.
void PlacementFinish(bool failed);

// Removes the directories --parents made that are empty, newest first; async-signal-safe, for
// the fatal-signal handler after the rollback.
void PlacementRemoveMadeInSignal();
