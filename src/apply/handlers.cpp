// SPDX-License-Identifier: MIT
// --on-change: commands run once after a committed run, for the files that changed.
#include "apply/handlers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fnmatch.h>

#include "apply/process.h"
#include "apply/report.h"

namespace {

// Matches each handler's glob against the changed files and runs its command at most once, however
// many files match. One result is stored per handler whether or not it ran, so the results keep
// the order of the options. HandlersRun fills the shared results and failure flag that the two
// accessors read, so it must come first, and a second call would append to them.
std::vector<HandlerReport> Results;  // one per --on-change option, once HandlersRun has run
bool Failed = false;                 // a command that ran failed

}  // namespace

void HandlersRun(const ApplyOptions& options, bool committed) {
    const std::vector<std::string>& changed = ReportChangedFiles();
    for (const Handler& handler : options.handlers) {
        HandlerReport result;
        result.glob = handler.glob;
        result.command = handler.command;
        // Without flags, fnmatch lets "*" match slashes too, so "*.conf" matches "etc/a.conf".
        for (const std::string& name : changed)
            if (fnmatch(handler.glob.c_str(), name.c_str(), 0) == 0) result.files.push_back(name);
        if (result.files.empty() || !committed) {
            Results.push_back(result);
            continue;
        }
        if (options.dryRun) {
            std::fprintf(stderr, "velk-apply: dry run: not run: --on-change '%s' ('%s' would change)\n",
                         handler.command.c_str(), result.files.front().c_str());
        } else {
            // Output still buffered goes out first, ahead of the command and its messages.
            std::fflush(stdout);
            result.ran = true;
            result.status = RunCaptured(handler.command, result.output);
            // Saved at once, since later calls may change errno; it is used only for a negative
            // status.
            int error = errno;
            if (result.status == 0) {
                std::fprintf(stderr, "velk-apply: --on-change ran '%s' ('%s' changed)\n", handler.command.c_str(),
                             result.files.front().c_str());
            } else {
                Failed = true;
                if (result.status < 0)
                    std::fprintf(stderr, "velk-apply: --on-change cannot run '%s': %s\n", handler.command.c_str(),
                                 std::strerror(error));
                else
                    std::fprintf(stderr, "velk-apply: --on-change '%s' failed with status %d\n",
                                 handler.command.c_str(), result.status);
            }
            std::fputs(result.output.c_str(), stderr);
            // Ends an unfinished last line so that the next message starts on its own.
            if (!result.output.empty() && result.output.back() != '\n') std::fputc('\n', stderr);
        }
        Results.push_back(result);
    }
}

bool HandlersFailed() { return Failed; }

const std::vector<HandlerReport>& HandlerResults() { return Results; }
