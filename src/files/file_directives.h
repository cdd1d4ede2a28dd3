// SPDX-License-Identifier: MIT
// #SEND, #CLOSE, #DELETE and #READ over tags with wildcards, and the tag scan they share with #INCLUD.
#pragma once

#include <cstdint>

// A directive that acts on every declared file whose tag matches a pattern of its argument.
struct TagScan {
    const char* word;          // the special word, for the empty-argument message
    std::int16_t type;         // the type of record considered, or -1 for every type
    bool backwards;            // last to first
    std::int16_t (*action)(const char* tag);
    const char* actionMessage;
    const char* noMatchMessage;
};

// Runs the scan's action on every record whose tag matches a pattern of the argument, pattern by
// pattern; a failed action is fatal with actionMessage. A pattern without wildcards must match
// (else fatal with noMatchMessage). Answers 1.
std::int16_t ScanTags(const TagScan& scan, const char* argument);

// #SEND: makes exactly the output files named by the argument the files in use, opening them.
std::int16_t SendDirective(const char* argument);

std::int16_t CloseDirective(const char* argument);
std::int16_t DeleteDirective(const char* argument);
std::int16_t ReadDirective(const char* argument);

// Sends every line of a data file raw to the files in use; 0 when the tag is not found or the
// file does not open.
std::int16_t ReadDataFile(const char* tag);
