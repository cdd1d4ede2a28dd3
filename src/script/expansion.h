// %NAME% text expansion of script lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Expands every %NAME% and every doubled '%' of the line in place. Inserted values are scanned
// again. A line that would pass the line limit, or that never stops expanding, is fatal.
char* ExpandLine(char* line);

// ExpandLine for a line of known length; answers the new length.
std::size_t ExpandText(char* line, std::size_t length);

// Replaces the sequence from the '%' at `open` to the '%' at `close` by the value of its name.
void ExpandName(char* line, std::int16_t open, std::int16_t close);

// The clock as text: "Wed Apr 10 09:30:05 2002", "20020410" and "093005". Each call overwrites
// its own buffer.
const char* DateTimeText();
const char* DateText();
const char* TimeText();

// The same formats for a given time, into a buffer of at least 128 characters.
void FormatDateTime(const PlatformTime& time, char* out);
void FormatDate(const PlatformTime& time, char* out);
void FormatTime(const PlatformTime& time, char* out);
