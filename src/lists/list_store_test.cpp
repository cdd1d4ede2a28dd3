// SPDX-License-Identifier: MIT
#include "lists/list_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// A small record of one fixed size, as every table of the program uses.
struct Item {
    // Holds seven characters and the terminating zero.
    char name[8];
};
constexpr std::int16_t ItemSize = sizeof(Item);

// The item starts zeroed and strncpy stops one byte short, so the name is always terminated and
// equal names give equal bytes.
Item MakeItem(const char* name) {
    Item item{};
    std::strncpy(item.name, name, sizeof item.name - 1);
    return item;
}

// A record whose key does not start at its first byte, so that an index at the wrong offset shows.
struct Keyed {
    // Four bytes of id put the key at offset 4, and with its 12 bytes the record comes to 16.
    std::int32_t id;
    char key[12];
};
constexpr std::int16_t KeyedSize = sizeof(Keyed);
constexpr std::int16_t KeyOffset = offsetof(Keyed, key);

// The slots are global: every list a test makes is destroyed again, even when the test fails.
class ListStoreTest : public ::testing::Test {
protected:
    // Destroying through a reference writes -1 into made_. A test that destroys a list by way of
    // its made_ element therefore leaves nothing to do here.
    void TearDown() override {
        for (ListHandle& handle : made_)
            if (handle != -1) ListDestroy(handle);
    }

    // EXPECT is used because the ASSERT macros cannot leave a function that returns a value. The
    // handle goes into made_ even then, and a -1 there is skipped by TearDown.
    ListHandle Make() {
        ListHandle handle = -1;
        EXPECT_EQ(1, ListCreate(handle));
        made_.push_back(handle);
        return handle;
    }

    // A failed ASSERT leaves only this helper, not the test that called it.
    static void Add(ListHandle handle, const char* name) {
        Item item = MakeItem(name);
        ASSERT_EQ(1, ListAdd(handle, ItemSize, &item));
    }

    static void Append(ListHandle handle, const char* name) {
        // On an empty list this finds nothing and leaves the cursor none, and Add then makes the
        // first record.
        ListLast(handle);
        Add(handle, name);
    }

    // The record at the cursor, or "-" when the cursor is none. Does not move the cursor.
    static std::string AtCursor(ListHandle handle) {
        Item item{};
        // Goes in as the buffer's capacity and comes back as the record's true size, which is why
        // it can be checked below.
        std::int16_t size = ItemSize;
        if (!ListGet(handle, size, &item)) return "-";
        EXPECT_EQ(ItemSize, size);
        return item.name;
    }

    // The records first to last, checked against the walk from last to first so that a broken
    // back link shows. Moves the cursor.
    static std::string Contents(ListHandle handle) {
        // Ends with the cursor none, since the backward walk runs off the front; a test that needs
        // a position afterwards must set it again.
        std::string forward;
        for (std::int16_t on = ListFirst(handle); on; on = ListNext(handle)) forward += AtCursor(handle);
        std::string backward;
        // Each record is put in front of the earlier ones, so a sound list X, Y, Z reads "XYZ"
        // from both directions.
        for (std::int16_t on = ListLast(handle); on; on = ListPrev(handle)) backward.insert(0, AtCursor(handle));
        EXPECT_EQ(forward, backward) << "forward and backward links disagree";
        return forward;
    }

    std::vector<ListHandle> made_;
};

TEST_F(ListStoreTest, HandsOutSlotsInOrderAndRefusesTheTwentyFirst) {
    // The slot numbers are exact because TearDown leaves no list behind: the first Make gets 0 and
    // the last gets 19.
    for (int expected = 0; expected < MaxLists; ++expected) EXPECT_EQ(expected, Make());

    // A number no slot has, so that a handle written in spite of the refusal would show.
    ListHandle extra = 77;
    EXPECT_EQ(0, ListCreate(extra));
    EXPECT_EQ(77, extra);
}

