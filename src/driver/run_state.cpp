// SPDX-License-Identifier: MIT
// The reset list: one row for every module of the core that keeps state, in one place.
#include "driver/run_state.h"

#include <cstdio>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "files/file_table.h"
#include "platform/platform.h"
#include "script/expansion.h"
#include "script/source_stack.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "symbols/macros.h"
#include "symbols/switches.h"

namespace {

void CreateRunLists() {
    if (!ListCreate(SwitchList)) ReportError("Can't create switch list");
    if (!ListCreate(MacroList)) ReportError("Can't create macro list");
    if (!ListCreate(ConfigList)) ReportError("Can't create config list");
    if (!ListCreate(FileList)) ReportError("Can't create file list");
    if (!ListCreate(SourceList)) ReportError("Can't create source list");
}

void DestroyRunLists() {
    if (TraceMode) std::fputs("Destroying lists\n", stdout);
    if (!ListDestroy(SwitchList)) std::fputs("Error: can't destroy switch list\n", stdout);
    if (!ListDestroy(MacroList)) std::fputs("Error: can't destroy macro list\n", stdout);
    if (!ListDestroy(ConfigList)) std::fputs("Error: can't destroy config list\n", stdout);
    if (!ListDestroy(FileList)) std::fputs("Error: can't destroy file list\n", stdout);
    if (!ListDestroy(SourceList)) std::fputs("Error: can't destroy source list\n", stdout);
    if (TraceMode) std::fputs("Lists destroyed\n", stdout);
}

struct ModuleReset {
    const char* module;  // src/<module>.cpp, whose state the row starts and frees
    void (*start)();     // before the run (nullptr: nothing)
    void (*end)();       // after the run and its front end's look at the tables (nullptr: nothing)
};

// ORDER MODULE RESETS: start runs top to bottom, and so does end; each row says what the module
// keeps from run to run. tests/check_resets.sh fails when a module of the core that keeps state
// in file-scope variables has no row here.
constexpr ModuleReset ModuleResets[] = {
    {"common/globals", ResetSettings, nullptr},  // keeps the list handles, which the next row owns
    // Keeps its generation counter: it never repeats, so a kept value never matches a new list.
    {"lists/list_store", CreateRunLists, DestroyRunLists},
    {"symbols/switches", PrepareSwitchTable, nullptr},  // the index is the list's
    {"symbols/macros", PrepareMacroTable, nullptr},     // the index is the list's
    {"symbols/configs", PrepareConfigTable, nullptr},   // keeps scratch records, written before each read
    {"files/file_table", PrepareFileTable, nullptr},    // the index is the list's
    {"files/routing", nullptr, nullptr},                // keeps its sending plan, by list generation
    {"script/source_stack", PrepareSourceStack, PrepareSourceStack},
    // Keeps the lookups a front end set (SetExpansionHooks; a walk puts them back) and scratch buffers.
    {"script/expansion", PrepareExpansion, PrepareExpansion},
    {"symbols/evaluator", PrepareEvaluator, nullptr},  // keeps word values, by switch table generation
    // Keeps the policy a front end set, and the environment index while the environment is unchanged.
    {"platform/platform", PlatformResetEnvironment, nullptr},
    {"common/diagnostics", nullptr, nullptr},
    {"common/line_map", StartLineMap, EndLineMap},  // keeps what the front end requested (RequestLineMap)  // keeps the location source the source stack registered
    {"driver/driver", nullptr, nullptr},       // keeps the deprecated run-end hook (SetRunEndHook)
};
// ORDER MODULE RESETS

}  // namespace

void StartRunState() {
    for (const ModuleReset& row : ModuleResets)
        if (row.start) row.start();
}

void EndRunState() {
    for (const ModuleReset& row : ModuleResets)
        if (row.end) row.end();
}
