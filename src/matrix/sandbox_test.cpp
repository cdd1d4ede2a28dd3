// SPDX-License-Identifier: MIT
#include "matrix/sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "matrix/tree.h"

namespace {

// Tests the two steps that lead from a file name to an open file below a root directory.
// SandboxPlace reduces a name to path parts and is checked against a table of plain strings.
// SandboxOpenAt opens such parts from a root descriptor, so it gets a real temporary tree whose
// links lead outside it, and the tests look at the outside directory as well as at the result.
TEST(SandboxPlace, AbsoluteRelativeAndClimbingNames) {
    struct Case {
        const char* name;
        PlaceVerdict verdict;
        const char* place;
    };
    // A leading slash means the root of the tree, so "/../etc/passwd" climbs. The depth counts at
    // each step: "a/../../x" goes 1, 0, then below the root, and the later "x" does not redeem it.
    const Case cases[] = {
        {"a.txt", PlaceVerdict::Inside, "a.txt"},
        {"/etc/x.conf", PlaceVerdict::Inside, "etc/x.conf"},
        {"//etc//./x", PlaceVerdict::Inside, "etc/x"},
        {"a/../b", PlaceVerdict::Inside, "b"},
        {"a/b/../../c", PlaceVerdict::Inside, "c"},
        {"../x", PlaceVerdict::Climbs, ""},
        {"a/../../x", PlaceVerdict::Climbs, ""},
        {"/../etc/passwd", PlaceVerdict::Climbs, ""},
        {"..", PlaceVerdict::Climbs, ""},
        {"...", PlaceVerdict::Inside, "..."},
        {"..x/y", PlaceVerdict::Inside, "..x/y"},
        {"/", PlaceVerdict::Empty, ""},
        {"./", PlaceVerdict::Empty, ""},
        {"a/..", PlaceVerdict::Empty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> parts;
        EXPECT_EQ(c.verdict, SandboxPlace(c.name, parts));
        if (c.verdict == PlaceVerdict::Inside) {
            std::string joined;
            for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
            EXPECT_EQ(c.place, joined);
        }
    }
}

// A scratch tree with a link to a directory outside it and a link as a file.
class SandboxOpenAtTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk-sandbox-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        ASSERT_EQ(0, mkdir((dir_ + "/tree").c_str(), 0777));
        ASSERT_EQ(0, mkdir((dir_ + "/outside").c_str(), 0777));
        ASSERT_EQ(0, symlink("../outside", (dir_ + "/tree/link").c_str()));
        // The target does not exist, so an open that followed the link with O_CREAT would create
        // it, and the last check of the test would see it.
        ASSERT_EQ(0, symlink("../outside/f", (dir_ + "/tree/file-link").c_str()));
        root_ = open((dir_ + "/tree").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(root_, 0);
    }
    void TearDown() override {
        close(root_);
        std::string error;
        RemoveTree(dir_, error);
    }
    // The caller owns the returned descriptor. The final true lets missing parent directories be
    // made, which the "a/b/c.txt" case needs.
    int Open(std::vector<std::string> parts) {
        return SandboxOpenAt(root_, parts, O_WRONLY | O_CREAT | O_TRUNC, true);
    }
    std::string dir_;
    int root_ = -1;
};

TEST_F(SandboxOpenAtTest, MakesDirectoriesAndRefusesLinks) {
    int fd = Open({"a", "b", "c.txt"});
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat info;
    EXPECT_EQ(0, stat((dir_ + "/tree/a/b/c.txt").c_str(), &info));

    // One link stands in the middle of the path and the other is its last part. Both must give
    // ELOOP, the value by which the sandbox's callers recognise a link.
    EXPECT_EQ(-1, Open({"link", "x.txt"}));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(-1, Open({"file-link"}));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_NE(0, stat((dir_ + "/outside/x.txt").c_str(), &info));
    EXPECT_NE(0, stat((dir_ + "/outside/f").c_str(), &info));
}

}  // namespace