TEST_F(ListStoreTest, GenerationChangesWithEveryChangeAndNeverComesBack) {
    ListHandle list = Make();
    // Holds every generation met so far. Each new one is compared with all of them, as a
    // comparison with the latest alone would miss a number that came back.
    std::vector<std::uint64_t> seen = {ListGeneration(list)};
    auto expectNew = [&](const char* step) {
        std::uint64_t now = ListGeneration(list);
        for (std::uint64_t old : seen) EXPECT_NE(old, now) << step;
        seen.push_back(now);
    };
    Add(list, "X");
    expectNew("add");
    Item item = MakeItem("Y");
    ASSERT_EQ(1, ListUpdate(list, ItemSize, &item));
    expectNew("update");
    ASSERT_EQ(1, ListDelete(list));
    expectNew("delete");
    Add(list, "Z");
    expectNew("add after delete");
    // Taken after the last change; the walks, the read and the seek that follow must leave it as
    // it is.
    std::uint64_t steady = ListGeneration(list);
    Contents(list);
    std::int16_t size = ItemSize;
    ListFirst(list);
    ListGet(list, size, &item);
    ListSeek(list, "Z");
    EXPECT_EQ(steady, ListGeneration(list)) << "reads and cursor moves change nothing";
    // ListDestroy writes -1 to the handle it is given, so a copy is passed.
    ListHandle gone = list;
    ASSERT_EQ(1, ListDestroy(gone));
    // The destroy went through a copy, so the old number is still in made_ and is taken out by
    // hand before Make adds the same slot again.
    made_.pop_back();
    list = Make();
    // The lambda reads list by reference and so sees the new handle. The slot number is the old
    // one, but the generation must differ from all those of the destroyed list.
    expectNew("a new list in the freed slot");
    EXPECT_EQ(0u, ListGeneration(-1));
}

TEST_F(ListStoreTest, ReturnToPutsTheCursorBackOnAMarkedRecord) {
    ListHandle list = Make();
    Append(list, "A");
    Append(list, "B");
    Append(list, "C");
    ListFirst(list);
    ListNext(list);
    // The mark stays valid below because the list is not changed again, only its cursor moved.
    ListPlace b = ListHere(list);
    // Moves away first, so that a ListReturnTo that did nothing would leave "C" and fail.
    ListLast(list);
    EXPECT_EQ(1, ListReturnTo(list, b));
    EXPECT_EQ("B", AtCursor(list));
    EXPECT_EQ(0, ListReturnTo(list, nullptr));
    EXPECT_EQ("-", AtCursor(list));
    EXPECT_EQ(nullptr, ListHere(list));
    EXPECT_EQ(0, ListReturnTo(-1, b));
}

TEST_F(ListStoreTest, DestroyFreesTheSlotForReuseAndItsRecords) {
    for (int i = 0; i < 5; ++i) Make();
    // The count covers all lists, so the test compares with a starting value instead of expecting
    // 0.
    std::uint32_t before = ListBytesHeld();
    Add(made_[2], "X");
    Add(made_[2], "Y");

    // Passing the element of made_ itself lets the -1 land there, where the next lines and
    // TearDown see it.
    EXPECT_EQ(1, ListDestroy(made_[2]));
    EXPECT_EQ(-1, made_[2]);
    EXPECT_EQ(before, ListBytesHeld());
    EXPECT_EQ(0, ListDestroy(made_[2]));
    EXPECT_EQ(-1, made_[2]);

    // Slots 0, 1, 3 and 4 are still taken, so the lowest free one is 2 again.
    EXPECT_EQ(2, Make());
    EXPECT_EQ("", Contents(made_.back())) << "a reused slot starts empty";
}

