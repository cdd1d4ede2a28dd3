// SPDX-License-Identifier: MIT
// Text primitives: in-place editing of zero-terminated texts, the tag tokenizer and wildcard
// matching of tags. None allocates, none prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A word as a key for the tables that keep values by the word as written: its first
// ShortKeyBytes bytes, zero-padded, and a hash of all of it. Words of at most ShortKeyBytes
// characters (none holding a NUL) are equal when their key words and lengths are.
constexpr std::size_t ShortKeyBytes = 16;
struct ShortKey {
    std::uint64_t word[2];
    std::uint64_t hash;
};

// The `length` (at most 8) bytes at `text` as the low bytes of a little-endian word, the rest
// zero; reads no byte past them.
inline std::uint64_t LoadShortWord(const char* text, std::size_t length) {
    if (length >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, text, 4);
        std::memcpy(&high, text + length - 4, 4);
        // The two overlap in equal bytes, so or-ing them is exact.
        return low | (static_cast<std::uint64_t>(high) << (8 * (length - 4)));
    }
    if (length == 0) return 0;
    const auto byte = [text](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])); };
    return byte(0) | (byte(length / 2) << (8 * (length / 2))) | (byte(length - 1) << (8 * (length - 1)));
}

// The key of the `length` characters at `text`, of which `readable` (at least `length`) may be
// read: a text that goes on past the key is loaded whole. Inline: it runs for words of each line.
inline ShortKey MakeShortKey(const char* text, std::size_t length, std::size_t readable) {
    ShortKey key;
    constexpr bool LittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    if (LittleEndian && readable >= ShortKeyBytes) {
        // The word's bytes are the low ones of each key word; clear the rest.
        std::memcpy(key.word, text, ShortKeyBytes);
        for (std::size_t i = 0; i < 2; ++i) {
            std::size_t have = length > 8 * i ? length - 8 * i : 0;
            if (have < 8) key.word[i] &= have ? (~0ull >> (64 - 8 * have)) : 0;
        }
    } else if (LittleEndian) {
        // Assembled in registers: a word written byte by byte and read back whole would wait
        // for the bytes to reach the cache.
        std::size_t first = length < 8 ? length : 8;
        key.word[0] = LoadShortWord(text, first);
        key.word[1] = length > 8 ? LoadShortWord(text + 8, length - 8 < 8 ? length - 8 : 8) : 0;
    } else {
        unsigned char bytes[ShortKeyBytes] = {};
        for (std::size_t n = 0; n < length && n < ShortKeyBytes; ++n) bytes[n] = static_cast<unsigned char>(text[n]);
        std::memcpy(key.word, bytes, sizeof bytes);
    }
    std::uint64_t hash = key.word[0] ^ (key.word[1] * 0x9E3779B97F4A7C15ull);
    for (std::size_t n = ShortKeyBytes; n < length; ++n)
        hash = (hash ^ static_cast<unsigned char>(text[n])) * 1099511628211ull;
    hash ^= hash >> 29;
    hash *= 0xFF51AFD7ED558CCDull;
    key.hash = hash ^ (hash >> 32);
    return key;
}

#if defined(__SSE2__)
// Bit i set when byte i of the sixteen at `at` is one of Bytes.
template <char... Bytes>
inline unsigned MatchBits16(const char* at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Bytes)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first byte in [from, end) that is one of Bytes, or `end`. Only bytes in [floor, end) are
// read (floor <= from): a tail shorter than sixteen bytes is looked at as the last sixteen before
// `end` when those lie within it. Inline and sixteen bytes at a time: it runs several times on
// every line, mostly over a few dozen bytes, where a library call costs more than the scan.
template <char... Bytes>
inline const char* FindFirstOf(const char* from, const char* end, const char* floor) {
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16)
        if (unsigned bits = MatchBits16<Bytes...>(from)) return from + __builtin_ctz(bits);
    if (from == end) return end;
    if (end - floor >= 16) {
        unsigned bits = MatchBits16<Bytes...>(end - 16) >> (16 - (end - from));
        return bits ? from + __builtin_ctz(bits) : end;
    }
#else
    (void)floor;
#endif
    for (; from < end; ++from)
        if (((*from == Bytes) || ...)) return from;
    return end;
}

// The end of [from, to) without its trailing run of Byte: just after the last other byte, or
// `from`. Reads only [floor, to), floor <= from, in the manner of FindFirstOf.
template <char Byte>
inline const char* TrimTrailing(const char* from, const char* to, const char* floor) {
#if defined(__SSE2__)
    for (; to - from >= 16; to -= 16) {
        unsigned others = ~MatchBits16<Byte>(to - 16) & 0xFFFFu;
        if (others) return to - 16 + (32 - __builtin_clz(others));
    }
    if (to == from) return from;
    if (to - floor >= 16) {
        unsigned others = ~MatchBits16<Byte>(to - 16) & (0xFFFFu << (16 - (to - from))) & 0xFFFFu;
        return others ? to - 16 + (32 - __builtin_clz(others)) : from;
    }
#else
    (void)floor;
#endif
    while (to > from && to[-1] == Byte) --to;
    return to;
}

// Copies the `length` bytes (at least sizeof(Piece), at most twice that) as two pieces of the
// size of Piece, one from each end, overlapping in the middle.
template <typename Piece>
inline void CopyByEnds(char* to, const char* from, std::size_t length) {
    Piece head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + length - sizeof tail, &tail, sizeof tail);
}

struct SixteenBytes {
    unsigned char bytes[16];
};

// Copies `length` bytes between buffers that do not overlap. Pieces of a line are mostly short:
// up to 64 bytes are copied by overlapping loads without a call, and without touching a byte
// outside either span.
inline void CopyBytes(char* to, const char* from, std::size_t length) {
    if (length > 64) {
        std::memcpy(to, from, length);
    } else if (length > 32) {
        // The first and the last 32 bytes, overlapping in the middle.
        CopyByEnds<SixteenBytes>(to, from, 32);
        CopyByEnds<SixteenBytes>(to + length - 32, from + length - 32, 32);
    } else if (length >= 16) {
        CopyByEnds<SixteenBytes>(to, from, length);
    } else if (length >= 8) {
        CopyByEnds<std::uint64_t>(to, from, length);
    } else if (length >= 4) {
        CopyByEnds<std::uint32_t>(to, from, length);
    } else if (length > 0) {
        to[0] = from[0];
        to[length / 2] = from[length / 2];
        to[length - 1] = from[length - 1];
    }
}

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
