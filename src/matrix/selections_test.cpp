// SPDX-License-Identifier: MIT
#include "matrix/selections.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Each text is parsed under the file name "f", and the result is flattened into one string, so
// that parsed selections and errors are checked by the same comparison. A failed parse is written
// as '!' followed by its error.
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
                // The colon is written even for a selection without words, so `got` is non-empty
                // from the second selection on and the separator falls between entries only.
                if (!got.empty()) got += ";";
                got += s.name + ":";
                for (std::size_t i = 0; i < s.words.size(); ++i) got += (i ? "," : "") + s.words[i];
            }
        }
        EXPECT_EQ(c.expected, got);
    }
}

TEST(ValidSelectionName, LengthAndCharacters) {
    // The longest accepted name has exactly MaxSelectionNameLength characters; one more is
    // refused.
    EXPECT_TRUE(ValidSelectionName(std::string(MaxSelectionNameLength, 'a')));
    EXPECT_FALSE(ValidSelectionName(std::string(MaxSelectionNameLength + 1, 'a')));
    EXPECT_FALSE(ValidSelectionName(""));
    EXPECT_FALSE(ValidSelectionName("-x"));
    // Names become path components of a snapshot, where ".." would lead out of its directory.
    EXPECT_FALSE(ValidSelectionName(".."));
    // The bytes c3 a9 are one letter in UTF-8, but names may hold ASCII letters only.
    EXPECT_FALSE(ValidSelectionName("caf\xc3\xa9"));
}

// DEFAULT comes fourth in the input but first in the result, and without words. PROD and DEV keep
// their order, are lowercased and get their own name as their single word. ALWAYS and A/B give no
// selection, and just one of the two is reported in `skipped`.
TEST(SelectionsFromConfigs, DefaultFirstThenEachConfigurationAlone) {
    std::vector<std::string> skipped;
    std::vector<Selection> got = SelectionsFromConfigs({"PROD", "ALWAYS", "DEFAULT", "A/B", "DEV"}, skipped);
    // An assertion that ends the test, because the checks after it index three elements.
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
    // K runs from 1 to N, so 0/3 and 4/3 are out of range and 1/0 leaves no possible K. The whole
    // text must be used up, which refuses 1/3x, and 9999999999 is more than a 32-bit unsigned can
    // hold.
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
        // What a refused text leaves in k and n is not checked.
        if (c.ok) {
            EXPECT_EQ(c.k, k);
            EXPECT_EQ(c.n, n);
        }
    }
}

// The names host0, host1 and so on are distinct, which the map by name in the sharding test below
// relies on.
std::vector<Selection> Hosts(std::size_t count) {
    std::vector<Selection> hosts;
    for (std::size_t i = 0; i < count; ++i) hosts.push_back({"host" + std::to_string(i), {}});
    return hosts;
}

TEST(ShardPositions, TheShardsOfNCoverEverySelectionOnce) {
    for (unsigned n = 1; n <= 6; ++n) {
        // With one selection and six shards at least five shards are empty, and with none all are;
        // both must work.
        for (std::size_t count : {0u, 1u, 5u, 12u}) {
            std::vector<int> seen(count, 0);
            // Counts how often each position is handed out over all shards. A count of 0 would be
            // a selection that no shard runs, 2 one that runs twice. The checked at() turns a
            // position past the list into a failure instead of a stray write.
            for (unsigned k = 1; k <= n; ++k)
                for (std::size_t position : ShardPositions(Hosts(count), k, n)) ++seen.at(position);
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(1, seen[i]) << "n=" << n << " count=" << count << " i=" << i;
        }
    }
}

TEST(ShardOf, FnvOfTheNameModN) {
    // The published FNV-1a 64 values: the assignment is documented, and must not change.
    EXPECT_EQ(0xcbf29ce484222325ull, SelectionHash(""));
    EXPECT_EQ(0xaf63dc4c8601ec8cull, SelectionHash("a"));
    EXPECT_EQ(0x85944171f73967e8ull, SelectionHash("foobar"));
    // The remainder lies between 0 and 6, and adding one makes it a shard number from 1 to 7. Here
    // the remainder is 6, so "foobar" belongs to shard 7.
    EXPECT_EQ(static_cast<unsigned>(0x85944171f73967e8ull % 7) + 1, ShardOf("foobar", 7));
    EXPECT_EQ(1u, ShardOf("anything", 1));
}

TEST(ShardOf, AddingASelectionMovesNoOther) {
    // The shard each host is run in, as the list places it.
    auto shards = [](const std::vector<Selection>& hosts) {
        std::map<std::string, unsigned> shard;
        for (unsigned k = 1; k <= 4; ++k)
            for (std::size_t position : ShardPositions(hosts, k, 4)) {
                // emplace reports false when the name is already in the map, which catches a host
                // that two shards both claim.
                EXPECT_TRUE(shard.emplace(hosts.at(position).name, k).second) << hosts[position].name;
                EXPECT_EQ(k, ShardOf(hosts[position].name, 4));
            }
        // With duplicates caught above, equal sizes mean that no host was left out.
        EXPECT_EQ(hosts.size(), shard.size());
        return shard;
    };
    std::vector<Selection> hosts = Hosts(40);
    std::map<std::string, unsigned> before = shards(hosts);
    // Inserting in the middle shifts every later host by one position, host7 from 7 to 8, so a
    // split by position instead of by name would show up here.
    hosts.insert(hosts.begin() + 7, Selection{"newcomer", {}});
    std::map<std::string, unsigned> after = shards(hosts);
    for (const auto& host : before) EXPECT_EQ(host.second, after.at(host.first)) << host.first;
}