TEST_F(ListStoreTest, RefusesInvalidHandlesInEveryOperation) {
    ListHandle freed = Make();
    // Keeps the number, because ListDestroy overwrites the handle with -1. It stands for a handle
    // that is in range but names a free slot.
    ListHandle freedNumber = freed;
    ListDestroy(freed);

    // One handle below the range, one just above it (20, as the last slot is 19) and one in range
    // but free.
    for (ListHandle bad : {ListHandle(-1), ListHandle(MaxLists), freedNumber}) {
        SCOPED_TRACE(bad);
        Item item = MakeItem("X");
        // Known contents, so that a refused ListGet that wrote to the buffer would show.
        Item buffer = MakeItem("KEEP");
        std::int16_t size = ItemSize;
        EXPECT_EQ(0, ListAdd(bad, ItemSize, &item));
        EXPECT_EQ(0, ListGet(bad, size, &buffer));
        EXPECT_EQ(ItemSize, size);
        EXPECT_STREQ("KEEP", buffer.name);
        EXPECT_EQ(0, ListUpdate(bad, ItemSize, &item));
        EXPECT_EQ(0, ListDelete(bad));
        EXPECT_EQ(0, ListFirst(bad));
        EXPECT_EQ(0, ListNext(bad));
        EXPECT_EQ(0, ListPrev(bad));
        EXPECT_EQ(0, ListLast(bad));
        EXPECT_EQ(0, ListIndexKey(bad, 0));
        EXPECT_EQ(0, ListSeek(bad, "X"));
        // A copy, because ListDestroy takes a reference; comparing it with bad shows that a
        // refused destroy leaves the handle alone.
        ListHandle handle = bad;
        EXPECT_EQ(0, ListDestroy(handle));
        EXPECT_EQ(bad, handle);
    }
    // The refused add did not claim the slot behind the freed handle.
    EXPECT_EQ(freedNumber, Make());
}

// The slot exists here, unlike with an invalid handle, so these answers come from the cursor and
// the ends being none.
TEST_F(ListStoreTest, EmptyListHasNoRecordForAnyOperation) {
    ListHandle list = Make();
    Item item = MakeItem("X");
    std::int16_t size = ItemSize;
    EXPECT_EQ(0, ListFirst(list));
    EXPECT_EQ(0, ListLast(list));
    EXPECT_EQ(0, ListNext(list));
    EXPECT_EQ(0, ListPrev(list));
    EXPECT_EQ(0, ListGet(list, size, &item));
    EXPECT_EQ(0, ListUpdate(list, ItemSize, &item));
    EXPECT_EQ(0, ListDelete(list));
}

TEST_F(ListStoreTest, FirstRecordIsFirstLastAndCurrent) {
    ListHandle list = Make();
    Add(list, "X");
    EXPECT_EQ("X", AtCursor(list));
    EXPECT_EQ(1, ListFirst(list));
    EXPECT_EQ("X", AtCursor(list));
    EXPECT_EQ(1, ListLast(list));
    EXPECT_EQ("X", AtCursor(list));
    EXPECT_EQ(0, ListNext(list));
    // ListNext has just left the cursor none, from where ListPrev would answer 0 for the wrong
    // reason; it must start on the record.
    EXPECT_EQ(1, ListLast(list));
    EXPECT_EQ(0, ListPrev(list));
}

TEST_F(ListStoreTest, AddGoesAfterTheCursorAndBecomesIt) {
    ListHandle list = Make();
    Add(list, "X");
    Add(list, "Y");
    Add(list, "Z");
    EXPECT_EQ("Z", AtCursor(list));
    EXPECT_EQ("XYZ", Contents(list));

    // With the cursor on X, M goes between X and Y. ListNext then reaches Y, which shows that M
    // was linked forward, and Contents checks the back links.
    ListFirst(list);
    Add(list, "M");
    EXPECT_EQ("M", AtCursor(list));
    EXPECT_EQ(1, ListNext(list));
    EXPECT_EQ("Y", AtCursor(list));
    EXPECT_EQ("XMYZ", Contents(list));
}

TEST_F(ListStoreTest, AddWithCursorNoneInsertsAtTheFront) {
    ListHandle list = Make();
    Add(list, "X");
    Add(list, "Y");
    Add(list, "Z");

    // Ran off the end of a forward scan.
    ListFirst(list);
    // Steps until the cursor is none; W then goes in front of X, giving WXYZ.
    while (ListNext(list)) {
    }
    Add(list, "W");
    EXPECT_EQ("W", AtCursor(list));
    EXPECT_EQ(1, ListLast(list));
    EXPECT_EQ("Z", AtCursor(list));
    // Shows that an insertion at the front left both the last pointer and Z's forward link alone.
    EXPECT_EQ(0, ListNext(list)) << "Z must still be last";

    // Ran off the front of a backward scan.
    ListFirst(list);
    // The cursor is none again, this time by way of the front, and the result must be the same: V
    // ahead of W.
    EXPECT_EQ(0, ListPrev(list));
    Add(list, "V");
    EXPECT_EQ("V", AtCursor(list));
    EXPECT_EQ("VWXYZ", Contents(list));
}

