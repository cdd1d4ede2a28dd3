// SPDX-License-Identifier: MIT
// velk's own run of a selection, with its sources read from the editor's buffers first and every
// output kept in memory: it writes no file, removes none, and runs no command.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "driver/front_end.h"

struct MemoryRunRequest {
    std::string script;                                   // as velk's -F names it
    std::string pathPrefix;                               // velk's -P
    std::vector<std::string> names;                       // the selection, as on velk's command line
    bool inheritEnvironment = false;                      // else no environment variable answers %NAME%
    const std::unordered_map<std::string, std::string>* texts = nullptr;  // buffers by name, before the disk
    bool lineMap = false;                                 // record the line map, for atEnd
    RunObserver atEnd = nullptr;                          // the tables at the end of the run
    void* context = nullptr;
};

// An output file the run wrote, as its text would be on the disk.
struct MemoryFile {
    std::string name;  // as the run opened it (the path prefix in front)
    std::string text;
};

struct MemoryRunResult {
    int status = 0;                     // velk's exit status
    std::vector<MemoryFile> files;      // in order of first opening; a deleted file is gone
    std::vector<std::string> commands;  // #RUN and #RDRUN command lines, not run, in order
};

// Runs velk once on the request (its standard output is velk's own: a caller that must keep it
// clean points it elsewhere). One run at a time per process.
MemoryRunResult RunInMemory(const MemoryRunRequest& request);
