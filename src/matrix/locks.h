// SPDX-License-Identifier: MIT
// Locks that keep two runs of velk-matrix from working on one output tree or one snapshot at once.
#pragma once

#include <string>

// Takes a lock (flock) on `path`, a lock file that is made when missing or, with `directory`, a
// directory, shared or exclusive, and keeps it until the process ends. When another run holds
// it, says so once on stderr, naming `what`, and waits. False with `error` set when it cannot be
// taken, or when a stop signal ended the wait (errno EINTR).
bool TakeLock(const std::string& path, bool directory, bool exclusive, const std::string& what, std::string& error);