TEST_F(ListStoreTest, ScanForwardVisitsEveryRecordOnceAndDoesNotWrap) {
    ListHandle list = Make();
    for (const char* name : {"A", "B", "C"}) Append(list, name);

    std::string seen;
    for (std::int16_t on = ListFirst(list); on; on = ListNext(list)) {
        Item item{};
        std::int16_t size = ItemSize;
        ASSERT_EQ(1, ListGet(list, size, &item));
        ASSERT_EQ(ItemSize, size);
        seen += item.name;
    }
    EXPECT_EQ("ABC", seen);
    // The loop has already run off the end. Another step either way must stay at none, or a loop
    // that tests the answer could start over.
    EXPECT_EQ(0, ListNext(list));
    EXPECT_EQ("-", AtCursor(list)) << "ListNext past the end must not wrap to the first record";
    EXPECT_EQ(0, ListPrev(list));
    EXPECT_EQ("-", AtCursor(list)) << "ListPrev from none must not jump to the last record";
}

TEST_F(ListStoreTest, ScanBackwardVisitsEveryRecordOnceAndDoesNotWrap) {
    ListHandle list = Make();
    for (const char* name : {"A", "B", "C"}) Append(list, name);

    // ListLast answers 1 for C, ListPrev then visits B and A, and the step before A answers 0 and
    // ends the loop.
    std::string seen;
    for (std::int16_t on = ListLast(list); on; on = ListPrev(list)) seen += AtCursor(list);
    EXPECT_EQ("CBA", seen);
    EXPECT_EQ(0, ListPrev(list));
    EXPECT_EQ(0, ListNext(list));
    EXPECT_EQ("-", AtCursor(list));
}

TEST_F(ListStoreTest, ChangeRecordFoundByScanInPlace) {
    ListHandle list = Make();
    for (const char* name : {"A", "B", "C"}) Append(list, name);

    Item item{};
    // The loop stops with the cursor still on B and B's bytes in item, which is what ListUpdate
    // needs: it writes to the cursor's record.
    for (std::int16_t on = ListFirst(list); on; on = ListNext(list)) {
        std::int16_t size = ItemSize;
        ListGet(list, size, &item);
        if (std::strcmp(item.name, "B") == 0) break;
    }
    // Only the name is replaced; the size stays ItemSize, as ListUpdate refuses any other.
    std::strcpy(item.name, "Q");
    EXPECT_EQ(1, ListUpdate(list, ItemSize, &item));
    EXPECT_EQ("Q", AtCursor(list)) << "update must not move the cursor";
    EXPECT_EQ(1, ListNext(list));
    EXPECT_EQ("C", AtCursor(list));
    EXPECT_EQ("AQC", Contents(list));
}

TEST_F(ListStoreTest, AppendAfterLastWhereverTheCursorWas) {
    ListHandle list = Make();
    Append(list, "A");
    Append(list, "B");
    // Puts the cursor on A, so that C would land between A and B if the append followed the old
    // cursor.
    ListFirst(list);
    Append(list, "C");
    EXPECT_EQ("C", AtCursor(list));
    EXPECT_EQ(0, ListNext(list));
    EXPECT_EQ("ABC", Contents(list));
}

TEST_F(ListStoreTest, StackPopsFromTheTopAndLastFindsTheNewTop) {
    ListHandle list = Make();
    for (const char* name : {"A", "B", "C"}) Append(list, name);

    ListLast(list);
    EXPECT_EQ(1, ListDelete(list));
    // The top record has no follower, so the cursor becomes none and each further pop has to call
    // ListLast again.
    EXPECT_EQ("-", AtCursor(list));
    EXPECT_EQ(1, ListLast(list));
    EXPECT_EQ("B", AtCursor(list));
    EXPECT_EQ(1, ListDelete(list));
    EXPECT_EQ(1, ListLast(list));
    EXPECT_EQ(1, ListDelete(list));
    // Both ends must be none after the last pop; a pointer left behind would name a freed node.
    EXPECT_EQ(0, ListLast(list));
    EXPECT_EQ(0, ListFirst(list));
    EXPECT_EQ("", Contents(list));

    Append(list, "D");
    EXPECT_EQ("D", Contents(list)) << "an emptied list takes records again";
}

