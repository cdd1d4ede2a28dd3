// SPDX-License-Identifier: MIT
// #SEND, #CLOSE, #DELETE, #READ and #INCLUD over tags with wildcards.
#pragma once

#include <cstdint>

// #SEND: makes exactly the output files named by the argument the files in use, opening them.
std::int16_t SendDirective(const char* argument);

std::int16_t CloseDirective(const char* argument);
std::int16_t DeleteDirective(const char* argument);
std::int16_t ReadDirective(const char* argument);
std::int16_t IncludeDirective(const char* argument);

// Sends every line of a data file raw to the files in use; 0 when the tag is not found or the
// file does not open.
std::int16_t ReadDataFile(const char* tag);

// Makes a source file the current source; 0 when the tag is not found or the file does not open.
std::int16_t IncludeSourceFile(const char* tag);
