// SPDX-License-Identifier: MIT
// The main loop: every script line is cleaned, expanded and classified as directive or text.
#pragma once

#include <cstddef>
#include <cstdint>

// Processes every line until the end of all input.
void ProcessScript();

// The first steps of reading a line: removes the line end and the comment. Answers 0 for a
// comment line (dropped), else 1 with the length of what is left and whether the line held a ';'
// or a form feed (which CleanLineFinish needs to know).
std::int16_t CleanLineStart(char* line, std::size_t& length, bool& commentOrFormFeed);

// The remaining steps, in velk's order: form feeds to blanks, %NAME% expansion, tab expansion
// with stops every `tabWidth`, trailing blanks. Answers the new length. The limits of expansion
// are fatal; so is that of tab expansion, unless `tabsTooLong` is given: it then tells whether
// the tabs were left unexpanded because the line would pass the limit.
std::size_t CleanLineFinish(char* line, std::size_t length, bool commentOrFormFeed, std::int16_t tabWidth,
                            bool* tabsTooLong = nullptr);

// Copies the margin of a cleaned text line, trimmed, into `expression` (LineSize characters) and
// answers where the line's text starts. The line is not changed.
const char* SplitTextLine(const char* line, std::size_t length, std::int16_t margin, char* expression);

// Answers 1 and empties the line when it is a comment line; else removes the comment (";;" stands
// for one ';') and answers 0.
std::int16_t StripComment(char* line);

// Where StripComment would cut the line: the position of the ';' that starts its comment (0 for
// a comment line), or -1 when it holds none. The line is not changed.
std::int16_t FindCommentStart(const char* line);

// Replaces each tab by blanks up to the next multiple of `width`; a line that would pass the line
// limit is fatal.
char* ExpandTabs(char* line, std::int16_t width);

// As ExpandTabs, but answers 0 (the line unchanged) where the line would pass the line limit.
std::int16_t ExpandTabsWithin(char* line, std::int16_t width);

// 1 when the line's first word is one of the special words.
std::int16_t IsSpecialWord(const char* line);