TEST_F(ListStoreTest, DeleteMovesTheCursorToTheFollowingRecord) {
    ListHandle list = Make();
    for (const char* name : {"X", "Y", "Z"}) Append(list, name);

    ListFirst(list);
    ListNext(list);
    // From XYZ this removes Y and lands on Z. The next delete removes Z and leaves none, and the
    // third has no record to work on.
    EXPECT_EQ(1, ListDelete(list));
    EXPECT_EQ("Z", AtCursor(list));
    EXPECT_EQ(1, ListDelete(list));
    EXPECT_EQ("-", AtCursor(list));
    EXPECT_EQ(0, ListDelete(list));
    // Z was the last record, so the end must have moved back to X.
    EXPECT_EQ(1, ListLast(list));
    EXPECT_EQ("X", AtCursor(list));
    EXPECT_EQ("X", Contents(list));
}

TEST_F(ListStoreTest, DeleteOfTheFirstRecordMakesItsFollowerFirst) {
    ListHandle list = Make();
    for (const char* name : {"X", "Y", "Z"}) Append(list, name);

    ListFirst(list);
    EXPECT_EQ(1, ListDelete(list));
    EXPECT_EQ("Y", AtCursor(list));
    EXPECT_EQ("YZ", Contents(list));
    ListFirst(list);
    // Y's link back to the deleted X must have been cleared, or this step would go to a freed
    // node.
    EXPECT_EQ(0, ListPrev(list));
}

