// SPDX-License-Identifier: MIT
// The run sequence, the options and the usage text.
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "driver/front_end.h"
#include "driver/run_state.h"
#include "files/file_table.h"
#include "platform/platform.h"
#include "script/expansion.h"
#include "script/pipeline.h"
#include "script/source_stack.h"
#include "symbols/configs.h"
#include "text/text.h"

namespace {

void (*RunEndHook)() = nullptr;  // the deprecated run-end hook (SetRunEndHook)

// Copies an option's value; a value that does not fit is refused rather than cut.
void SetOptionText(char* target, const char* argument) {
    if (std::strlen(argument + 2) > static_cast<std::size_t>(MaxPathLength)) ReportError("Param too long '%s'", argument);
    std::snprintf(target, PathSize, "%s", argument + 2);
}

// The run from the banner on; a fatal error leaves it by RunEnd. Sets `hookDue` once the exit
// hook has to run at the end.
int Run(int argc, char** argv, bool& hookDue) {
    std::printf("\n%s\n", VersionText);
    StartRunState();
    ArgCount = argc;
    ArgVector = argv;
    hookDue = true;
    ParseOptions();
    if (TraceMode) PrintRuntimeStats();
    if (OpenSource(ScriptName)) {
        ProcessScript();
        CloseAllFiles();
        if (ConditionStack.top >= 0) ReportError(MsgMissingAtEndOfSource, "#ENDIF");
        if (TraceMode) PrintRuntimeStats();
        std::fflush(stdout);
        return 0;
    }
    if (ArgCount > 1) ReportError("Cannot find script file '%s'", ScriptName);
    PrintUsage();
    std::fflush(stdout);
    return 1;
}

// The run with the policy already set; the observer (and the deprecated hook) look at the tables
// before they go.
int ObservedRun(int argc, char** argv, RunObserver atEnd, void* context) {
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
        if (atEnd) atEnd(RunView(status), context);
        if (RunEndHook) RunEndHook();
        EndRunState();
    }
    return status;
}

}  // namespace

void SetRunEndHook(void (*hook)()) { RunEndHook = hook; }

int RunProgram(int argc, char** argv) { return ObservedRun(argc, argv, nullptr, nullptr); }

int RunFrontEnd(const RunRequest& request, int argc, char** argv) {
    PlatformSetPolicy(request.policy);
    // Only this run records the map: velk's own runs and walks never do.
    RequestLineMap(request.lineMap);
    int status = ObservedRun(argc, argv, request.atEnd, request.context);
    RequestLineMap(false);
    return status;
}

int WalkScript(const WalkRequest& request) {
    int stackMark = 0;
    PlatformMarkStackBase(&stackMark);
    PlatformSetPolicy(request.policy);
    bool started = false;
    int status = WalkNoScript;
    try {
        StartRunState();
        started = true;
        SetExpansionHooks(request.lookups);
        // Names are bounded as on velk's command line; a longer one opens nothing.
        if (std::strlen(request.script) <= static_cast<std::size_t>(MaxPathLength) &&
            std::strlen(request.pathPrefix) <= static_cast<std::size_t>(MaxPathLength)) {
            std::snprintf(ScriptName, sizeof ScriptName, "%s", request.script);
            std::snprintf(PathPrefix, sizeof PathPrefix, "%s", request.pathPrefix);
            if (OpenSource(ScriptName)) status = request.body ? request.body(request.context) : 0;
        }
    } catch (const RunEnd& end) {
        status = end.status;
    }
    if (started) {
        if (request.atEnd) request.atEnd(RunView(status), request.context);
        EndRunState();
    }
    SetExpansionHooks(nullptr);
    PlatformSetPolicy(PlatformPolicy{});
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
