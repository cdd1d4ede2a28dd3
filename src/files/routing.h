// SPDX-License-Identifier: MIT
// Output routing: lines go to every file in use, plain lines under the underscore rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "files/file_table.h"

// 1 when a plain line of this text leaves its output line open: it ends in a single '_' ("_"
// alone is an empty line, "__" a literal '_').
inline std::int16_t LeavesLineOpen(const char* text, std::size_t length) {
    return length >= 2 && text[length - 1] == '_' && text[length - 2] != '_';
}

// Writes a line to the record's stream when the record is in use: a raw line as it is with a
// newline, a plain line under the underscore rules. May change `lineEnded` in the copy.
void WriteLine(FileRecord& record, const char* line, std::size_t length, std::int16_t raw);

// Writes the line to every file in use, in declaration order. Leaves the file list's cursor none.
void SendToFiles(const char* line, std::int16_t raw);
void SendToFiles(const char* line, std::size_t length, std::int16_t raw);

// Sends every line of an open stream raw to the files in use, in pieces of at most 511
// characters with their line ends removed. Answers 0 when reading failed.
std::int16_t SendStreamToFiles(std::FILE* stream);
