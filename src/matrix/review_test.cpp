// SPDX-License-Identifier: MIT
#include "matrix/review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A selection's result with one chunk per {kind, path, text}.
SelectionResult WithChunks(const std::vector<DiffChunk>& chunks) {
    SelectionResult result;
    result.chunks = chunks;
    return result;
}

// Offset and length stay 0 because GroupHunks reads only the kind, path and text of a chunk.
DiffChunk Chunk(const char* kind, const char* path, const std::string& text) { return {kind, path, 0, 0, text}; }

// The selection's name is in both lines, so headers differ between selections even where the hunks
// below them are equal; grouping must therefore not compare headers.
std::string Header(const char* selection) {
    return std::string("--- snap/") + selection + "/a.conf\n+++ out/" + selection + "/a.conf\n";
}

// Each hunk ends in a newline, so that hunks can be joined after a header: a hunk is split off
// only where a line starts with "@@ ".
const std::string PortHunk = "@@ -1 +1 @@ <- site.ini(4)\n-port=80\n+port=8080\n";
const std::string RootHunk = "@@ -3 +3 @@ <- site.ini(9) when WEB\n-root=/var\n+root=/srv\n";

TEST(GroupHunks, TheSameHunkOnceWithEverySelectionThatHasIt) {
    std::vector<SelectionResult> results = {
        WithChunks({Chunk("changed", "a.conf", Header("web1") + PortHunk + RootHunk)}),
        WithChunks({Chunk("changed", "a.conf", Header("web2") + PortHunk)}),
        WithChunks({Chunk("changed", "b.conf", "--- snap/db/b.conf\n+++ out/db/b.conf\n" + PortHunk)}),
        WithChunks({Chunk("changed", "a.conf", Header("web3") + RootHunk + PortHunk)}),
    };
    std::vector<SharedHunk> groups = GroupHunks(results);
    ASSERT_EQ(3u, groups.size());
    // In the order they first appear; the header is the first selection's.
    EXPECT_EQ(PortHunk, groups[0].hunk);
    EXPECT_EQ(Header("web1"), groups[0].header);
    // Selection 3 has the two hunks in reverse order and still joins both groups; selection 2 has
    // the same text, but under b.conf.
    EXPECT_EQ((std::vector<std::size_t>{0, 1, 3}), groups[0].selections);
    EXPECT_EQ(RootHunk, groups[1].hunk);
    EXPECT_EQ((std::vector<std::size_t>{0, 3}), groups[1].selections);
    // The same lines in another file are another change.
    EXPECT_EQ("b.conf", groups[2].path);
    EXPECT_EQ((std::vector<std::size_t>{2}), groups[2].selections);
}

TEST(GroupHunks, OneLineStatesShareButAChunkWithoutHunksDoesNot) {
    std::vector<SelectionResult> results = {
        WithChunks({Chunk("new", "empty", "New empty file: out/a/empty\n"),
                    Chunk("changed", "blob", "Binary files snap/a/blob and out/a/blob differ\n")}),
        WithChunks({Chunk("new", "empty", "New empty file: out/b/empty\n"),
                    Chunk("changed", "blob", "Binary files snap/b/blob and out/b/blob differ\n")}),
    };
    std::vector<SharedHunk> groups = GroupHunks(results);
    // Both "new" chunks key on owner 0 and meet in one group; the "changed" chunks without hunks
    // key on owners 1 and 2 and stay apart.
    ASSERT_EQ(3u, groups.size());
    // The texts name out/a and out/b, yet they share a group since a chunk without hunks has an
    // empty text key; the first selection's text is kept.
    EXPECT_EQ("New empty file: out/a/empty\n", groups[0].hunk);
    EXPECT_EQ((std::vector<std::size_t>{0, 1}), groups[0].selections);
    // Two binary files that differ need not differ alike.
    EXPECT_EQ((std::vector<std::size_t>{0}), groups[1].selections);
    EXPECT_EQ((std::vector<std::size_t>{1}), groups[2].selections);
}

TEST(GroupHunks, TheSameLinesUnderAnotherScriptLineAreAnotherChange) {
    // Differs from PortHunk only in the script line number, 7 instead of 4, which is part of the
    // compared text.
    std::string elsewhere = "@@ -1 +1 @@ <- site.ini(7)\n-port=80\n+port=8080\n";
    std::vector<SelectionResult> results = {
        WithChunks({Chunk("changed", "a.conf", Header("x") + PortHunk)}),
        WithChunks({Chunk("changed", "a.conf", Header("y") + elsewhere)}),
        WithChunks({}),
    };
    // The third selection has no chunks and adds no group.
    EXPECT_EQ(2u, GroupHunks(results).size());
}

}  // namespace
