// SPDX-License-Identifier: MIT
#include "matrix/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs SplitLines over a table of texts: a closing line feed adds no line, so "a" and "a\n" give
// the same result, while a lone "\n" gives one empty line.
TEST(SplitLines, LastLineWithOrWithoutLineFeed) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"tab\there\n", {"tab\there"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.lines, SplitLines(c.text));
    }
}

}  // namespace
