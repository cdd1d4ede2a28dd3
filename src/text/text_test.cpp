// SPDX-License-Identifier: MIT
#include "text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A working buffer with guard bytes after the room the text may use, so that a write past the
// result shows.
class Buffer {
public:
    // Fills all the bytes with the guard first and copies the text over them second; in the other
    // order the text would be wiped. The copy has no length check, so a text may have at most 63
    // characters plus its terminator.
    explicit Buffer(const char* text) {
        std::memset(bytes_, Guard, sizeof bytes_);
        std::strcpy(bytes_, text);
    }
    char* text() { return bytes_; }
    // Every byte from `from` on is still a guard byte.
    bool GuardIntactFrom(std::size_t from) const {
        // `from` must lie past every byte the tested function may write, terminator included, or a
        // legitimate write counts as damage.
        for (std::size_t i = from; i < sizeof bytes_; ++i)
            if (bytes_[i] != Guard) return false;
        return true;
    }

private:
    static constexpr char Guard = '#';
    // The longest result in these tables has 19 characters, so with its terminator it takes 20
    // bytes and leaves 44 guards behind it.
    char bytes_[64];
};

TEST(StrUpper, ChangesOnlyLowerCaseLetters) {
    // The characters '`' and '{' stand just outside 'a'..'z', and '@' and '[' just outside
    // 'A'..'Z', so a range that is off by one shows. The bytes from 0x80 up must pass through
    // unchanged.
    char text[] = "a#bz`{@[AZ09\x80\xe4\xff";
    // Compares addresses, not contents: the function works in place and returns its own argument.
    EXPECT_EQ(text, StrUpper(text));
    EXPECT_STREQ("A#BZ`{@[AZ09\x80\xe4\xff", text);

    char empty[] = "";
    EXPECT_STREQ("", StrUpper(empty));
}

TEST(StrFindChar, FirstPositionOrMinusOne) {
    struct Case {
        const char* text;
        char c;
        int expected;
    };
    // Searching for '\0' gives -1 although the terminator is there, so the terminator does not
    // count as part of the text.
    const Case cases[] = {
        {"ABC", ' ', -1}, {"A B", ' ', 1}, {"ABCA", 'A', 0}, {"xyzA", 'A', 3}, {"ABC", '\0', -1}, {"", 'A', -1},
    };
    for (const Case& c : cases) {
        // `to_string` prints the character's numeric code, 65 for 'A', which keeps the '\0' case
        // readable in a failure message.
        SCOPED_TRACE(std::string("'") + c.text + "' char " + std::to_string(c.c));
        EXPECT_EQ(c.expected, StrFindChar(c.text, c.c));
    }
}

TEST(StrDeleteSpan, RemovesCutsOrLeavesUnchanged) {
    struct Case {
        const char* text;
        std::int16_t position, count;
        const char* expected;
    };
    // A count past the end is cut: at 3 of "ABCDE" two characters remain, so counts 2, 3 and 32767
    // all give "ABC". The last is the largest 16-bit value, and 3 + 32767 no longer fits in 16
    // bits. A position at or past the end, or a count of zero or less, changes nothing.
    const Case cases[] = {
        {"ABCDE", 1, 2, "ADE"},   {"ABCDE", 0, 1, "BCDE"},  {"ABCDE", 3, 2, "ABC"},
        {"ABCDE", 3, 3, "ABC"},   {"ABCDE", 3, 32767, "ABC"}, {"ABCDE", 0, 5, ""},
        {"ABCDE", 4, 1, "ABCD"},  {"ABCDE", 5, 1, "ABCDE"}, {"ABCDE", 9, 1, "ABCDE"},
        {"ABCDE", 1, 0, "ABCDE"}, {"ABCDE", 1, -1, "ABCDE"}, {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' at " + std::to_string(c.position) + " count " +
                     std::to_string(c.count));
        Buffer buffer(c.text);
        EXPECT_EQ(buffer.text(), StrDeleteSpan(buffer.text(), c.position, c.count));
        EXPECT_STREQ(c.expected, buffer.text());
        // Measured from the original length, because a shortened text may leave old bytes behind
        // its new terminator. For "ABCDE" the first byte checked is 6, even where the result is
        // "ADE".
        EXPECT_TRUE(buffer.GuardIntactFrom(std::strlen(c.text) + 1));
    }
}

