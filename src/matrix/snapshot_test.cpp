// SPDX-License-Identifier: MIT
#include "matrix/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A round trip: the link is left out, while the setuid bit and the blank inside a path survive.
TEST(ModeRecord, FourOctalDigitsAndThePathOfEachRegularFile) {
    std::vector<TreeEntry> entries = {{"bin/run me", 'f', 10, 04755}, {"link", 'l', 0, 0777}, {"a.conf", 'f', 3, 0600}};
    std::string text = ModeRecord(entries);
    EXPECT_EQ("4755 bin/run me\n0600 a.conf\n", text);
    std::vector<FileMode> files;
    ASSERT_TRUE(ReadModeRecord(text, files));
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("bin/run me", files[0].path);
    EXPECT_EQ(04755u, files[0].mode);
    // In turn: no blank, twice, then a digit that is not octal, an empty mode and letters for a
    // mode.
    for (const char* bad : {"644\n", "0644\n", "0648 a\n", " a\n", "rw-r--r-- a\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ReadModeRecord(bad, files));
    }
}

}  // namespace
