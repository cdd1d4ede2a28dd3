// SPDX-License-Identifier: MIT
// The program's run: banner, lists, options, the script, the end.
#pragma once

#include <cstdint>

// Runs the whole program once under the policy set on the OS seam and answers its exit status; a
// fatal error ends the run, not the process. Every setting and table starts afresh and what the
// run built is freed at its end (driver/run_state.cpp), so a process may run it again. Output files
// that a fatal error left open stay open (the process's exit flushes them, as velk's callers
// expect); a front end that runs again closes them through its own file policy.
int RunProgram(int argc, char** argv);

// Deprecated: a front end calls RunFrontEnd (driver/front_end.h) with an observer, which gets a
// RunView instead of reading the tables. Sets a routine that runs at the end of every run after
// start-up, however it ends, before the tables are destroyed (nullptr: none). It must not end the
// run and prints nothing of velk's.
void SetRunEndHook(void (*hook)());

// Reads the options of the command line into the settings; may end the program.
void ParseOptions();

// Sets ScriptName to the program path with its extension replaced by ".ini".
void DefaultScriptName(const char* programPath);

void PrintUsage();

// The grammar summary of -H.
void PrintHelp();
