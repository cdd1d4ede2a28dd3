// SPDX-License-Identifier: MIT
// Temporary files of a run: registered when made, removed at exit and on a fatal signal.
#pragma once

#include <string>

// Removes what is registered at every exit of the program and on SIGINT, SIGTERM and SIGHUP (after
// which the signal ends the program as it would have). A signal ignored at start stays ignored.
void TempInstallCleanup();

// Registers a temporary file, or with `isDirectory` a directory to remove once its files are gone.
void TempRegister(const std::string& path, bool isDirectory = false);

// Forgets a registered path without removing it: it was renamed into place.
void TempForget(const std::string& path);

// Removes a registered file now and forgets it.
void TempRemove(const std::string& path);

// Removes every registered file, then every registered directory, and forgets them all.
void TempRemoveAll();
