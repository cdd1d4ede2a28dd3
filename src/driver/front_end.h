// SPDX-License-Identifier: MIT
// The one way a front end drives the core: a policy and a run, or a walk, and a read-only view of
// the tables at the end of either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/line_map.h"
#include "platform/platform.h"
#include "script/expansion.h"

// A switch as the run left it.
struct ViewSwitch {
    std::string tag;         // upper case
    std::string expression;  // upper case; empty for a simple switch
    std::int16_t value;      // 1 TRUE, 0 FALSE for a simple switch; 0 for a derived one (not evaluated)
};

// A configuration: its tag and its settings, upper case, '!' kept.
struct ViewConfig {
    std::string tag;
    std::string settings;
};

// A macro and its text (case and inner blanks kept).
struct ViewMacro {
    std::string tag;
    std::string text;
};

// A declared file and its state at the end.
struct ViewFile {
    std::string tag;       // upper case
    std::string name;      // the path prefix and the declared name
    std::int16_t type;     // FileType: OutputFile, DataFile or SourceFile (files/file_table.h)
    bool open;             // its output stream is open (left so by a fatal error)
    bool inUse;            // nominated by the last #SEND
};

// What a front end may see of a run or walk: handed to its end observer, valid only during that
// call. Each call copies from the tables, in order of definition; none changes them.
class RunView {
public:
    explicit RunView(int status) : status_(status) {}
    int Status() const { return status_; }  // what the run or walk answers
    std::vector<ViewSwitch> Switches() const;
    std::vector<ViewConfig> Configs() const;
    std::vector<ViewMacro> Macros() const;
    std::vector<ViewFile> Files() const;
    const char* ScriptName() const;        // the main script as the run named it
    const char* Selection() const;         // command-line names applied, or "-none-" ("" before)
    const char* SelectedSwitches() const;  // switches true when the command line was applied
    LineMapView LineMap() const { return {}; }  // the run's line map (RunRequest::lineMap)
    // Evaluates a postfix expression over the switches as the run left them, as a margin would be;
    // answers false, `value` untouched, where velk would stop on it (its report is printed). No
    // table changes.
    bool Evaluate(const char* expression, std::int16_t& value) const;

private:
    int status_;
};

// Called at every end of a run or walk after start-up, however it ended, before the tables go.
// It must not end the run and prints nothing of velk's.
using RunObserver = void (*)(const RunView& view, void* context);

// A run of velk's program under a front end's policy.
struct RunRequest {
    PlatformPolicy policy;           // what the run may do (set for this run and those after it)
    RunObserver atEnd = nullptr;     // the front end's look at the tables (nullptr: none)
    void* context = nullptr;         // handed to atEnd
    bool lineMap = false;            // record the line map of this run, for atEnd (RunView::LineMap)
};

// Sets the policy and runs the whole program once, as RunProgram does (argv[0] is the program
// path, from which the default script name comes); answers its exit status. Every per-run reset
// and cleanup is the run's own (driver/run_state.cpp).
int RunFrontEnd(const RunRequest& request, int argc, char** argv);

// A walk: the core made ready to read a script without running it, for a front end that looks at
// every line itself (the script model, a linter). The walk's body reads through the reader
// (script/source_stack.h), the cleaning steps (script/pipeline.h) and dispatch's word table.
struct WalkRequest {
    PlatformPolicy policy;                    // what the walk may do (only for the walk)
    const char* script = "";                  // the main script, as velk's -f names it (".ini" tried too)
    const char* pathPrefix = "";              // velk's -P: put in front of every declared file name
    const ExpansionHooks* lookups = nullptr;  // where %NAME% looks names up (nullptr: velk's tables)
    // Reads the script, whose source is open when it is called; answers the walk's status.
    int (*body)(void* context) = nullptr;
    RunObserver atEnd = nullptr;              // as for a run
    void* context = nullptr;                  // handed to body and atEnd
};

// The status of a walk whose script does not open (the body is not called).
constexpr int WalkNoScript = -1;

// Starts every module afresh, sets the policy, prefix and lookups, opens the script and calls
// the body. A fatal error in the body ends the walk, not the process (its report is printed as
// in a run). Afterwards the observer sees the tables, which then go; the lookups and the policy
// are put back to velk's own. Answers the body's answer, the fatal error's status, or
// WalkNoScript. No banner is printed.
int WalkScript(const WalkRequest& request);
