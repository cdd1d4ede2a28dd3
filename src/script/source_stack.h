// SPDX-License-Identifier: MIT
// The stack of open sources (main script and included files), the line reader, and #INCLUD.
#pragma once

#include <cstddef>
#include <cstdint>

// Closes every source a previous run left open, silently, and empties the stack; registers the
// location of the reports (SourceLocation).
void PrepareSourceStack();

// Suspends the current source and makes the named file (or the name with ".ini" appended) the
// current source. Answers 1, or 0 when neither name opens.
std::int16_t OpenSource(const char* name);

// Reads the next line (at most capacity - 1 characters, line end included) of the innermost
// source that still has one, closing exhausted sources on the way, and sets `length` (when given)
// to the characters read, a NUL among them included. nullptr at the end of input.
char* ReadSourceLine(char* buffer, std::int16_t capacity, std::size_t* length = nullptr);

// The same line, by the same rules, but handed out where it lies in the source's read block when
// it ends there in a line feed; else read into `buffer`. `length` is the characters read, line
// feed included. The line is NOT zero-terminated; its characters may be changed (the line feed
// too) until the next read of any source, but nothing past them may be written.
char* TakeSourceLine(char* buffer, std::int16_t capacity, std::size_t& length);

// "name(line)" while a source is open, "?(line)" otherwise; valid until the next call.
const char* SourceLocation();

// The name of the source being read (empty when none is).
const char* CurrentSourceName();

// Lines read so far of the source being read (the number of the line last read).
std::uint32_t CurrentSourceLine();

// Sources open at once: 1 while the main script is read, one more for each include being read.
int OpenSourceCount();

// #INCLUD: makes the matching source files the current sources, the last declared first.
std::int16_t IncludeDirective(const char* argument);

// Makes a declared source file the current source; 0 when the tag is not found or the file does
// not open.
std::int16_t IncludeSourceFile(const char* tag);
