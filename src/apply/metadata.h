// SPDX-License-Identifier: MIT
// The metadata of an output file: what a replaced file keeps (owner, group, mode, access control
// list, extended attributes), and what --mode and --owner give it on top.
#pragma once

#include <string>

#include <sys/stat.h>

#include "apply/options.h"

// Gives the new file `fd` the metadata of the old file at `path`, which must still be the file
// `old` (as lstat saw it when the run first opened it). Where the caller may not keep the owner or
// the group, the new file is the caller's, without set-user-ID, set-group-ID or file capabilities,
// and `note` says so. Answers "" when done, else what failed (errno set): the new file must not
// replace the old one then.
std::string CopyMetadata(const std::string& path, const struct stat& old, int fd, std::string& note);

// The rules of the run, from the options (copied).
void MetadataStart(const ApplyOptions& options);

// Whether the existing file that `old` describes already has every mode, owner and group the rules
// give `name` (true when no rule matches). Keeps the first `old` seen for `name`, for the report.
bool MetadataMatches(const std::string& name, const struct stat& old);

// Gives the open new file `fd` what the rules give `name`: owner and group first (which drops
// set-id bits), then the mode. Answers false (errno set) when that was refused.
bool MetadataApply(const std::string& name, int fd);

// What the rules change on one file, as text ("0644", "root:adm"); empty fields are unchanged.
struct MetadataChange {
    std::string modeBefore, modeAfter;    // modeBefore is "" for a new file
    std::string ownerBefore, ownerAfter;  // ownerBefore is "" for a new file
};

// What the rules change on the file velk named `name`, now at `path`: with `dryRun` what they
// would change on it as it is (or on a new file), else what they changed at its commit. Answers
// false when no rule of --mode or --owner changes it.
bool MetadataChangeOf(const std::string& name, const std::string& path, bool dryRun, MetadataChange& change);

// "mode 0644 -> 0640, owner root:root -> www-data:adm", as a dry run shows it beside the diff.
std::string MetadataText(const MetadataChange& change);
