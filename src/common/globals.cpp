// SPDX-License-Identifier: MIT
// Storage of the shared settings; start values are those of a fresh run.
#include "common/globals.h"

// Holds the single copy of the settings shared through extern declarations, and the function that
// puts them back. Start values stand both here and in ResetSettings, so a changed default must be
// entered in both.
std::int16_t TraceMode = 0;
std::int16_t EchoSource = 0;
std::int16_t VerboseMode = 0;
std::int16_t MarginWidth = 8;
std::int16_t TabWidth = 8;
std::int16_t PassEmptyLines = 0;
std::int16_t LastLineResult = 0;
std::int16_t ParamsProcessed = 0;
char ScriptName[PathSize] = "";
char PathPrefix[PathSize] = "";
std::string ParamsText;
std::string SwitchesText;
int ArgCount = 0;
char** ArgVector = nullptr;
FlagStack ConditionStack = {-1, {}};

ListHandle SwitchList = -1;
ListHandle MacroList = -1;
ListHandle ConfigList = -1;
ListHandle FileList = -1;
ListHandle SourceList = -1;

void ResetSettings() {
    TraceMode = EchoSource = VerboseMode = 0;
    MarginWidth = TabWidth = 8;
    PassEmptyLines = LastLineResult = ParamsProcessed = 0;
    // Only the first byte is cleared: both arrays then read as empty strings, while their later
    // bytes keep the old contents.
    ScriptName[0] = PathPrefix[0] = 0;
    ParamsText.clear();
    SwitchesText.clear();
    ArgCount = 0;
    ArgVector = nullptr;
    FlagStackReset(ConditionStack);
}

const char* BoolWord(std::int16_t value) { return value ? "TRUE" : "FALSE"; }

const char* YesNoWord(std::int16_t value) { return value ? "YES" : "no "; }
