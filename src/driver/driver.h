// The program's run: banner, lists, options, the script, the end.
#pragma once

#include <cstdint>

// Runs the whole program and answers its exit status.
int RunProgram(int argc, char** argv);

// Reads the options of the command line into the settings; may end the program.
void ParseOptions();

// Sets ScriptName to the program path with its extension replaced by ".ini".
void DefaultScriptName(const char* programPath);

void PrintUsage();

// The grammar summary of -H.
void PrintHelp();