TEST_F(ListStoreTest, GetCopiesAtMostTheBufferAndReportsTheTrueSize) {
    ListHandle list = Make();
    unsigned char record[548];
    // The values run from 1 to 251 and then repeat. That period is no power of two, so a copy
    // displaced by 256 bytes, for instance, would not match.
    for (std::size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<unsigned char>(i % 251 + 1);
    ASSERT_EQ(1, ListAdd(list, sizeof record, record));

    struct Case {
        std::int16_t capacity;
        std::int16_t copied;
    };
    // The capacity is compared as a signed number: a negative one copies nothing.
    for (Case c : {Case{10, 10}, Case{548, 548}, Case{600, 548}, Case{0, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.capacity);
        // Larger than the greatest capacity tried, so that bytes written past the copy are still
        // inside the array and can be seen.
        unsigned char buffer[700];
        std::memset(buffer, 0xEE, sizeof buffer);
        std::int16_t size = c.capacity;
        EXPECT_EQ(1, ListGet(list, size, buffer));
        EXPECT_EQ(548, size);
        EXPECT_EQ(0, std::memcmp(buffer, record, static_cast<std::size_t>(c.copied)));
        for (std::size_t i = static_cast<std::size_t>(c.copied); i < sizeof buffer; ++i)
            ASSERT_EQ(0xEE, buffer[i]) << "byte " << i << " written past the copy";
    }
    // The record is the only one. The cursor is still on it, so a step forward finds nothing.
    EXPECT_EQ(0, ListNext(list)) << "ListGet must not move the cursor";
}

TEST_F(ListStoreTest, UpdateOfAnotherSizeIsRefusedAndChangesNothing) {
    ListHandle list = Make();
    unsigned char record[548];
    std::memset(record, 'a', sizeof record);
    ASSERT_EQ(1, ListAdd(list, sizeof record, record));

    // One byte longer than the record, so that the source is large enough for the larger of the
    // two refused sizes.
    unsigned char other[549];
    std::memset(other, 'b', sizeof other);
    // One byte too few and one too many: ListUpdate takes an exact size only, and neither try may
    // alter a byte.
    EXPECT_EQ(0, ListUpdate(list, 547, other));
    EXPECT_EQ(0, ListUpdate(list, 549, other));

    unsigned char back[548];
    std::int16_t size = sizeof back;
    ASSERT_EQ(1, ListGet(list, size, back));
    EXPECT_EQ(548, size);
    EXPECT_EQ(0, std::memcmp(back, record, sizeof record));

    // Steps off the only record. The size is now right, so the refusal can come only from the
    // cursor.
    ListNext(list);
    EXPECT_EQ(0, ListUpdate(list, 548, other)) << "cursor none";
}

TEST_F(ListStoreTest, FailedAllocationLeavesTheListAsItWas) {
    ListHandle list = Make();
    for (const char* name : {"X", "Y", "Z"}) Append(list, name);
    ListFirst(list);
    ListNext(list);
    std::uint32_t held = ListBytesHeld();

    // Set after the three appends, because it strikes the very next node allocation.
    ListFailNextAllocation();
    Item item = MakeItem("N");
    EXPECT_EQ(0, ListAdd(list, ItemSize, &item));
    // The cursor must stay on Y, not go to none or to a half-made record.
    EXPECT_EQ("Y", AtCursor(list));
    EXPECT_EQ(held, ListBytesHeld());
    EXPECT_EQ("XYZ", Contents(list));

    Append(list, "N");
    EXPECT_EQ("XYZN", Contents(list)) << "only the next allocation fails";
}

// --- Keyed lookup -------------------------------------------------------------------------------

enum class Indexing { None, BeforeRecords, AfterRecords };

// Runs each keyed test with no index, with one made before the records and with one made after
// them. SetUp and a point chosen in each test both call IndexAt, and only the call that matches
// the parameter does anything.
class ListSeekTest : public ListStoreTest, public ::testing::WithParamInterface<Indexing> {
protected:
    void SetUp() override {
        list_ = Make();
        IndexAt(Indexing::BeforeRecords);
    }

    // Indexes the list when the parameter asks for an index at this point.
    void IndexAt(Indexing now) {
        if (GetParam() == now) {
            ASSERT_EQ(1, ListIndexKey(list_, KeyOffset));
        }
    }

    // Without an index the key is looked for at the start of each record.
    std::int16_t Offset() const { return GetParam() == Indexing::None ? 0 : KeyOffset; }

    void AddKeyed(std::int32_t id, const char* key) {
        // Zeroed first, so the key is terminated and no stray bytes enter the record.
        unsigned char record[KeyedSize] = {};
        WriteKeyed(record, id, key);
        ASSERT_EQ(1, ListAdd(list_, KeyedSize, record));
    }

    void AppendKeyed(std::int32_t id, const char* key) {
        ListLast(list_);
        AddKeyed(id, key);
    }

    // Puts the cursor on the record with this id and rewrites its key.
    void Rekey(std::int32_t id, const char* key) {
        // Stops here when the id is missing, as the update would otherwise hit no record.
        ASSERT_TRUE(MoveToId(id));
        unsigned char record[KeyedSize] = {};
        WriteKeyed(record, id, key);
        ASSERT_EQ(1, ListUpdate(list_, KeyedSize, record));
    }

    void DeleteId(std::int32_t id) {
        ASSERT_TRUE(MoveToId(id));
        ASSERT_EQ(1, ListDelete(list_));
    }

    // Id of the record at the cursor, or -1 when the cursor is none.
    std::int32_t CursorId() {
        unsigned char record[KeyedSize];
        std::int16_t size = KeyedSize;
        if (!ListGet(list_, size, record)) return -1;
        return ReadId(record);
    }

    // For each key, ListSeek must land where a scan from the first record lands, and the cursor
    // must be a real position in the list: the next record after it is the one a scan sees next.
    void ExpectSeekAgreesWithScan(std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            SCOPED_TRACE(std::string("key '") + key + "'");
            // -1 stands for no record, the same value CursorId gives for a cursor that is none, so
            // hits and misses are compared in one way.
            std::int32_t wanted = -1, following = -1;
            for (std::int16_t on = ListFirst(list_); on; on = ListNext(list_)) {
                unsigned char record[KeyedSize];
                std::int16_t size = KeyedSize;
                ListGet(list_, size, record);
                // The expected place comes from plain steps and strcmp, so it does not depend on
                // the index or on ListSeek.
                if (std::strcmp(reinterpret_cast<const char*>(record) + Offset(), key) == 0) {
                    wanted = ReadId(record);
                    if (ListNext(list_)) following = CursorId();
                    break;
                }
            }
            // Seek from both ends, so that a cursor left where it was cannot pass for the answer.
            for (auto start : {ListFirst, ListLast}) {
                start(list_);
                // The answer must agree with the scan both in success and in place; a miss must
                // also leave the cursor none.
                EXPECT_EQ(wanted != -1 ? 1 : 0, ListSeek(list_, key));
                EXPECT_EQ(wanted, CursorId());
                if (wanted != -1) {
                    // When the match is the last record, this step leaves none and following is
                    // still -1, so the two agree.
                    ListNext(list_);
                    EXPECT_EQ(following, CursorId());
                }
            }
        }
    }

    ListHandle list_ = -1;

private:
    void WriteKeyed(unsigned char* record, std::int32_t id, const char* key) const {
        // The id fills the bytes the key does not use, so that both layouts share one record.
        unsigned char* idAt = record + (Offset() == 0 ? KeyedSize - sizeof id : 0);
        std::memcpy(idAt, &id, sizeof id);
        // At most 11 characters are copied, and the zeroed record supplies the terminator.
        std::strncpy(reinterpret_cast<char*>(record) + Offset(), key, sizeof(Keyed::key) - 1);
    }

    std::int32_t ReadId(const unsigned char* record) const {
        std::int32_t id;
        // Copied byte by byte because the record is a plain byte array that need not be aligned
        // for an integer.
        std::memcpy(&id, record + (Offset() == 0 ? KeyedSize - sizeof id : 0), sizeof id);
        return id;
    }

    bool MoveToId(std::int32_t id) {
        // Walks by id instead of seeking by key, so it can pick out one of several duplicates. On
        // success the cursor stays on the record.
        for (std::int16_t on = ListFirst(list_); on; on = ListNext(list_))
            if (CursorId() == id) return true;
        return false;
    }
};

TEST_P(ListSeekTest, LandsWhereAScanWouldIncludingDuplicates) {
    AppendKeyed(1, "BETA");
    AppendKeyed(2, "ALPHA");
    AppendKeyed(3, "GAMMA");
    AppendKeyed(4, "ALPHA");
    AppendKeyed(5, "DELTA");
    IndexAt(Indexing::AfterRecords);
    // Beside the stored keys it tries ones that are absent: another word, an empty key, a
    // shortened ALPHA, a lengthened one and one in lower case.
    ExpectSeekAgreesWithScan({"ALPHA", "BETA", "GAMMA", "DELTA", "OMEGA", "", "ALPH", "ALPHAX", "alpha"});

    ListFirst(list_);
    EXPECT_EQ(0, ListSeek(list_, "OMEGA"));
    EXPECT_EQ(-1, CursorId());
    EXPECT_EQ(0, ListNext(list_)) << "a failed seek leaves the cursor none";
}

TEST_P(ListSeekTest, DuplicateAddedAtTheFrontIsFoundFirst) {
    AppendKeyed(1, "ALPHA");
    AppendKeyed(2, "BETA");
    IndexAt(Indexing::AfterRecords);
    // Stepping back from the first record makes the cursor none.
    ListFirst(list_);
    ListPrev(list_);
    AddKeyed(3, "ALPHA");  // cursor none: goes to the front, ahead of the older ALPHA
    AddKeyed(4, "BETA");   // after the new front record, ahead of the older BETA
    ExpectSeekAgreesWithScan({"ALPHA", "BETA"});
    // An index made earlier names record 1 for ALPHA. With a count of 2 ListSeek has to scan, and
    // so finds record 3 at the front.
    ASSERT_EQ(1, ListSeek(list_, "ALPHA"));
    EXPECT_EQ(3, CursorId());
}

TEST_P(ListSeekTest, FollowsKeysChangedByUpdate) {
    AppendKeyed(1, "BETA");
    AppendKeyed(2, "ALPHA");
    AppendKeyed(3, "GAMMA");
    AppendKeyed(4, "ALPHA");
    IndexAt(Indexing::AfterRecords);

    Rekey(1, "EPSILON");  // a unique key moves
    ExpectSeekAgreesWithScan({"BETA", "EPSILON", "ALPHA"});
    // The index entry for ALPHA names record 2 and has to pass to record 4, the holder that stays.
    Rekey(2, "ZETA");  // the first of two duplicates leaves its key
    ExpectSeekAgreesWithScan({"ALPHA", "ZETA"});
    Rekey(3, "ALPHA");  // a unique key becomes a duplicate of a later record
    ExpectSeekAgreesWithScan({"ALPHA", "GAMMA"});
    // ALPHA now has a single holder, record 3, while its entry named record 4, so the entry is
    // handed over once more.
    Rekey(4, "ZETA");  // ... and the later one joins the earlier ZETA
    ExpectSeekAgreesWithScan({"ALPHA", "ZETA", "GAMMA"});
    Rekey(4, "ZETA");  // rewriting the same key changes nothing
    ExpectSeekAgreesWithScan({"ALPHA", "ZETA"});

    // A refused update must not move the key either.
    ListFirst(list_);
    // Four bytes longer than the stored record, so ListUpdate refuses it on size before it looks
    // at the key.
    unsigned char bigger[KeyedSize + 4] = {};
    std::memcpy(bigger + Offset(), "OMEGA", 6);
    EXPECT_EQ(0, ListUpdate(list_, sizeof bigger, bigger));
    // OMEGA must be missing and EPSILON still lead to record 1.
    ExpectSeekAgreesWithScan({"OMEGA", "EPSILON"});
}

TEST_P(ListSeekTest, FollowsDeletionOfOneOfTwoDuplicates) {
    // Each pass builds a fresh list and deletes the other duplicate: keep 1 deletes record 2, keep
    // 2 deletes record 1.
    for (int keep : {1, 2}) {
        SCOPED_TRACE(keep == 1 ? "second deleted" : "first deleted");
        AppendKeyed(10, "OTHER");
        AppendKeyed(1, "ALPHA");
        AppendKeyed(2, "ALPHA");
        IndexAt(Indexing::AfterRecords);
        DeleteId(keep == 1 ? 2 : 1);
        ExpectSeekAgreesWithScan({"ALPHA", "OTHER"});

        // The surviving key must still be found after more records come and go.
        AppendKeyed(3, "ALPHA");
        ExpectSeekAgreesWithScan({"ALPHA"});
        // Leaves record 3 as the only ALPHA, so an entry that named the deleted record has to pass
        // to it.
        DeleteId(keep);
        ExpectSeekAgreesWithScan({"ALPHA"});
        DeleteId(3);
        // The last ALPHA is gone and must not be found, while OTHER must still be reachable.
        ExpectSeekAgreesWithScan({"ALPHA", "OTHER"});

        // A reference into made_, so the -1 is stored there. It is not used after Make, which may
        // move the vector's elements.
        ListHandle& handle = made_.back();
        ASSERT_EQ(1, ListDestroy(handle));
        list_ = Make();
        // Repeats what SetUp did, as the new list starts without an index.
        IndexAt(Indexing::BeforeRecords);
    }
}

TEST_P(ListSeekTest, FailedAllocationAddsNoKey) {
    AppendKeyed(1, "ALPHA");
    IndexAt(Indexing::AfterRecords);
    // Set after the index is made and just before ListAdd, whose node allocation is the one to
    // fail.
    ListFailNextAllocation();
    unsigned char record[KeyedSize] = {};
    std::memcpy(record + Offset(), "BETA", 5);
    EXPECT_EQ(0, ListAdd(list_, KeyedSize, record));
    // BETA must be absent from both the list and the index, and ALPHA still found.
    ExpectSeekAgreesWithScan({"BETA", "ALPHA"});
}

INSTANTIATE_TEST_SUITE_P(Indexing, ListSeekTest,
                         ::testing::Values(Indexing::None, Indexing::BeforeRecords, Indexing::AfterRecords),
                         [](const ::testing::TestParamInfo<Indexing>& info) {
                             switch (info.param) {
                             case Indexing::None: return std::string("Unindexed");
                             case Indexing::BeforeRecords: return std::string("IndexedBeforeRecords");
                             case Indexing::AfterRecords: return std::string("IndexedAfterRecords");
                             }
                             // No listed value gets here; the return gives the function a result
                             // on every path.
                             return std::string("Unknown");
                         });

}  // namespace
