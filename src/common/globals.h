// SPDX-License-Identifier: MIT
// The shared settings, texts and list handles of the whole run.
#pragma once

#include <cstdint>
#include <string>

#include "lists/list_store.h"
#include "text/text.h"

constexpr const char* VersionText = "VELK 1.2.041 Apr 10 2002";

extern std::int16_t TraceMode;        // -D: trace of source, file, list and command operations
extern std::int16_t EchoSource;       // -T: echo every source line before and after expansion
extern std::int16_t VerboseMode;      // -V: report definitions, selections and lines sent
extern std::int16_t MarginWidth;      // columns of a text line that hold its expression
extern std::int16_t TabWidth;         // distance of the tab stops
extern std::int16_t PassEmptyLines;   // nonzero: empty text lines reach the output
extern std::int16_t LastLineResult;   // result of the previous text line's expression
extern std::int16_t ParamsProcessed;  // the command-line selection has run
extern char ScriptName[PathSize];     // name of the main script
extern char PathPrefix[PathSize];     // put in front of every declared file name
extern std::string ParamsText;        // command-line names applied, or "-none-"
extern std::string SwitchesText;      // switches true when the command line was applied
extern int ArgCount;                  // the command line, program path first
extern char** ArgVector;
extern FlagStack ConditionStack;      // one entry per open #IF block

extern ListHandle SwitchList;  // switches, in order of definition
extern ListHandle MacroList;   // macros
extern ListHandle ConfigList;  // configurations
extern ListHandle FileList;    // declared files
extern ListHandle SourceList;  // suspended sources, bottom record first

// Puts every setting above back to its start value (the list handles are left to the lists).
void ResetSettings();

// "TRUE" for nonzero, "FALSE" for 0.
const char* BoolWord(std::int16_t value);

// "YES" for nonzero, "no " for 0: three characters, for the columns of the file dump.
const char* YesNoWord(std::int16_t value);
