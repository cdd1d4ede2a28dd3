// SPDX-License-Identifier: MIT
// Temporary files of a run: registered when made, removed at exit and on a fatal signal.
#pragma once

#include <string>

#include <signal.h>

// Removes what is registered at every exit of the program and on SIGINT, SIGTERM, SIGHUP and
// SIGQUIT (after which the signal ends the program as it would have). A signal ignored at start
// stays ignored.
void TempInstallCleanup();

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for the life of the object, so that the fatal-signal handler
// never sees a half-made change of what it undoes.
class TempSignalBlock {
public:
    TempSignalBlock();
    ~TempSignalBlock();
    TempSignalBlock(const TempSignalBlock&) = delete;
    TempSignalBlock& operator=(const TempSignalBlock&) = delete;

private:
    sigset_t saved_;
};

// Sets what the fatal-signal handler does first, with the signal, before it removes the
// registered files; `hook` must use async-signal-safe calls only.
void TempSetSignalHook(void (*hook)(int));

// Registers a temporary file, or with `isDirectory` a directory to remove once its files are gone.
void TempRegister(const std::string& path, bool isDirectory = false);

// Forgets a registered path without removing it: it was renamed into place.
void TempForget(const std::string& path);

// Removes a registered file now and forgets it. Answers false (errno set) when it could not be
// removed; it stays registered then, for the removal at exit.
bool TempRemove(const std::string& path);

// Removes every registered file, then every registered directory, and forgets them all.
void TempRemoveAll();

// As TempRemoveAll, with a message on stderr for each path that could not be removed; answers
// false when there was one.
bool TempRemoveAllReporting();
