// SPDX-License-Identifier: MIT
// --on-change: commands run once after a committed run, for the files that changed.
#pragma once

#include <vector>

#include "apply/options.h"
#include "apply/report_json.h"

// Runs each --on-change command, in the order given, whose glob matches a file the run changed,
// created or deleted (ReportChangedFiles), once, when `committed` says that the run committed
// its files; a dry run lists them instead. Each command's output goes to stderr; a command that
// fails does not stop the others.
void HandlersRun(const ApplyOptions& options, bool committed);

// Whether an --on-change command that ran failed (or could not be started).
bool HandlersFailed();

// What became of each --on-change command, in the order given.
const std::vector<HandlerReport>& HandlerResults();
