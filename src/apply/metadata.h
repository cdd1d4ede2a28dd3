// SPDX-License-Identifier: MIT
// The metadata of a replaced file that its new content keeps: owner, group, mode, access control
// list and extended attributes.
#pragma once

#include <string>

#include <sys/stat.h>

// Gives the new file `fd` the metadata of the old file at `path`, which must still be the file
// `old` (as lstat saw it when the run first opened it). Where the caller may not keep the owner or
// the group, the new file is the caller's, without set-user-ID, set-group-ID or file capabilities,
// and `note` says so. Answers "" when done, else what failed (errno set): the new file must not
// replace the old one then.
std::string CopyMetadata(const std::string& path, const struct stat& old, int fd, std::string& note);