TEST(ShardFromEnvironment, EachCiItsBaseAndEveryFault) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> variables;
        const char* expected;  // "K/N from VARIABLE", or "!" and a part of the error
    };
    // CI_NODE_INDEX counts from 1, the other two indexes from 0, so CIRCLE_NODE_INDEX 3 of 4
    // becomes shard 4/4. Variables of two CIs may be set together only when they name the same
    // shard.
    const Case cases[] = {
        {{{"CI_NODE_INDEX", "1"}, {"CI_NODE_TOTAL", "3"}}, "1/3 from CI_NODE_INDEX"},
        {{{"CI_NODE_INDEX", "3"}, {"CI_NODE_TOTAL", "3"}}, "3/3 from CI_NODE_INDEX"},
        {{{"BUILDKITE_PARALLEL_JOB", "0"}, {"BUILDKITE_PARALLEL_JOB_COUNT", "2"}}, "1/2 from BUILDKITE_PARALLEL_JOB"},
        {{{"CIRCLE_NODE_INDEX", "3"}, {"CIRCLE_NODE_TOTAL", "4"}}, "4/4 from CIRCLE_NODE_INDEX"},
        // Two CIs that agree (a runner that passes one's variables on to another).
        {{{"CI_NODE_INDEX", "2"}, {"CI_NODE_TOTAL", "2"}, {"CIRCLE_NODE_INDEX", "1"}, {"CIRCLE_NODE_TOTAL", "2"}},
         "2/2 from CI_NODE_INDEX"},
        {{}, "!no CI shard variables are set"},
        {{{"CI_NODE_TOTAL", "1"}}, "!CI_NODE_INDEX is not set, while CI_NODE_TOTAL is"},
        {{{"CIRCLE_NODE_INDEX", "0"}}, "!CIRCLE_NODE_TOTAL is not set, while CIRCLE_NODE_INDEX is"},
        {{{"CI_NODE_INDEX", "0"}, {"CI_NODE_TOTAL", "3"}}, "!bad CI_NODE_INDEX '0' (from 1 to 3 with CI_NODE_TOTAL=3)"},
        {{{"CI_NODE_INDEX", "4"}, {"CI_NODE_TOTAL", "3"}}, "!bad CI_NODE_INDEX '4'"},
        {{{"BUILDKITE_PARALLEL_JOB", "2"}, {"BUILDKITE_PARALLEL_JOB_COUNT", "2"}},
         "!bad BUILDKITE_PARALLEL_JOB '2' (from 0 to 1"},
        {{{"CIRCLE_NODE_INDEX", "-1"}, {"CIRCLE_NODE_TOTAL", "2"}}, "!bad CIRCLE_NODE_INDEX '-1'"},
        {{{"CIRCLE_NODE_INDEX", "1"}, {"CIRCLE_NODE_TOTAL", "two"}}, "!bad CIRCLE_NODE_TOTAL 'two'"},
        {{{"CI_NODE_INDEX", ""}, {"CI_NODE_TOTAL", "2"}}, "!bad CI_NODE_INDEX ''"},
        {{{"CI_NODE_INDEX", "1"}, {"CI_NODE_TOTAL", "0"}}, "!bad CI_NODE_TOTAL '0'"},
        {{{"CI_NODE_INDEX", " 1"}, {"CI_NODE_TOTAL", "2"}}, "!bad CI_NODE_INDEX ' 1'"},
        {{{"CI_NODE_INDEX", "1"}, {"CI_NODE_TOTAL", "9999999999"}}, "!bad CI_NODE_TOTAL"},
        {{{"CI_NODE_INDEX", "1"}, {"CI_NODE_TOTAL", "2"}, {"BUILDKITE_PARALLEL_JOB", "1"},
          {"BUILDKITE_PARALLEL_JOB_COUNT", "2"}},
         "!BUILDKITE_PARALLEL_JOB and BUILDKITE_PARALLEL_JOB_COUNT name shard 2/2, while CI_NODE_INDEX names 1/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Stands in for the process environment, so the variables of a CI that runs this test
        // cannot change the outcome.
        auto lookup = [&c](const char* name) -> const char* {
            for (const auto& [variable, value] : c.variables)
                if (std::string(variable) == name) return value;
            // Null means unset, which differs from set but empty: an empty CI_NODE_INDEX is
            // reported as a bad value, not as missing.
            return nullptr;
        };
        unsigned k = 0, n = 0;
        std::string source, error;
        bool ok = ShardFromEnvironment(lookup, k, n, source, error);
        std::string got = ok ? std::to_string(k) + "/" + std::to_string(n) + " from " + source : "!" + error;
        // An expected error is matched as a prefix, so a row may give just the start of a long
        // message; a success must match in full.
        if (c.expected[0] == '!')
            EXPECT_EQ(0u, got.find(c.expected)) << got;
        else
            EXPECT_EQ(c.expected, got);
    }
}

}  // namespace
