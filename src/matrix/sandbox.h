// SPDX-License-Identifier: MIT
// The policy of one selection's run: its output files below its own tree, its commands listed
// (or run), its capture files in its scratch directory.
#pragma once

#include <string>
#include <vector>

struct SandboxSettings {
    int rootFd = -1;          // the selection's output tree, open
    std::string scratchDir;   // absolute, no single quote: the capture files of #RDRUN go here
    bool runCommands = false; // run #RUN and #RDRUN; else each is listed and not run
    int eventsFd = -1;        // the run's events, a line each (see the event kinds below)
};

// The kinds of event lines, "KIND<TAB>TEXT": a command not run ("#RUN ..." or "#RDRUN ..."), a
// refused name ("NAME: reason").
constexpr const char* SandboxCommandEvent = "command";
constexpr const char* SandboxRefusedEvent = "refused";
// A configuration the script declared (its tag), reported at the end of the discovery run.
constexpr const char* SandboxConfigEvent = "config";

// Appends an event line to the run's events file.
void SandboxWriteEvent(const char* kind, const std::string& text);

// Splits a declared file name into the components of its place below the tree: a leading '/' is
// dropped (an absolute name lands below the same root), empty and '.' components are skipped and
// '..' takes one back. Answers Climbs when a '..' climbs above the tree, Empty when nothing is left.
enum class PlaceVerdict { Inside, Climbs, Empty };
PlaceVerdict SandboxPlace(const char* name, std::vector<std::string>& parts);

// Opens `parts` below the directory `dirFd`, the last component with the open(2) `flags` (mode
// 0666 when it is made), making missing directories on the way when `makeParents`. A symbolic
// link on the way or at the end is not followed: -1 with errno ELOOP. Else -1 with open's errno.
int SandboxOpenAt(int dirFd, const std::vector<std::string>& parts, int flags, bool makeParents);

// Sets the policy of the velk run in this process; `settings` is copied.
void SandboxInstall(const SandboxSettings& settings);
