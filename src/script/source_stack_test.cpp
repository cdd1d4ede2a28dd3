// SPDX-License-Identifier: MIT
#include "script/source_stack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/globals.h"

namespace {

// What the reader must hand out for `text`: the pieces fgets would read into `capacity` bytes.
std::vector<std::string> FgetsPieces(const std::string& text, std::size_t capacity) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t take = 0;
        while (at + take < text.size() && take < capacity - 1) {
            ++take;
            if (text[at + take - 1] == '\n') break;
        }
        pieces.push_back(text.substr(at, take));
        at += take;
    }
    return pieces;
}

// A script of lines of every length up to past the line limit, NULs and CR LF ends among them,
// long enough that lines straddle several ends of the reader's blocks at different places.
std::string StraddlingScript() {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) {
        std::size_t length = static_cast<std::size_t>((i * 37) % 131);
        // Lines at and past the limit: 511 characters and the line feed are one piece, 512 two.
        const std::size_t longOnes[] = {510, 511, 512, 513, 700, 1100};
        if (i % 97 == 0) length = longOnes[(i / 97) % 6];
        std::string line(length, static_cast<char>('a' + i % 26));
        if (i % 13 == 0 && length > 3) line[length / 2] = '\0';
        if (i % 7 == 0) line += '\r';
        text += line + '\n';
    }
    return text + "last line without a line feed";
}

class SourceStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (ListHandle* list : Lists) ASSERT_EQ(1, ListCreate(*list));
        PrepareSourceStack();
        char pattern[] = "/tmp/velk-source-XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_NE(-1, fd);
        close(fd);
        path = pattern;
        text = StraddlingScript();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), file));
        std::fclose(file);
    }

    void TearDown() override {
        PrepareSourceStack();
        for (ListHandle* list : Lists) ListDestroy(*list);
        std::remove(path.c_str());
    }

    static constexpr ListHandle* Lists[] = {&SwitchList, &MacroList, &ConfigList, &FileList, &SourceList};
    std::string path;
    std::string text;
};

TEST_F(SourceStackTest, LinesTakenInPlaceOrReadAreThoseOfFgets) {
    const std::vector<std::string> expected = FgetsPieces(text, MaxLineLength);
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "taken in place" : "read into the buffer");
        ASSERT_EQ(1, OpenSource(path.c_str()));
        char buffer[LineSize];
        std::size_t index = 0, length = 0, handedOut = 0;
        for (;;) {
            char* line = inPlace ? TakeSourceLine(buffer, MaxLineLength, length)
                                 : ReadSourceLine(buffer, MaxLineLength, &length);
            if (!line) break;
            ASSERT_LT(index, expected.size());
            ASSERT_EQ(expected[index], std::string(line, length)) << "piece " << index;
            if (!inPlace) {
                ASSERT_EQ(0, line[length]) << "piece " << index;
            } else if (line != buffer) {
                // Only a piece that ends in a line feed may be handed out where it lies.
                ASSERT_EQ('\n', line[length - 1]) << "piece " << index;
                ++handedOut;
            }
            ASSERT_EQ(index + 1, CurrentSourceLine());
            ++index;
        }
        ASSERT_EQ(expected.size(), index);
        if (inPlace) {
            ASSERT_LT(expected.size() / 2, handedOut) << "most lines are not copied";
        }
    }
}

}  // namespace
