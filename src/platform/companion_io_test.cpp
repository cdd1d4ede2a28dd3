// SPDX-License-Identifier: MIT
#include "platform/companion_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A scratch directory below TMPDIR, removed at the end.
struct Scratch {
    std::string dir;
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string stem = std::string(base && *base ? base : "/tmp") + "/companion_io.XXXXXX";
        // mkdtemp fills in the X's inside the string itself. On failure the directory stays empty,
        // which the tests check first and the destructor takes as nothing to remove.
        dir = mkdtemp(&stem[0]) ? stem : "";
    }
    ~Scratch() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string Write(const char* name, const std::string& text) const {
        std::string path = dir + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        return path;
    }
    std::string Read(const std::string& path) const {
        std::string text;
        // A file that does not open reads as empty text, the same as an empty file.
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            char chunk[4096];
            std::size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
            std::fclose(file);
        }
        return text;
    }
};

TEST(WriteAll, EveryByteOrTheError) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    // 3 << 20 is 3145728 bytes, a size that a single write need not take whole.
    std::string path = scratch.dir + "/out", data(3 << 20, 'x');
    data[12345] = '\n';
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, data.data(), data.size()));
    // With size 0 the loop body does not run, so the answer is true and the file stays as it was.
    EXPECT_TRUE(WriteAll(fd, data.data(), 0));
    close(fd);
    EXPECT_EQ(data, scratch.Read(path));

    // Writes to this device fail with ENOSPC, which gives a full disk without filling one.
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    errno = 0;
    EXPECT_FALSE(WriteAll(full, "x", 1));
    EXPECT_EQ(ENOSPC, errno);
    close(full);
}

TEST(RunDiff, StatusLabelsAndOutput) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    std::string a = scratch.Write("a", "one\ntwo\n"), b = scratch.Write("b", "one\n2\n");
    struct Case {
        std::string oldPath, newPath;
        int status;
        std::string start;  // how the output starts
    };
    // The labels replace the paths in the two header lines, so the expected text does not depend
    // on the scratch directory. For the missing file diff complains on standard error, which
    // leaves the output file empty.
    const Case cases[] = {
        {a, a, 0, ""},
        {a, b, 1, "--- OLD\n+++ NEW\n@@ -1,2 +1,2 @@\n one\n-two\n+2\n"},
        {"/dev/null", b, 1, "--- OLD\n+++ NEW\n@@ -0,0 +1,2 @@\n+one\n+2\n"},
        {a, scratch.dir + "/missing", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newPath);
        std::string out = scratch.dir + "/diff";
        // The cases share one output file; O_TRUNC clears what the case before wrote.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.status, RunDiff(c.oldPath.c_str(), "OLD", c.newPath.c_str(), "NEW", fd));
        close(fd);
        EXPECT_EQ(c.start, scratch.Read(out));
    }
}

}  // namespace
