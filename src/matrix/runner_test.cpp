// SPDX-License-Identifier: MIT
#include "matrix/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace {

// Sends a list of diff chunks through ChunkRecord and back through ReadChunkRecord, then gives the
// reader malformed records that it must refuse, with 52 as the diff length that bounds offset plus
// length.
TEST(ChunkRecord, ReadsBackWhatItWroteAndRefusesTheRest) {
    // The chunks meet end to end, 0+40 then 40+12, and the empty one starts at 52, so an offset
    // equal to the diff length must pass.
    std::vector<DiffChunk> chunks = {
        {"changed", "conf/a b.conf", 0, 40, ""}, {StatusChunk, StatusChunk, 40, 12, ""}, {"new", "empty", 52, 0, ""}};
    std::vector<DiffChunk> back;
    ASSERT_TRUE(ReadChunkRecord(ChunkRecord(chunks), 52, back));
    ASSERT_EQ(3u, back.size());
    EXPECT_EQ("conf/a b.conf", back[0].path);
    EXPECT_EQ(40u, back[1].offset);
    EXPECT_EQ(12u, back[1].length);
    EXPECT_EQ("new", back[2].kind);
    const char* bad[] = {
        "changed 0 40\n",     // no path
        "changed x 4 a\n",    // not a number
        "changed 50 10 a\n",  // past the end of the diff
        "changed 0 99999999999999999999 a\n",
        " 0 1 a\n",  // no kind
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ReadChunkRecord(text, 52, back));
    }
}

}  // namespace
