// SPDX-License-Identifier: MIT
// velk-lint's entry: reads a script and every source it can reach as velk reads them (the script
// model's build), follows both arms of every #IF, and collects findings. It writes no file and
// runs no command.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lint/finding.h"
#include "lint/suppress.h"
#include "model/script_model.h"

struct LintOptions {
    std::string script;              // the main script, as velk's -f would name it
    std::vector<std::string> names;  // the selection a run would be given
    bool inheritEnvironment = false; // environment variables answer %NAME% (else none does)
    std::string pathPrefix;          // velk's -P: put in front of every declared file name
    std::unordered_map<std::string, std::string> texts;  // sources held in memory by name, before the disk
    bool fromDisk = true;                                 // names not in `texts` are read from the disk
    std::uint32_t maxLines = UINT32_MAX;                  // lines read at most (velk reads them all)
};

struct LintResult {
    bool scriptRead = false;                // false: the script could not be opened
    std::vector<Finding> findings;          // in source order, before any suppression
    std::vector<Suppression> suppressions;  // the disable comments met on the way
    ScriptModel model;                      // the model the checks followed (a server reuses it)
};

// Lints one script, through one build of its script model; may be called any number of times in
// one process, one at a time (the core's state is the process's).
void LintScript(const LintOptions& options, LintResult& result);

// The names of the environment that a script most often shadows by accident.
bool IsUsualEnvironmentName(const char* name);

// Whether the walk has a check for a special word (every word of SpecialWordTable needs one).
bool LintChecksSpecialWord(const char* word);
