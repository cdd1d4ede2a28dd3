// SPDX-License-Identifier: MIT
// The run sequence, the options and the usage text.
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "files/file_table.h"
#include "platform/platform.h"
#include "script/pipeline.h"
#include "script/expansion.h"
#include "script/source_stack.h"
#include "symbols/evaluator.h"
#include "symbols/configs.h"
#include "symbols/macros.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

void (*RunEndHook)() = nullptr;  // a front end's look at the tables before they go

// Destroys the five lists; runs at every end of a run after start-up.
void ExitHook() {
    if (TraceMode) std::fputs("Destroying lists\n", stdout);
    if (!ListDestroy(SwitchList)) std::fputs("Error: can't destroy switch list\n", stdout);
    if (!ListDestroy(MacroList)) std::fputs("Error: can't destroy macro list\n", stdout);
    if (!ListDestroy(ConfigList)) std::fputs("Error: can't destroy config list\n", stdout);
    if (!ListDestroy(FileList)) std::fputs("Error: can't destroy file list\n", stdout);
    if (!ListDestroy(SourceList)) std::fputs("Error: can't destroy source list\n", stdout);
    if (TraceMode) std::fputs("Lists destroyed\n", stdout);
}

// Copies an option's value; a value that does not fit is refused rather than cut.
void SetOptionText(char* target, const char* argument) {
    if (std::strlen(argument + 2) > static_cast<std::size_t>(MaxPathLength)) ReportError("Param too long '%s'", argument);
    std::snprintf(target, PathSize, "%s", argument + 2);
}

// The run from the banner on; a fatal error leaves it by RunEnd. Sets `hookDue` once the exit
// hook has to run at the end.
int Run(int argc, char** argv, bool& hookDue) {
    std::printf("\n%s\n", VersionText);
    ResetSettings();
    ArgCount = argc;
    ArgVector = argv;
    if (!ListCreate(SwitchList)) ReportError("Can't create switch list");
    if (!ListCreate(MacroList)) ReportError("Can't create macro list");
    if (!ListCreate(ConfigList)) ReportError("Can't create config list");
    if (!ListCreate(FileList)) ReportError("Can't create file list");
    if (!ListCreate(SourceList)) ReportError("Can't create source list");
    PrepareSwitchTable();
    PrepareMacroTable();
    PrepareConfigTable();
    PrepareFileTable();
    PrepareSourceStack();
    PrepareExpansion();
    PrepareEvaluator();
    PlatformResetEnvironment();
    hookDue = true;
    ParseOptions();
    if (TraceMode) PrintRuntimeStats();
    if (OpenSource(ScriptName)) {
        ProcessScript();
        CloseAllFiles();
        if (ConditionStack.top >= 0) ReportError("Missing %s at end of source", "#ENDIF");
        if (TraceMode) PrintRuntimeStats();
        std::fflush(stdout);
        return 0;
    }
    if (ArgCount > 1) ReportError("Cannot find script file '%s'", ScriptName);
    PrintUsage();
    std::fflush(stdout);
    return 1;
}

}  // namespace

void SetRunEndHook(void (*hook)()) { RunEndHook = hook; }

int RunProgram(int argc, char** argv) {
    int stackMark = 0;
    PlatformMarkStackBase(&stackMark);
    bool hookDue = false;
    int status;
    try {
        status = Run(argc, argv, hookDue);
    } catch (const RunEnd& end) {
        status = end.status;
    }
    if (hookDue) {
        if (RunEndHook) RunEndHook();
        ExitHook();
    }
    return status;
}

void ParseOptions() {
    ScriptName[0] = 0;
    PathPrefix[0] = 0;
    for (int i = 1; i < ArgCount; ++i) {
        const char* argument = ArgVector[i];
        if (!IsOptionArgument(argument)) continue;
        char letter = argument[1];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        switch (letter) {
            case 'D': TraceMode = EchoSource = VerboseMode = 1; break;
            case 'F': SetOptionText(ScriptName, argument); break;
            case 'H':
                PrintHelp();
                std::fflush(stdout);
                throw RunEnd{1};
            case 'P': SetOptionText(PathPrefix, argument); break;
            case 'T': EchoSource = 1; break;
            case 'V': VerboseMode = static_cast<std::int16_t>(1 - VerboseMode); break;
            default: ReportError("Bad param '%s'", argument);
        }
    }
    if (!StrHasText(ScriptName)) DefaultScriptName(ArgVector[0] ? ArgVector[0] : "");
}

void DefaultScriptName(const char* programPath) {
    std::string name = programPath;
    // Both separators count, so that a Unix path is cut at its extension only.
    std::size_t separator = name.find_last_of("\\/");
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) name.resize(dot);
    name += ".ini";
    if (name.size() > static_cast<std::size_t>(MaxPathLength)) ReportError("Script name too long '%s'", name.c_str());
    std::snprintf(ScriptName, sizeof ScriptName, "%s", name.c_str());
}

void PrintUsage() {
    std::fputs("\n"
               "Usage: VELK [<opt>|[!]<switch>|[!]<config>]...[<opt>|[!]<switch>|[!]<config>]\n"
               "\n"
               "Example: VELK -fhex.ini -pc:\\ java !scsi2940 !winrun -t\n"
               "\n"
               "This program is a configuration file generation utility.\n"
               "Use 'VELK -H' for options and grammar.\n",
               stdout);
}
