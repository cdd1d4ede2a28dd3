// SPDX-License-Identifier: MIT
// What both fuzzing entries share: the input format, the scratch directory and the sandbox policy.
#pragma once

#include <string>
#include <vector>

// Makes the scratch directory (VELK_FUZZ_DIR, or /tmp/velk-fuzz-work) the working directory with
// an empty tmp/ as TMPDIR, limits the size of files written, and sets the sandbox policy: no
// command runs, and only relative names that stay below the scratch directory open or are removed.
// With `inMemory`, the files the runs write (and the script) are kept in memory, not on disk:
// they cost no system calls, which would be most of a short run. Answers false when the
// directory cannot be used.
bool EnterSandbox(bool inMemory);

// Forgets every file of the previous run: closes the output streams a run ended by a fatal error
// left open, empties the working directory but for a fresh, empty tmp/, and the files in memory.
void WipeSandbox();

// Splits an input into the script and the command line of its run: the first line holds up to
// eight blank-separated words, the rest is the script, written to fuzz.ini (in memory or on disk). The answer's strings
// back `argv`, which ends with nullptr.
std::vector<std::string> PrepareRun(const char* data, std::size_t size, std::vector<char*>& argv);

// Closes the output streams that a run ended by a fatal error left open.
void CloseAbandonedStreams();
