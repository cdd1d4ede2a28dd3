// SPDX-License-Identifier: MIT
// %NAME% text expansion of script lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Forgets every remembered value; called at the start of a run.
void PrepareExpansion();

// Where expansion looks names up, for a front end that reads a script without running it. The
// order of the lookups stays expansion's own: environment, built-in names, macros, file tags,
// switches; a hook answers a value or nullptr, and a nullptr hook answers nothing.
struct ExpansionHooks {
    const char* (*environment)(const char* name);
    const char* (*macro)(const char* name);
    const char* (*fileTag)(const char* name);
    const char* (*switchValue)(const char* name);
    // Called instead of the fatal error when a line passes a limit (the message template and the
    // name); the rest of that line is dropped.
    void (*limitReached)(const char* messageTemplate, const char* name);
};

// Makes ExpandText look names up through the hooks (nullptr: velk's own tables and environment,
// the default). Values found through hooks are not remembered from line to line.
void SetExpansionHooks(const ExpansionHooks* hooks);

// Expands every %NAME% and every doubled '%' of a line of known length in place, and answers the
// new length. Inserted values are scanned again. A line that would pass the line limit, or that
// never stops expanding, is fatal.
std::size_t ExpandText(char* line, std::size_t length);

// The same expansion, written to `out` (LineSize bytes, apart from the line): answers `out` with
// `length` set to the new length, or the line itself, unchanged, when it holds no '%'.
// `tabInserted` tells whether a value put in holds a tab.
const char* ExpandTextInto(const char* line, std::size_t& length, char* out, bool& tabInserted);

// What a '%' starts, as expansion reads a line.
enum class ExpansionMark : std::int8_t {
    Doubled,  // "%%": one '%' of text
    Name,     // %NAME%: the name runs to the closing '%'
    Lone,     // no later '%' pairs with it: it is kept as it is and the scan ends
};

// What the '%' at position `at` of a line of `length` characters starts; for a name, `close` is
// the position of its closing '%'. Expansion itself reads the line so.
ExpansionMark ReadExpansionMark(const char* line, std::size_t length, std::size_t at, std::size_t& close);

// 1 when the built-in name's value is the clock (VELKDATIM, VELKDATE, VELKTIME), so that a line
// using it differs from run to run.
std::int16_t IsClockBuiltin(const char* name);

// The clock as text: "Wed Apr 10 09:30:05 2002", "20020410" and "093005". Each call overwrites
// its own buffer.
const char* DateTimeText();
const char* DateText();
const char* TimeText();

// The same formats for a given time, into a buffer of at least 128 characters.
void FormatDateTime(const PlatformTime& time, char* out);
void FormatDate(const PlatformTime& time, char* out);
void FormatTime(const PlatformTime& time, char* out);
