// SPDX-License-Identifier: MIT
// Text primitives over zero-terminated byte texts; a blank is the space character only.
#include "text/text.h"

#include <cstring>

namespace {

inline char UpperOf(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::int16_t LengthOf(const char* text) { return static_cast<std::int16_t>(std::strlen(text)); }

// Whether name[i..] matches pattern[j..], for every i and j, column by column from the end of the
// pattern: the backtracking of a '*' costs a suffix OR instead of a retry per position, so a
// pattern of many stars takes time in proportion to the two lengths, not exponential time.
// Position n stands for a name that is used up: a '?' there matches nothing, and a '*' that is
// not last tries the rest of the pattern from every position that holds a character.
std::int16_t MatchTable(const char* name, std::size_t n, const char* pattern, std::size_t m) {
    bool next[LineSize + 1];  // column j + 1
    bool here[LineSize + 1];  // column j
    for (std::size_t i = 0; i <= n; ++i) next[i] = (i == n);
    for (std::size_t j = m; j-- > 0;) {
        char p = pattern[j];
        if (p == '*' && j == m - 1) {
            for (std::size_t i = 0; i <= n; ++i) here[i] = true;
        } else if (p == '*') {
            here[n] = next[n];
            bool any = false;
            for (std::size_t i = n; i-- > 0;) {
                any = any || next[i];
                here[i] = any;
            }
        } else if (p == '?') {
            for (std::size_t i = 0; i < n; ++i) here[i] = next[i + 1];
            here[n] = next[n];
        } else {
            for (std::size_t i = 0; i < n; ++i) here[i] = name[i] == p && next[i + 1];
            here[n] = false;
        }
        for (std::size_t i = 0; i <= n; ++i) next[i] = here[i];
    }
    return next[0] ? 1 : 0;
}

}  // namespace

char* StrUpper(char* text) {
    for (char* p = text; *p; ++p) *p = UpperOf(*p);
    return text;
}

std::int16_t StrHasText(const char* text) { return text[0] != 0 ? 1 : 0; }

std::int16_t StrEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 1 : 0; }

std::int16_t StrFindChar(const char* text, char c) {
    if (c == 0) return -1;
    const char* found = std::strchr(text, c);
    return found ? static_cast<std::int16_t>(found - text) : -1;
}

std::int16_t StrReplaceChar(char* text, char from, char to) {
    std::int16_t count = 0;
    if (from == 0) return 0;
    for (char* p = std::strchr(text, from); p; p = std::strchr(p + 1, from)) {
        *p = to;
        ++count;
    }
    return count;
}

char* StrDeleteSpan(char* text, std::int16_t position, std::int16_t count) {
    std::int16_t length = LengthOf(text);
    if (length == 0 || count <= 0 || position < 0 || position >= length) return text;
    if (position + count >= length) {
        text[position] = 0;
        return text;
    }
    std::memmove(text + position, text + position + count, static_cast<std::size_t>(length - position - count + 1));
    return text;
}

char* StrInsert(char* text, const char* inserted, std::int16_t position) {
    std::size_t n = std::strlen(inserted);
    if (position < 0 || n == 0) return text;
    std::size_t length = std::strlen(text);
    if (static_cast<std::size_t>(position) >= length) {
        std::memcpy(text + length, inserted, n + 1);
        return text;
    }
    std::memmove(text + position + n, text + position, length - static_cast<std::size_t>(position) + 1);
    std::memcpy(text + position, inserted, n);
    return text;
}

char* StrTrimNewlines(char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
    text[length] = 0;
    return text;
}

char* StrTrimTrailing(char* text, char c) {
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == c) --length;
    text[length] = 0;
    return text;
}

char* StrTrimLeading(char* text, char c) {
    if (c == 0) return text;
    std::size_t skip = 0;
    while (text[skip] == c) ++skip;
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

const char* SkipSpaces(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

char* SkipSpaces(char* p) {
    while (*p == ' ') ++p;
    return p;
}

const char* NextTag(char* tag, const char* text) {
    const char* end = text;
    while (*end && *end != ' ') ++end;
    tag[0] = 0;
    if (text[0] == 0) return nullptr;
    std::size_t length = static_cast<std::size_t>(end - text);
    if (length > static_cast<std::size_t>(MaxTagLength)) length = MaxTagLength;
    for (std::size_t i = 0; i < length; ++i) tag[i] = UpperOf(text[i]);
    tag[length] = 0;
    const char* rest = SkipSpaces(end);
    return *rest ? rest : nullptr;
}

std::int16_t WildcardMatch(const char* name, const char* pattern) {
    if (pattern[0] == 0) return 1;
    std::size_t n = std::strlen(name);
    std::size_t m = std::strlen(pattern);
    // The table has a row per character of the name; callers pass tags, far shorter.
    if (n > static_cast<std::size_t>(LineSize)) return 0;
    return MatchTable(name, n, pattern, m);
}

std::int16_t HasWildcard(const char* text) {
    return (StrFindChar(text, '?') >= 0 || StrFindChar(text, '*') >= 0) ? 1 : 0;
}

