// SPDX-License-Identifier: MIT
#include "script/dispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Checks that the special words in the dispatch table, the Vim syntax file and the fuzzing
// dictionary agree. The two text files are read from the source tree, and a file that can't be
// opened reads as an empty string, which the test's assertions catch.
std::string ReadSourceFile(const std::string& relative) {
    std::ifstream in(std::string(VELK_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words the Vim syntax file highlights as special: the alternatives of velkSpecial.
std::set<std::string> VimSpecialWords() {
    const std::string syntax = ReadSourceFile("contrib/vim/syntax/velk.vim");
    const std::string lead = "syn match   velkSpecial";
    std::set<std::string> words;
    std::size_t at = syntax.find(lead);
    if (at == std::string::npos) return words;
    std::size_t open = syntax.find("#\\%(", at);
    std::size_t close = syntax.find("\\)", open);
    // Also covers a missing opening mark, before the lengths below are worked out from the
    // positions.
    if (open == std::string::npos || close == std::string::npos) return words;
    // The 4 is the length of the opening mark, #\%( as the file spells it.
    std::string list = syntax.substr(open + 4, close - open - 4);
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = list.find("\\|", start);
        // The '#' stands outside the group, so it is put back on each word. In IF\|ELSE the bar is
        // at 2, so the next word starts at 4.
        words.insert("#" + list.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 2;
    }
    return words;
}

// Every special word is highlighted by the Vim syntax file, which highlights no other, and is
// offered to the fuzzer by its dictionary.
TEST(SpecialWords, AreInTheVimSyntaxAndTheFuzzDictionary) {
    const std::set<std::string> vim = VimSpecialWords();
    // Stops here, since an empty set would report every word as missing.
    ASSERT_FALSE(vim.empty()) << "no velkSpecial match in contrib/vim/syntax/velk.vim";
    const std::string dictionary = ReadSourceFile("fuzz/velk.dict");
    ASSERT_FALSE(dictionary.empty()) << "fuzz/velk.dict not read";
    std::set<std::string> table;
    for (std::size_t i = 0; i < SpecialWordCount; ++i) {
        const std::string word = SpecialWordTable[i].word;
        table.insert(word);
        EXPECT_EQ(1u, vim.count(word)) << word << " is missing from contrib/vim/syntax/velk.vim";
        // The quote before the word and the blank or quote after it keep a longer entry from
        // passing for a shorter word.
        const bool offered = dictionary.find("\"" + word + " ") != std::string::npos ||
                             dictionary.find("\"" + word + "\"") != std::string::npos;
        EXPECT_TRUE(offered) << word << " is missing from fuzz/velk.dict";
    }
    // The other direction: a word highlighted but no longer in the table fails here.
    for (const std::string& word : vim) EXPECT_EQ(1u, table.count(word)) << word << " is no special word";
}

}  // namespace
