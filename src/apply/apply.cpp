// SPDX-License-Identifier: MIT
// velk-apply: runs velk's selection with safe output files, a dry run, diffs and validation.
#include "apply/apply.h"

#include <cstdio>
#include <string>
#include <vector>

#include "apply/explain.h"
#include "apply/file_ops.h"
#include "apply/handlers.h"
#include "apply/journal.h"
#include "apply/metadata.h"
#include "apply/options.h"
#include "apply/placement.h"
#include "apply/report.h"
#include "apply/safe_files.h"
#include "apply/temp_files.h"
#include "driver/front_end.h"

int ApplyMain(int argc, char** argv) {
    ApplyOptions options;
    switch (ParseApplyOptions(argc, argv, options)) {
        case OptionsOutcome::Done: return 0;
        case OptionsOutcome::Usage: return options.dryRun ? DryExitTrouble : ApplyExitTrouble;
        case OptionsOutcome::Run: break;
    }
    TempInstallCleanup();
    JournalConfigure(options.stateDir);
    // What a killed run left is undone before this run looks at any file.
    if (!JournalRecover(options.dryRun)) return options.dryRun ? DryExitTrouble : ApplyExitTrouble;
    RunRequest request;
    request.policy = SafeFilesStart(options);
    MetadataStart(options);
    ReportStart(options);
    if (options.explain) {
        request.lineMap = true;
        request.atEnd = ExplainKeepMap;
    }

    // velk's default script is its program path with ".ini" for the extension: run velk as if it
    // were installed beside velk-apply and called the same way, so "velk-apply" reads velk.ini and
    // "./build/velk-apply" reads ./build/velk.ini, as velk and ./build/velk would.
    std::string program = DirectoryPart(argc > 0 && argv[0] ? argv[0] : "") + "velk";
    std::vector<char*> velkArgs{&program[0]};
    for (int i = options.velkArgsStart; i < argc; ++i) velkArgs.push_back(argv[i]);
    velkArgs.push_back(nullptr);
    int status = RunFrontEnd(request, static_cast<int>(velkArgs.size()) - 1, velkArgs.data());
    std::fflush(stdout);
    // The map is kept once the run is over: the validators' complaints are explained now.
    if (options.explain) ExplainComplaints();

    if (status != 0)
        for (const std::string& name : SafeFilesAbandon()) {
            ReportMarkFile(name, FileMark::NotWritten);
            if (!options.dryRun)
                std::fprintf(stderr, "velk-apply: '%s' keeps its old content: the run stopped before it was closed\n",
                             name.c_str());
        }
    bool unmatched = !SafeFilesValidationsMatched();
    bool trouble = SafeFilesTrouble() || unmatched;
    // One run, one transaction: the files changed so far go back when any part failed.
    bool failed = status != 0 || trouble || SafeFilesRefused();
    if (!options.dryRun) {
        if (!failed && !JournalPrepare()) failed = trouble = true;
        if (failed) {
            if (!SafeFilesRollBack()) trouble = true;
        } else if (!JournalFinish()) {
            failed = trouble = true;
        }
    }
    ApplyCounts counts = ReportFiles(options, trouble);
    // Handlers only after a commit; directories --parents made go again with a rolled-back run.
    HandlersRun(options, !failed);
    PlacementFinish(failed);
    PrintSummary(options, counts);
    if (!TempRemoveAllReporting()) trouble = true;

    if (options.dryRun) {
        if (status != 0 || trouble) return DryExitTrouble;
        return counts.changed + counts.created + counts.deleted > 0 ? DryExitChanges : DryExitSame;
    }
    if (SafeFilesRefused()) return ApplyExitRefused;
    if (status != 0) return status;
    if (HandlersFailed()) return ApplyExitHandler;
    return trouble ? ApplyExitTrouble : ApplyExitOk;
}
