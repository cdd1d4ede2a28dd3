// SPDX-License-Identifier: MIT
#include "matrix/selections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseSelections, NamesWordsCommentsAndErrors) {
    struct Case {
        const char* text;
        const char* expected;  // "name:word,word;..." or "!error"
    };
    const Case cases[] = {
        {"web1 prod api\nweb2\n", "web1:prod,api;web2:"},
        {"# comment\n\n  \t\nweb1  prod # api\n", "web1:prod"},
        {"web1 !gzip\r\n", "web1:!gzip"},
        {"a.b+c-d_1 x", "a.b+c-d_1:x"},
        {"web1\nWEB1\n", "!f:2: selection 'WEB1' is already named on line 1"},
        {"ok\n.hidden\n", "!f:2: bad selection name '.hidden' (letters, digits, '_', '.', '+', '-', not starting with '.', '+' or '-')"},
        {"a/b x\n", "!f:1: bad selection name 'a/b' (letters, digits, '_', '.', '+', '-', not starting with '.', '+' or '-')"},
        {"web1 -fother.ini\n", "!f:1: '-fother.ini' is an option, not a switch or configuration name"},
        {"web1 /p\n", "!f:1: '/p' is an option, not a switch or configuration name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Selection> selections;
        std::string error;
        bool ok = ParseSelections(c.text, "f", selections, error);
        std::string got;
        if (!ok) {
            got = "!" + error;
        } else {
            for (const Selection& s : selections) {
                if (!got.empty()) got += ";";
                got += s.name + ":";
                for (std::size_t i = 0; i < s.words.size(); ++i) got += (i ? "," : "") + s.words[i];
            }
        }
        EXPECT_EQ(c.expected, got);
    }
}

TEST(ValidSelectionName, LengthAndCharacters) {
    EXPECT_TRUE(ValidSelectionName(std::string(MaxSelectionNameLength, 'a')));
    EXPECT_FALSE(ValidSelectionName(std::string(MaxSelectionNameLength + 1, 'a')));
    EXPECT_FALSE(ValidSelectionName(""));
    EXPECT_FALSE(ValidSelectionName("-x"));
    EXPECT_FALSE(ValidSelectionName(".."));
    EXPECT_FALSE(ValidSelectionName("caf\xc3\xa9"));
}

TEST(SelectionsFromConfigs, DefaultFirstThenEachConfigurationAlone) {
    std::vector<std::string> skipped;
    std::vector<Selection> got = SelectionsFromConfigs({"PROD", "ALWAYS", "DEFAULT", "A/B", "DEV"}, skipped);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("default", got[0].name);
    EXPECT_TRUE(got[0].words.empty());
    EXPECT_EQ("prod", got[1].name);
    EXPECT_EQ(std::vector<std::string>{"prod"}, got[1].words);
    EXPECT_EQ("dev", got[2].name);
    ASSERT_EQ(1u, skipped.size());
}

TEST(ParseShard, OneBasedKOfN) {
    struct Case {
        const char* text;
        bool ok;
        unsigned k, n;
    };
    const Case cases[] = {
        {"1/1", true, 1, 1}, {"2/3", true, 2, 3}, {"3/3", true, 3, 3},   {"0/3", false, 0, 0},
        {"4/3", false, 0, 0}, {"1/0", false, 0, 0}, {"1", false, 0, 0},   {"/3", false, 0, 0},
        {"1/", false, 0, 0},  {"a/3", false, 0, 0}, {"1/3x", false, 0, 0}, {"-1/3", false, 0, 0},
        {"1/9999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned k = 0, n = 0;
        EXPECT_EQ(c.ok, ParseShard(c.text, k, n));
        if (c.ok) {
            EXPECT_EQ(c.k, k);
            EXPECT_EQ(c.n, n);
        }
    }
}

TEST(ShardPositions, TheShardsOfNCoverEverySelectionOnce) {
    for (unsigned n = 1; n <= 6; ++n) {
        for (std::size_t count : {0u, 1u, 5u, 12u}) {
            std::vector<int> seen(count, 0);
            for (unsigned k = 1; k <= n; ++k)
                for (std::size_t position : ShardPositions(count, k, n)) ++seen.at(position);
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(1, seen[i]) << "n=" << n << " count=" << count << " i=" << i;
        }
    }
    EXPECT_EQ((std::vector<std::size_t>{1, 4}), ShardPositions(7, 2, 3));
}

}  // namespace
