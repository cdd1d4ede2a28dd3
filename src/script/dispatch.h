// SPDX-License-Identifier: MIT
// The directive dispatcher, the conditional blocks and the small special words.
#pragma once

#include <cstddef>
#include <cstdint>

// A special word: what -H says of it and what a directive line starting with it runs.
struct SpecialWord {
    const char* word;                             // upper case, with its leading '#'
    const char* helpFormat;                       // help line, one "%-10s" for the word
    std::int16_t (*handler)(const char* argument);  // the directive; the argument is trimmed
    bool actsInFalseBlock;                        // #IF, #ELSE and #ENDIF act inside a false block
};

constexpr std::size_t SpecialWordCount = 25;

// The special words in help order (SpecialWordCount rows).
extern const SpecialWord* const SpecialWordTable;

// The row of a special word given upper case with its '#', or nullptr.
const SpecialWord* FindSpecialWord(const char* word);

// The row of the line's first word (as NextTag takes it) when that is a special word, or nullptr.
const SpecialWord* SpecialWordOf(const char* line);

// The argument of a directive line: after the first blank and the blanks that follow it, with
// its trailing blanks cut off in place (the end of the line when there is no blank).
char* DirectiveArgument(char* line);

// The number of a #MARGIN, #TAB or #EMPTY argument: leading white space, an optional sign,
// decimal digits; no digits gives 0, and the value saturates at the 16-bit range.
std::int16_t DirectiveNumber(const char* text);

// Runs a directive line whose first word SpecialWordOf found to be the row's word: finds the
// argument (trimming it in place) and calls the handler. Inside a false block only the rows that
// act there (#IF, #ELSE and #ENDIF) run.
void RunSpecialWord(const SpecialWord& row, char* line);

std::int16_t IfDirective(const char* argument);
std::int16_t ElseDirective();
std::int16_t EndifDirective();
std::int16_t DumpDirective();
std::int16_t ErrorDirective(const char* argument);
std::int16_t SayDirective(const char* argument);
std::int16_t MarginDirective(const char* argument);
std::int16_t TabDirective(const char* argument);
std::int16_t EmptyDirective(const char* argument);