TEST(StrInsert, InsertsBeforePositionOrAppends) {
    struct Case {
        const char* text;
        const char* inserted;
        std::int16_t position;
        const char* expected;
    };
    // A position past the end appends, while a negative one leaves the text alone. In the last row
    // the 11 inserted characters move the tail "CDEFGH" from position 2 to 13, a shift longer than
    // the tail itself.
    const Case cases[] = {
        {"ABC", "XY", 1, "AXYBC"}, {"ABC", "XY", 0, "XYABC"}, {"ABC", "XY", 2, "ABXYC"},
        {"ABC", "XY", 3, "ABCXY"}, {"ABC", "XY", 10, "ABCXY"}, {"", "XY", 0, "XY"},
        {"ABC", "", 1, "ABC"},     {"ABC", "XY", -1, "ABC"},  {"ABCDEFGH", "12345678901", 2, "AB12345678901CDEFGH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.inserted + "' into '" + c.text + "' at " + std::to_string(c.position));
        Buffer buffer(c.text);
        EXPECT_EQ(buffer.text(), StrInsert(buffer.text(), c.inserted, c.position));
        EXPECT_STREQ(c.expected, buffer.text());
        // The text grows here, so the limit comes from the result: "AXYBC" may use bytes 0 to 5,
        // and guards must start at 6.
        EXPECT_TRUE(buffer.GuardIntactFrom(std::strlen(c.expected) + 1)) << "written past the result";
    }
}

TEST(StrTrim, RemovesOnlyTheSoughtCharactersAtTheirEnd) {
    enum Kind { Newlines, Trailing, Leading };
    struct Case {
        Kind kind;
        const char* text;
        char c;
        const char* expected;
    };
    // The newline trim takes '\r' and '\n' in any mix but stops at the first other byte from the
    // end: "A\n \r\n" keeps its blank and the newline before it. The other two trims remove just
    // the given character, so a tab stops a trim of blanks. The `c` of the Newlines rows is
    // unused.
    const Case cases[] = {
        {Newlines, "AB\r\n\r", 0, "AB"},
        {Newlines, "\n\n\n", 0, ""},
        {Newlines, "A\rB\n", 0, "A\rB"},
        {Newlines, "A\n \r\n", 0, "A\n "},
        {Newlines, "AB", 0, "AB"},
        {Newlines, "", 0, ""},
        {Trailing, "A B  ", ' ', "A B"},
        {Trailing, "   ", ' ', ""},
        {Trailing, "xAxx", 'x', "xA"},
        {Trailing, "A B\t", ' ', "A B\t"},
        {Leading, "   A B ", ' ', "A B "},
        {Leading, "xxAx", 'x', "Ax"},
        {Leading, "   ", ' ', ""},
        {Leading, "\t A", ' ', "\t A"},
        {Leading, "", ' ', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("kind ") + std::to_string(c.kind) + " on '" + c.text + "'");
        Buffer buffer(c.text);
        char* result = c.kind == Newlines   ? StrTrimNewlines(buffer.text())
                       : c.kind == Trailing ? StrTrimTrailing(buffer.text(), c.c)
                                            : StrTrimLeading(buffer.text(), c.c);
        // This matters most for the leading trim, which has to move the rest down: in "   A B "
        // the 'A' goes from index 3 to index 0 instead of a pointer to index 3 being returned.
        EXPECT_EQ(buffer.text(), result) << "the text stays at the start of the caller's buffer";
        EXPECT_STREQ(c.expected, buffer.text());
    }
}

TEST(NextTag, TakesOneUpperCasedWordAndReturnsTheRest) {
    const std::string forty(40, 'q');
    const std::string thirtyTwo(32, 'Q');
    // A named string, since the table keeps its `c_str()` pointer and a temporary would be gone
    // before the loop runs.
    const std::string longLine = forty + " y";
    struct Case {
        const char* text;
        const char* tag;
        int restAt;  // position of the returned rest in the text, -1 for none
    };
    // The rest starts after the whole run of blanks: in "out  lst2 x" the word ends at 3 and the
    // rest is at 5. Trailing blanks alone leave no rest, a leading blank gives an empty tag, and a
    // tab is part of the word. An overlong word is cut to 32 characters but skipped in full, so
    // the rest of the long line is at 40 + 1 = 41.
    const Case cases[] = {
        {"out  lst2 x", "OUT", 5},
        {"x", "X", -1},
        {"", "", -1},
        {"abc   ", "ABC", -1},
        {" abc", "", 1},
        {"a\tb c", "A\tB", 4},
        {longLine.c_str(), thirtyTwo.c_str(), 41},
        {forty.c_str(), thirtyTwo.c_str(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Eight bytes beyond the field serve as guards for the overlong words.
        char tag[TagSize + 8];
        std::memset(tag, '#', sizeof tag);
        const char* rest = NextTag(tag, c.text);
        EXPECT_STREQ(c.tag, tag);
        if (c.restAt < 0)
            EXPECT_EQ(nullptr, rest);
        else
            EXPECT_EQ(c.text + c.restAt, rest);
        for (std::size_t i = TagSize; i < sizeof tag; ++i) ASSERT_EQ('#', tag[i]) << "tag written past its field";
    }
}

TEST(NextTag, WalkDeliversTheLastWordWithNone) {
    std::string words;
    char tag[TagSize];
    const char* rest = "one two  three";
    // The null return comes together with the last word, so the tag must be used before `rest` is
    // tested again. A loop that stopped on null before using the tag would lose "THREE".
    while (rest) {
        rest = NextTag(tag, rest);
        words += std::string(tag) + "/";
    }
    EXPECT_EQ("ONE/TWO/THREE/", words);
}

TEST(WildcardMatch, AnchoredStarAndQuestionMark) {
    struct Case {
        const char* name;
        const char* pattern;
        int expected;
    };
    const Case cases[] = {
        // The name OUT against the patterns every caller relies on.
        {"OUT", "OUT", 1},
        {"OUT", "O*", 1},
        {"OUT", "*", 1},
        {"OUT", "O?T", 1},
        {"OUT", "???", 1},
        {"OUT", "OUT*", 1},
        {"OUT", "*OUT", 1},
        {"OUT", "O*T", 1},
        {"OUT", "OUT?", 1},
        {"OUT", "OU??", 1},
        {"OUT", "", 1},
        {"OUT", "OU", 0},
        {"OUT", "OUTX", 0},
        {"OUT", "??", 0},
        {"OUT", "out", 0},
        {"OUT", "OUT?X", 0},
        {"OUT", "OUT*X", 0},
        // A star must retry at later positions, not only the first fit.
        {"ABCB", "*B", 1},
        {"ABCB", "A*B", 1},
        {"ABC", "*B", 0},
        {"AAB", "*AB", 1},
        {"ABAB", "*AB*AB", 1},
        {"ABAB", "*B*B*", 1},
        {"ABA", "*B*B*", 0},
        {"OUT", "*U*", 1},
        {"OUT", "*X*", 0},
        {"OUT", "O**T", 1},
        {"OUT", "?", 0},
        // Once the name is used up, only ? and * are left to match nothing.
        {"", "*?", 1},
        {"", "A", 0},
        {"", "", 1},
        {"", "?", 1},
        {"", "??*", 1},
        {"", "*A", 0},
        {"OUT", "OUT??*?", 1},
        {"OUT", "OUT?*X", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name '") + c.name + "' pattern '" + c.pattern + "'");
        EXPECT_EQ(c.expected, WildcardMatch(c.name, c.pattern));
    }
}

TEST(HasWildcard, FindsQuestionMarkOrStar) {
    EXPECT_EQ(1, HasWildcard("LST*"));
    EXPECT_EQ(1, HasWildcard("L?T"));
    EXPECT_EQ(1, HasWildcard("*"));
    EXPECT_EQ(0, HasWildcard("LST"));
    EXPECT_EQ(0, HasWildcard(""));
}

TEST(FlagStack, RefusesPushWhenFullAndPopOrPeekWhenEmpty) {
    FlagStack stack;
    FlagStackReset(stack);
    EXPECT_EQ(-1, stack.top);
    // 99 lies outside the values pushed below, which start at 100, so a refused call that wrote to
    // it would show.
    std::int16_t value = 99;
    EXPECT_EQ(0, FlagStackPop(stack, value));
    EXPECT_EQ(0, FlagStackPeek(stack, value));
    EXPECT_EQ(99, value) << "a refused pop or peek leaves the value alone";

    // Each slot gets its own value, so the pops below can check the order as well as the count.
    for (std::int16_t i = 0; i < FlagStackDepth; ++i) ASSERT_EQ(1, FlagStackPush(stack, static_cast<std::int16_t>(100 + i)));
    EXPECT_EQ(0, FlagStackPush(stack, 7));
    // `top` is the index of the newest entry, with -1 for an empty stack, so a full stack has the
    // depth minus one.
    EXPECT_EQ(FlagStackDepth - 1, stack.top);
    EXPECT_EQ(1, FlagStackPeek(stack, value));
    EXPECT_EQ(100 + FlagStackDepth - 1, value) << "the refused push must not overwrite the top";
    EXPECT_EQ(1, FlagStackPeek(stack, value));
    EXPECT_EQ(100 + FlagStackDepth - 1, value) << "peek does not remove";

    // The index has to be signed, since the loop ends when it drops below zero.
    for (std::int16_t i = FlagStackDepth - 1; i >= 0; --i) {
        ASSERT_EQ(1, FlagStackPop(stack, value));
        ASSERT_EQ(100 + i, value);
    }
    EXPECT_EQ(0, FlagStackPop(stack, value));
    EXPECT_EQ(0, FlagStackPeek(stack, value));

    FlagStackPush(stack, 1);
    FlagStackPush(stack, 2);
    // Resets a stack that still holds two entries; afterwards it must act as empty, and the next
    // push and pop must not bring back the 1 or the 2.
    FlagStackReset(stack);
    EXPECT_EQ(0, FlagStackPeek(stack, value));
    EXPECT_EQ(1, FlagStackPush(stack, 3));
    EXPECT_EQ(1, FlagStackPop(stack, value));
    EXPECT_EQ(3, value);
}

// The matching rule stated as retries, one per position a '*' can take: slow for many stars, but
// plainly the rule. The table-driven matcher must decide every pair the same way.
int RetryMatch(const std::string& name, std::size_t ni, const std::string& pattern, std::size_t pi) {
    for (;;) {
        bool nameDone = ni >= name.size();
        bool patternDone = pi >= pattern.size();
        // Both ends must be tested together before the pattern's end alone, or a complete match
        // would be reported as a failure.
        if (nameDone && patternDone) return 1;
        if (patternDone) return 0;
        char p = pattern[pi];
        if (p == '*') {
            // A star at the end takes whatever is left, including nothing, and ends the recursion.
            if (pi + 1 == pattern.size()) return 1;
            // The first try lets the star take nothing, and later tries go up to the name's last
            // byte. The position after it needs no try of its own: a remainder that can match
            // nothing holds just '?' and '*', and that also matches from the last byte.
            std::size_t at = ni;
            int result = RetryMatch(name, at, pattern, pi + 1);
            while (!result && at + 1 < name.size()) result = RetryMatch(name, ++at, pattern, pi + 1);
            return result;
        }
        if (p != '?' && (nameDone || name[ni] != p)) return 0;
        ++ni;
        ++pi;
    }
}

// `out` must be empty on entry, because it is also the work queue, read from index 0.
void AllTexts(const std::string& alphabet, std::size_t maxLength, std::vector<std::string>& out) {
    out.push_back("");
    // Each text is extended by every letter and the results go to the back, so lengths never
    // decrease and the loop can stop at the first text of full length. "AB" with length 5 gives
    // 1+2+4+8+16+32 = 63 texts.
    for (std::size_t from = 0; out.size() > from && out[from].size() < maxLength; ++from)
        for (char c : alphabet) out.push_back(out[from] + c);
}

// The 63 names and 1365 patterns make 85995 pairs, few and short enough for the slow rule.
TEST(WildcardMatch, AgreesWithTheRetryRuleOnEveryShortPair) {
    std::vector<std::string> names, patterns;
    AllTexts("AB", 5, names);
    AllTexts("AB?*", 5, patterns);
    for (const std::string& name : names) {
        for (const std::string& pattern : patterns) {
            // The empty pattern is a rule of its own: the retry function would answer 0 for it
            // with any non-empty name.
            int expected = pattern.empty() ? 1 : RetryMatch(name, 0, pattern, 0);
            ASSERT_EQ(expected, WildcardMatch(name.c_str(), pattern.c_str())) << name << " ~ " << pattern;
        }
    }
}

TEST(WildcardMatch, ManyStarsTakeNoTime) {
    // A tag of 32 stars against a pattern of stars and other bytes: retrying every position of
    // every star would not end in any useful time.
    std::string name(32, '*');
    // The stars in the name are plain bytes. The first pattern needs a '#', which the name lacks,
    // so every way of placing its stars must be ruled out; the second finds this one 'z'.
    name[26] = 'z';
    EXPECT_EQ(0, WildcardMatch(name.c_str(), "*********#S\x7f*O^*"));
    EXPECT_EQ(1, WildcardMatch(name.c_str(), "*********z*"));
}

}  // namespace

namespace {

// A span of exactly `size` bytes on the heap, so that the sanitizer build catches a read or a
// write one byte outside it.
std::vector<char> ExactSpan(std::size_t size, char fill) { return std::vector<char>(size, fill); }

}  // namespace

TEST(ShortKey, IsTheSameHoweverMuchMayBeReadAfterTheWord) {
    // Twenty letters, so the lengths tried lie below, at and above the sixteen bytes a key keeps.
    const char* const word = "ABCDEFGHIJKLMNOPQRST";
    for (std::size_t length = 0; length <= 20; ++length) {
        // The reference: the first sixteen bytes zero-padded.
        unsigned char bytes[ShortKeyBytes] = {};
        for (std::size_t i = 0; i < length && i < ShortKeyBytes; ++i) bytes[i] = static_cast<unsigned char>(word[i]);
        std::uint64_t expected[2];
        std::memcpy(expected, bytes, sizeof bytes);
        ShortKey first{};
        // `readable` equal to `length` must come first, because that round sets the hash the other
        // rounds are compared with.
        for (std::size_t readable : {length, length + 1, length + 7, std::size_t{40}}) {
            // The bytes after the word are '#', not zero, so a key that let them in would differ:
            // "ABC" with ten readable bytes must still give "ABC" and thirteen zeros.
            std::vector<char> span = ExactSpan(readable, '#');
            // An empty vector may have a null `data()`, which `memcpy` must not be given even for
            // zero bytes.
            if (length) std::memcpy(span.data(), word, length);
            ShortKey key = MakeShortKey(span.data(), length, readable);
            ASSERT_EQ(expected[0], key.word[0]) << length << " of " << readable;
            ASSERT_EQ(expected[1], key.word[1]) << length << " of " << readable;
            if (readable == length) first = key;
            ASSERT_EQ(first.hash, key.hash) << length << " of " << readable;
        }
    }
}

TEST(FindFirstOf, FindsTheFirstSoughtByteAndReadsOnlyFromTheFloor) {
    for (std::size_t size = 0; size <= 40; ++size) {
        for (std::size_t from = 0; from <= size && from <= 20; from += 5) {
            // -1: none; else where the first sought byte stands.
            for (int at = -1; at < static_cast<int>(size); ++at) {
                std::vector<char> span = ExactSpan(size, 'x');
                // A sought byte before `from` must not count.
                if (from > 0) span[from - 1] = '%';
                // Alternates the two sought bytes by position so that both get found. `at` may
                // also lie before `from`, where the byte must be ignored.
                if (at >= 0) span[static_cast<std::size_t>(at)] = (at % 2) ? '%' : '\t';
                // A second sought byte right behind the first catches a search that reports a
                // later hit.
                if (at >= 0 && static_cast<std::size_t>(at) + 1 < size) span[static_cast<std::size_t>(at) + 1] = '%';
                const char* begin = span.data();
                const char* end = begin + size;
                const char* found = FindFirstOf<'%', '\t'>(begin + from, end, begin);
                // With nothing found the answer is `end`, not null.
                const char* expected = end;
                for (const char* p = begin + from; p < end; ++p)
                    if (*p == '%' || *p == '\t') {
                        expected = p;
                        break;
                    }
                // Compares offsets, because the test library would print a `const char*` as a C
                // string and these spans have no terminator.
                ASSERT_EQ(expected - begin, found - begin) << "size " << size << " from " << from << " at " << at;
                // With the floor at `from` the answer is the same.
                const char* fromFloor = FindFirstOf<'%', '\t'>(begin + from, end, begin + from);
                ASSERT_EQ(expected - begin, fromFloor - begin);
            }
        }
    }
}

TEST(CopyBytes, CopiesEveryLengthExactly) {
    for (std::size_t length = 0; length <= 140; ++length) {
        std::vector<char> from = ExactSpan(length, 0);
        // Letters that change from byte to byte reveal a block copied to a shifted place, which a
        // constant fill would hide.
        for (std::size_t i = 0; i < length; ++i) from[i] = static_cast<char>('a' + i % 26);
        // One guard on each side; the copy starts at index 1, so at length 0 just the two guards
        // remain and both must survive.
        std::vector<char> to = ExactSpan(length + 2, '#');
        CopyBytes(to.data() + 1, from.data(), length);
        ASSERT_EQ('#', to.front()) << length;
        ASSERT_EQ('#', to.back()) << length;
        ASSERT_TRUE(std::equal(from.begin(), from.end(), to.begin() + 1)) << length;
    }
}

TEST(TrimTrailing, DropsOnlyTheTrailingRunAndReadsOnlyFromTheFloor) {
    for (std::size_t size = 0; size <= 40; ++size) {
        for (std::size_t from = 0; from <= size && from <= 20; from += 5) {
            // The last byte that is not a blank, or none (-1).
            for (int last = -1; last < static_cast<int>(size); ++last) {
                std::vector<char> span = ExactSpan(size, ' ');
                // Puts an 'x' at every third place up to `last`, leaving blanks in between that
                // must be kept. With `last` 7 they stand at 0, 3 and 6, and the next line adds 7.
                for (int i = 0; i <= last; i += 3) span[static_cast<std::size_t>(i)] = 'x';
                if (last >= 0) span[static_cast<std::size_t>(last)] = 'x';
                const char* begin = span.data();
                // If everything from `from` on is blank, the result is `from` itself, even when an
                // 'x' stands before it: size 10, `from` 5 and `last` 3 give 5.
                std::size_t expected = from;
                for (std::size_t i = size; i > from; --i)
                    if (span[i - 1] != ' ') {
                        expected = i;
                        break;
                    }
                ASSERT_EQ(expected, static_cast<std::size_t>(TrimTrailing<' '>(begin + from, begin + size, begin) - begin))
                    << "size " << size << " from " << from << " last " << last;
                // With the floor at `from` nothing before the range may be read, and the answer
                // must not change.
                ASSERT_EQ(expected, static_cast<std::size_t>(
                                        TrimTrailing<' '>(begin + from, begin + size, begin + from) - begin));
            }
        }
    }
}
