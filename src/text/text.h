// SPDX-License-Identifier: MIT
// Text primitives: in-place editing of zero-terminated texts, the tag tokenizer and wildcard
// matching of tags. None allocates, none prints.
#pragma once

#include <cstdint>

constexpr int MaxTagLength = 32;                // characters of a tag
constexpr int TagSize = MaxTagLength + 1;       // a tag field with its terminator
constexpr int MaxLineLength = 512;              // characters of a line or value
constexpr int LineSize = MaxLineLength + 1;     // a line buffer with its terminator
constexpr int MaxPathLength = 256;              // characters of a file or script name
constexpr int PathSize = MaxPathLength + 1;

// Upper-cases a to z in place; every other byte is unchanged. Returns the text.
char* StrUpper(char* text);

// 1 when the text has at least one character.
std::int16_t StrHasText(const char* text);

// 1 when both texts are identical byte for byte.
std::int16_t StrEqual(const char* a, const char* b);

// Position of the first occurrence of c, or -1 (also for the terminator).
std::int16_t StrFindChar(const char* text, char c);

// Replaces every `from` by `to`; answers the number of replacements.
std::int16_t StrReplaceChar(char* text, char from, char to);

// Removes `count` characters at `position`; a span reaching the end cuts the text there. Out of
// range positions and counts of 0 or less leave the text unchanged.
char* StrDeleteSpan(char* text, std::int16_t position, std::int16_t count);

// Inserts `inserted` before the character at `position`, or appends at or beyond the end. The
// caller guarantees the room.
char* StrInsert(char* text, const char* inserted, std::int16_t position);

// Removes every CR and LF from the end of the text.
char* StrTrimNewlines(char* text);

// Removes every `c` from the end / the start of the text.
char* StrTrimTrailing(char* text, char c);
char* StrTrimLeading(char* text, char c);

// The first position at or after p that is not a blank.
const char* SkipSpaces(const char* p);
char* SkipSpaces(char* p);

// Takes the first word of the text (up to the first blank) as a tag: at most 32 characters,
// upper-cased, written to `tag` (TagSize characters). Answers the rest of the text after the word
// and the blanks that follow it, or nullptr when nothing remains. The text is not changed.
const char* NextTag(char* tag, const char* text);

// 1 when the whole name matches the whole pattern: `*` any run, `?` one character. Time is in
// proportion to the product of the lengths. A name longer than LineSize characters matches nothing.
std::int16_t WildcardMatch(const char* name, const char* pattern);

// 1 when the text contains `?` or `*`.
std::int16_t HasWildcard(const char* text);

// A bounded stack of 16-bit values; operations answer 1 for success, 0 for refusal.
constexpr int FlagStackDepth = 16;
struct FlagStack {
    std::int16_t top;                     // index of the top entry, -1 when empty
    std::int16_t entries[FlagStackDepth];  // bottom first
};

// Inline: the evaluator and every text line use them.
inline void FlagStackReset(FlagStack& stack) { stack.top = -1; }

inline std::int16_t FlagStackPush(FlagStack& stack, std::int16_t value) {
    if (stack.top >= FlagStackDepth - 1) return 0;
    stack.entries[++stack.top] = value;
    return 1;
}

inline std::int16_t FlagStackPop(FlagStack& stack, std::int16_t& value) {
    if (stack.top < 0) return 0;
    value = stack.entries[stack.top--];
    return 1;
}

inline std::int16_t FlagStackPeek(const FlagStack& stack, std::int16_t& value) {
    if (stack.top < 0) return 0;
    value = stack.entries[stack.top];
    return 1;
}
