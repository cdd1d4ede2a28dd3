// SPDX-License-Identifier: MIT
// Unit tests of velk-apply's journal recovery and of the small rules its files follow.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apply/file_ops.h"
#include "apply/journal.h"
#include "apply/process.h"

namespace {

// A file that cannot be opened reads as "", so a missing file fails a comparison with expected
// text instead of stopping the test.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Builds one journal line: kind, device, inode, then both paths, each after its length in bytes.
// The path "/a/b" becomes "4:/a/b", and an empty `other` becomes "0:". The file `identityOf` must
// exist by now, because its device and inode are read here.
std::string Record(char kind, const std::string& identityOf, const std::string& path, const std::string& other) {
    struct stat info {};
    stat(identityOf.c_str(), &info);
    return std::string(1, kind) + " " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
           std::to_string(path.size()) + ":" + path + " " + std::to_string(other.size()) + ":" + other + "\n";
}

class JournalRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velk-journal-test.XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable buffer, and
        // `pattern` holds the real directory afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        state_ = dir_ + "/state";
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        JournalConfigure(state_);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The configured directory outlives the fixture, so it goes back to the default once the
        // temporary one is gone.
        JournalConfigure("");
    }
    std::string dir_, state_;
};

}  // namespace

TEST(ApplyPlaceholders, OnlyUnquotedOnesAreTaken) {
    // The rows are C++ literals: the shell sees echo \"%s in the fifth, where the escaped quote
    // opens nothing. In the last, the apostrophe inside double quotes opens nothing either.
    struct Row {
        const char* command;
        bool refused;
    } rows[] = {
        {"test -s %s", false},      {"test -s \"%s\"", true},      {"test -s '%s'", true},
        {"echo 'a' %s 'b'", false}, {"echo \\\"%s", false},        {"sh -c 'x \"$1\"' sh %s %t", false},
        {"echo \"%t\" %s", true},   {"printf '%%s\\n' %s", false}, {"echo \"it's\" %s", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(!PlaceholderInQuotes(row.command).empty(), row.refused);
    }
}

TEST(ApplyFileOps, SuffixIsTheLastDotOn) {
    // A dot that begins the file name starts no suffix, so "d/.bashrc" gives "".
    struct Row {
        const char* path;
        const char* suffix;
    } rows[] = {
        {"a/b.conf", ".conf"}, {"backup.service", ".service"}, {"sudoers", ""}, {"d/.bashrc", ""}, {"x.tar.gz", ".gz"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(SuffixPart(row.path), row.suffix);
    }
}

TEST_F(JournalRecovery, UndoesWhatAKilledRunDidAndIgnoresATornRecord) {
    std::string target = dir_ + "/a.conf", keep = dir_ + "/.a.conf.velk-keep", created = dir_ + "/new.conf";
    WriteText(target, "new\n");
    WriteText(keep, "old\n");
    WriteText(created, "made\n");
    // The 'K' note carries the identity of `keep`, since `target` already holds the new file. The
    // last record promises 40 bytes of path but has 5 and no newline, like a write cut short.
    std::string journal = Record('K', keep, target, keep) + Record('N', created, created, "") + "T 1 2 40:/torn";
    WriteText(state_ + "/journal.abcdef", journal);
    EXPECT_TRUE(JournalRecover());
    EXPECT_EQ(ReadText(target), "old\n");
    EXPECT_NE(access(keep.c_str(), F_OK), 0);
    EXPECT_NE(access(created.c_str(), F_OK), 0);
    EXPECT_NE(access((state_ + "/journal.abcdef").c_str(), F_OK), 0);
}

TEST_F(JournalRecovery, CompletesACommittedRunAndLeavesFilesItDidNotMake) {
    std::string target = dir_ + "/a.conf", keep = dir_ + "/.a.conf.velk-keep", other = dir_ + "/other";
    WriteText(target, "new\n");
    WriteText(keep, "old\n");
    WriteText(other, "someone else's\n");
    // A note whose file is not there under that identity (another file took the name) is left alone.
    std::string journal = Record('K', keep, target, keep) + Record('T', target, other, "") + "C\n";
    // The closing "C" line decides the direction: the same 'K' note that led back to the old text
    // above now leads to `keep` being removed and `target` staying new.
    WriteText(state_ + "/journal.ghijkl", journal);
    EXPECT_TRUE(JournalRecover());
    EXPECT_EQ(ReadText(target), "new\n");
    EXPECT_NE(access(keep.c_str(), F_OK), 0);
    EXPECT_EQ(ReadText(other), "someone else's\n");
}
