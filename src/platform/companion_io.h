// SPDX-License-Identifier: MIT
// Descriptor writes and the system's diff, as the companion programs use them: velk-apply for its
// journal, copies and diffs, velk-matrix for its trees, snapshots and page.
#pragma once

#include <cstddef>

// Writes all `size` bytes to `fd`, again after an interruption or a short write. Answers false
// with errno set (ENOSPC when the system wrote nothing).
bool WriteAll(int fd, const char* data, std::size_t size);

// Runs `diff -u` from `oldPath` to `newPath` (either may be /dev/null) headed by the two labels,
// standard input from /dev/null and its output to `outFd` (-1: this process's standard output),
// in this process's group, and waits for it. Answers diff's exit status (0 the same, 1 different,
// 2 trouble), 128 plus the number of a signal that ended it, or -1 with errno set when diff could
// not be started. Safe to call from several threads at once.
int RunDiff(const char* oldPath, const char* oldLabel, const char* newPath, const char* newLabel, int outFd);
