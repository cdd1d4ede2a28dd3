// SPDX-License-Identifier: MIT
// The file policy of velk-apply: an output file gets its new content by an atomic replace when
// velk closes it, and only when that content differs; a dry run keeps every new content in a
// private directory instead and runs no command.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "apply/options.h"
#include "platform/platform.h"

#include <sys/stat.h>

// A file that the run wrote or removed.
struct Target {
    std::string name;            // as velk named it first: for messages, labels and --validate globs
    std::string path;            // the file written: the name with its own symbolic links followed
    bool existedBefore = false;  // it was there when the run first wrote or removed it
    bool present = false;        // a dry run: it would be there now
    bool special = false;        // no regular file (a device, a pipe): written in place, never replaced
    bool replaced = false;       // new content was renamed over it at least once
    bool backedUp = false;       // its content from before the run is kept as a backup
    std::string original;        // --diff: a private copy of its content from before the run
    std::string content;         // a dry run: private file with the content it would have; "" = as it is
    std::string key;             // the file's absolute name (FileKey), as the journal notes it
    bool written = false;        // the run opened it for writing
    struct stat before {};       // as lstat saw it when the run first opened or removed it
    bool rolledBack = false;     // the run changed it, then failed and gave it back its old state
    bool expectPresent = false;  // what the run expects at `path` now: a file, and which
    dev_t expectDev = 0;
    ino_t expectIno = 0;
};

// Makes ready for the run to come, with the options given, and answers velk-apply's policy for
// the seam, which the run sets (the run itself is not started).
PlatformPolicy SafeFilesStart(const ApplyOptions& options);

// After a run that stopped: closes the output streams left open and removes their temporary
// files, so those files keep their old content. Answers the names of those files.
std::vector<std::string> SafeFilesAbandon();

// After a run that failed: every file the run changed gets back its old content (or is removed
// again), with a message for each. Answers false when that could not be done in full (the
// messages are out; the journal stays for the next run).
bool SafeFilesRollBack();

// Whether every --validate pattern matched a file the run wrote; else a message for each that did not.
bool SafeFilesValidationsMatched();

// The files that the run wrote or removed, in the order it first did.
const std::deque<Target>& SafeFilesTargets();

// Whether a --validate command refused a file.
bool SafeFilesRefused();

// Whether velk-apply failed at a part of its own that velk does not report (a private copy for
// --diff that could not be made); the message is already out.
bool SafeFilesTrouble();

// A private file (in velk-apply's own temporary directory, removed at exit): answers its open
// descriptor and writes its name, or answers -1 after a message.
int SafeFilesPrivateFile(std::string& name);
