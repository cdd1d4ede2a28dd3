// SPDX-License-Identifier: MIT
// The policy of one selection's run: its output files below its own tree, its commands listed
// (or run), its capture files in its scratch directory.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/tree_place.h"

// What a velk run tells velk-matrix beside its files, in memory shared with it, so that a full
// disk cannot lose it.
struct SandboxReport {
    std::uint32_t events;  // event lines written whole
    char failure[1024];    // the first failure to read or write, "cannot write PATH: reason"
};
static_assert(std::is_trivially_copyable_v<SandboxReport>);

struct SandboxSettings {
    int rootFd = -1;          // the selection's output tree, open
    std::string treeDir;      // its name, for messages
    std::string scratchDir;   // absolute, no single quote: the capture files of #RDRUN go here
    bool runCommands = false; // run #RUN and #RDRUN; else each is listed and not run
    bool runCaptures = false; // without runCommands: run #RDRUN all the same, #RUN is listed
    int eventsFd = -1;        // the run's events, a line each (see the event kinds below)
    std::string eventsPath;   // its name, for messages
    std::string logPath;      // the name of the console log (standard output and error), for messages
    SandboxReport* report = nullptr;          // shared with velk-matrix; nullptr: failures are not told
    std::string memoryName;                   // a script that is not a regular file, read once by velk-matrix,
    const std::string* memoryText = nullptr;  // and its text, served from memory under that name
};

// The kinds of event lines, "KIND<TAB>TEXT": a command not run ("#RUN ..." or "#RDRUN ..."), a
// refused name ("NAME: reason").
constexpr const char* SandboxCommandEvent = "command";
constexpr const char* SandboxRefusedEvent = "refused";
// A configuration the script declared (its tag), reported at the end of the discovery run.
constexpr const char* SandboxConfigEvent = "config";

// Appends an event line to the run's events file; a failure is kept in the report.
void SandboxWriteEvent(const char* kind, const std::string& text);

// Keeps the first failure to read or write PATH (as "cannot WHAT PATH: reason" with `error`, an
// errno value) in the report. Later failures are not kept.
void SandboxFail(const char* what, const std::string& path, int error);

// Sets the policy of the velk run in this process; `settings` is copied. Every file the run reads
// or writes, its console included, goes through streams that keep a failure in the report. An
// output place that is not a regular file, or a file with another hard link, is refused as a
// symbolic link is.
void SandboxInstall(const SandboxSettings& settings);

// At the end of the run: closes the output files still open (a fatal error leaves them) and
// flushes the console. True when no read or write of the run failed.
bool SandboxFinish();
