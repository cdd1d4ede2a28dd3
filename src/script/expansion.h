// %NAME% text expansion of script lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Forgets every remembered value; called at the start of a run.
void PrepareExpansion();

// Expands every %NAME% and every doubled '%' of a line of known length in place, and answers the
// new length. Inserted values are scanned again. A line that would pass the line limit, or that
// never stops expanding, is fatal.
std::size_t ExpandText(char* line, std::size_t length);

// The clock as text: "Wed Apr 10 09:30:05 2002", "20020410" and "093005". Each call overwrites
// its own buffer.
const char* DateTimeText();
const char* DateText();
const char* TimeText();

// The same formats for a given time, into a buffer of at least 128 characters.
void FormatDateTime(const PlatformTime& time, char* out);
void FormatDate(const PlatformTime& time, char* out);
void FormatTime(const PlatformTime& time, char* out);
