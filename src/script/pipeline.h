// The main loop: every script line is cleaned, expanded and classified as directive or text.
#pragma once

#include <cstdint>

// Processes every line until the end of all input.
void ProcessScript();

// Answers 1 and empties the line when it is a comment line; else removes the comment (";;" stands
// for one ';') and answers 0.
std::int16_t StripComment(char* line);

// Replaces each tab by blanks up to the next multiple of `width`; a line that would pass the line
// limit is fatal.
char* ExpandTabs(char* line, std::int16_t width);

// 1 when the line's first word is one of the special words.
std::int16_t IsSpecialWord(const char* line);
