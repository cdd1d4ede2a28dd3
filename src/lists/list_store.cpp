// SPDX-License-Identifier: MIT
// The record list store: fixed slots of doubly linked lists, each node one heap block holding its
// links, its size and its private copy of the record.
#include "lists/list_store.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

struct ListNode {
    ListNode* previous;
    ListNode* next;
    std::int16_t size;
    // Declared as one byte but allocated to hold `size`: AllocateNode counts from this member's
    // offset, not from sizeof(ListNode).
    unsigned char data[1];  // `size` bytes follow
};

// An open-addressing index from key to nodes: each entry names one node holding the key and how
// many nodes hold it (more than one only when a caller stores duplicate keys).
struct KeyEntry {
    std::uint64_t hash;
    // The key's text is not copied into the entry. Comparisons read it from this node, so the node
    // must be live and still hold the key while count is above 0.
    ListNode* node;
    std::uint32_t count;   // 0: empty or removed
    std::uint16_t length;  // of the key
    bool removed;          // a removed entry keeps probe chains intact
};

struct KeyIndex {
    std::vector<KeyEntry> entries;  // size a power of two
    std::size_t used = 0;           // entries with count > 0 or removed
};

struct ListSlot {
    std::int16_t occupied;
    ListNode* first;
    ListNode* cursor;
    ListNode* last;
    std::int16_t keyOffset;  // where the key text starts in each record; -1: no index
    KeyIndex* index;
    std::int32_t unkeyed;  // records too small to hold a key: seeks must scan
    std::uint64_t generation;  // Mutations when the list last changed
};

// FNV-1a: tags are short, and this is cheaper than a general-purpose hash.
inline std::uint64_t HashKey(std::string_view key) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    // A probe starts from the low bits only, so the high bits are folded into them.
    return hash ^ (hash >> 29);
}

ListSlot ListTable[MaxLists];      // every list, by handle
bool ListTableReady = false;       // the slots have been cleared once
bool FailNextAllocation = false;   // set by a test: the next node allocation fails
std::uint32_t BytesHeld = 0;       // bytes of records and nodes held by all lists
std::uint64_t Mutations = 0;       // changes to any list, ever: a generation is never reused

// Counts up before storing, so the first generation is 1 and 0 stays free as the answer for an
// invalid handle.
inline void Changed(ListSlot& slot) { slot.generation = ++Mutations; }

// Only the first call clears the slots; clearing again would lose the nodes of every list in use.
void PrepareTable() {
    if (ListTableReady) return;
    for (ListSlot& slot : ListTable) {
        slot.occupied = 0;
        slot.first = slot.cursor = slot.last = nullptr;
        slot.keyOffset = -1;
        slot.index = nullptr;
        slot.unkeyed = 0;
        slot.generation = 0;
    }
    ListTableReady = true;
}

inline ListSlot* SlotOf(ListHandle handle) {
    if (!ListTableReady) PrepareTable();
    if (handle < 0 || handle >= MaxLists || !ListTable[handle].occupied) return nullptr;
    return &ListTable[handle];
}

ListNode* AllocateNode(std::int16_t size) {
    // The flag is used up by one call, and the failure looks like malloc's own nullptr, so ListAdd
    // takes the same path for both.
    if (FailNextAllocation) {
        FailNextAllocation = false;
        return nullptr;
    }
    return static_cast<ListNode*>(std::malloc(offsetof(ListNode, data) + static_cast<std::size_t>(size)));
}

// The key a node holds, or false when the record is too small to hold one.
bool KeyOf(const ListSlot& slot, const ListNode* node, std::string_view& key) {
    // Past this test at least one byte is left. A 16-byte record with its key at 4 has room 12,
    // and "BETA" with its zero gives a key of length 4.
    if (slot.keyOffset >= node->size) return false;
    const char* start = reinterpret_cast<const char*>(node->data) + slot.keyOffset;
    std::size_t room = static_cast<std::size_t>(node->size - slot.keyOffset);
    const void* end = std::memchr(start, 0, room);
    // Text with no zero runs to the end of the record. The view points into the node, so it is
    // valid only while those bytes stay.
    key = std::string_view(start, end ? static_cast<std::size_t>(static_cast<const char*>(end) - start) : room);
    return true;
}

// Linear probing from the hash's low bits. It ends because IndexAdd keeps at least half of the
// entries never used. The table must not be empty, or the mask would wrap.
KeyEntry* FindEntry(const ListSlot& slot, std::string_view key, std::uint64_t hash) {
    std::vector<KeyEntry>& entries = slot.index->entries;
    std::size_t mask = entries.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        KeyEntry& entry = entries[i];
        if (entry.count == 0) {
            // An entry never used ends the chain, for an insertion would have stopped there.
            // Beyond a removed one a key that collided may still lie.
            if (!entry.removed) return nullptr;
            continue;
        }
        if (entry.hash == hash && entry.length == key.size() &&
            std::memcmp(entry.node->data + slot.keyOffset, key.data(), key.size()) == 0)
            return &entry;
    }
}

// Doubles the table, or gives it its first 64 entries, and places the live entries again by their
// stored hashes. Removed ones are dropped, so used then counts live keys only.
void GrowIndex(ListSlot& slot) {
    std::vector<KeyEntry> old = std::move(slot.index->entries);
    std::size_t size = old.empty() ? 64 : old.size() * 2;
    slot.index->entries.assign(size, KeyEntry{0, nullptr, 0, 0, false});
    slot.index->used = 0;
    for (const KeyEntry& entry : old) {
        if (entry.count == 0) continue;
        for (std::size_t i = entry.hash & (size - 1);; i = (i + 1) & (size - 1)) {
            if (slot.index->entries[i].count == 0) {
                slot.index->entries[i] = entry;
                ++slot.index->used;
                break;
            }
        }
    }
}

// The node's bytes must be in place before this call, as the key is read from them.
void IndexAdd(ListSlot& slot, ListNode* node) {
    if (!slot.index) return;
    std::string_view key;
    if (!KeyOf(slot, node, key)) {
        ++slot.unkeyed;
        return;
    }
    std::uint64_t hash = HashKey(key);
    if (KeyEntry* entry = FindEntry(slot, key, hash)) {
        // The entry goes on naming the node it had, which need not come first in the list;
        // ListSeek therefore scans when count is above 1.
        ++entry->count;
        return;
    }
    // Keeps used at half the table or less: of 64 entries the 32nd fits (32 * 2 = 64), while the
    // 33rd makes 66 and the table grows to 128 first.
    if ((slot.index->used + 1) * 2 > slot.index->entries.size()) GrowIndex(slot);
    std::vector<KeyEntry>& entries = slot.index->entries;
    std::size_t mask = entries.size() - 1;
    // FindEntry has shown that the key is absent, so the first entry without a live key will do, a
    // removed one included.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        if (entries[i].count == 0) {
            if (!entries[i].removed) ++slot.index->used;
            entries[i] = KeyEntry{hash, node, 1, static_cast<std::uint16_t>(key.size()), false};
            return;
        }
    }
}

// Must run while the node is live and holds the key it was indexed under, as both the key and the
// comparison in FindEntry come from its bytes.
void IndexRemove(ListSlot& slot, ListNode* node) {
    if (!slot.index) return;
    std::string_view key;
    if (!KeyOf(slot, node, key)) {
        --slot.unkeyed;
        return;
    }
    KeyEntry* entry = FindEntry(slot, key, HashKey(key));
    if (!entry) return;
    if (--entry->count == 0) {
        // used is not lowered, because the entry still takes part in probe chains until GrowIndex
        // drops it.
        entry->node = nullptr;
        entry->removed = true;
        return;
    }
    if (entry->node != node) return;
    // The entry must name a node that stays: find another holder of the key.
    for (ListNode* other = slot.first; other; other = other->next) {
        std::string_view held;
        // The node itself is still linked with its old key at this point, so it has to be skipped.
        if (other != node && KeyOf(slot, other, held) && held == key) {
            entry->node = other;
            return;
        }
    }
}

}  // namespace

std::int16_t ListCreate(ListHandle& handle) {
    PrepareTable();
    for (int i = 0; i < MaxLists; ++i) {
        ListSlot& slot = ListTable[i];
        if (slot.occupied) continue;
        slot.occupied = 1;
        slot.first = slot.cursor = slot.last = nullptr;
        slot.keyOffset = -1;
        slot.index = nullptr;
        slot.unkeyed = 0;
        Changed(slot);
        handle = static_cast<ListHandle>(i);
        return 1;
    }
    return 0;
}

std::int16_t ListDestroy(ListHandle& handle) {
    ListSlot* slot = SlotOf(handle);
    if (!slot) return 0;
    // ListDelete steps to the follower each time, so starting at the first record empties the
    // whole list.
    slot->cursor = slot->first;
    while (ListDelete(handle)) {
    }
    delete slot->index;
    slot->index = nullptr;
    slot->keyOffset = -1;
    // Cleared only after the loop: ListDelete finds the slot through SlotOf, which refuses one
    // that is not occupied.
    slot->occupied = 0;
    Changed(*slot);
    handle = -1;
    return 1;
}

std::int16_t ListAdd(ListHandle handle, std::int16_t size, const void* record) {
    ListSlot* slot = SlotOf(handle);
    if (!slot || size <= 0) return 0;
    // Allocation comes before any link is touched, so a failure needs no undoing.
    ListNode* node = AllocateNode(size);
    if (!node) return 0;
    node->size = size;
    std::memcpy(node->data, record, static_cast<std::size_t>(size));
    // An empty list is taken first: its cursor is none too, and the next branch needs an existing
    // first record and leaves last alone.
    if (!slot->first) {
        node->previous = node->next = nullptr;
        slot->first = slot->last = node;
    } else if (!slot->cursor) {
        node->next = slot->first;
        node->previous = nullptr;
        slot->first->previous = node;
        slot->first = node;
    } else {
        ListNode* at = slot->cursor;
        // With X and Y in the list and the cursor on X, M takes next = Y and previous = X; then Y
        // points back to M and X on to M. at->next must be read before it is overwritten.
        node->next = at->next;
        node->previous = at;
        if (at->next) at->next->previous = node;
        at->next = node;
        if (slot->last == at) slot->last = node;
    }
    slot->cursor = node;
    // Only the record's own size is counted, and ListDelete takes the same figure off.
    BytesHeld += static_cast<std::uint32_t>(size);
    IndexAdd(*slot, node);
    Changed(*slot);
    return 1;
}

std::int16_t ListGet(ListHandle handle, std::int16_t& size, void* buffer) {
    ListSlot* slot = SlotOf(handle);
    if (!slot || !slot->cursor) return 0;
    std::int16_t have = slot->cursor->size;
    // A size of 0 or less copies nothing, but the call still succeeds and reports the true size.
    std::int16_t count = size < have ? size : have;
    if (count > 0) std::memcpy(buffer, slot->cursor->data, static_cast<std::size_t>(count));
    size = have;
    return 1;
}

std::int16_t ListUpdate(ListHandle handle, std::int16_t size, const void* record) {
    ListSlot* slot = SlotOf(handle);
    if (!slot || !slot->cursor || slot->cursor->size != size) return 0;
    ListNode* node = slot->cursor;
    bool rekey = false;
    if (slot->index && slot->keyOffset < size) {
        std::string_view oldKey;
        KeyOf(*slot, node, oldKey);
        const char* newStart = static_cast<const char*>(record) + slot->keyOffset;
        std::size_t room = static_cast<std::size_t>(size - slot->keyOffset);
        const void* end = std::memchr(newStart, 0, room);
        std::size_t newLength = end ? static_cast<std::size_t>(static_cast<const char*>(end) - newStart) : room;
        // Only the text up to its zero counts: a change in the bytes after it leaves the index
        // entry valid.
        rekey = oldKey != std::string_view(newStart, newLength);
    }
    // The old key leaves the index before its bytes are overwritten and the new one enters after,
    // since both calls read the key from the node.
    if (rekey) IndexRemove(*slot, node);
    std::memcpy(node->data, record, static_cast<std::size_t>(size));
    if (rekey) IndexAdd(*slot, node);
    Changed(*slot);
    return 1;
}

std::int16_t ListDelete(ListHandle handle) {
    ListSlot* slot = SlotOf(handle);
    if (!slot || !slot->cursor) return 0;
    ListNode* doomed = slot->cursor;
    // Comes first because it reads the doomed node's key and may have to walk the list for another
    // holder.
    IndexRemove(*slot, doomed);
    if (slot->first == doomed) slot->first = doomed->next;
    slot->cursor = doomed->next;
    if (slot->last == doomed) slot->last = doomed->previous;
    if (doomed->previous) doomed->previous->next = doomed->next;
    if (doomed->next) doomed->next->previous = doomed->previous;
    BytesHeld -= static_cast<std::uint32_t>(doomed->size);
    std::free(doomed);
    Changed(*slot);
    return 1;
}

std::int16_t ListFirst(ListHandle handle) {
    ListSlot* slot = SlotOf(handle);
    if (!slot) return 0;
    slot->cursor = slot->first;
    return slot->cursor ? 1 : 0;
}

std::int16_t ListNext(ListHandle handle) {
    ListSlot* slot = SlotOf(handle);
    if (!slot) return 0;
    if (slot->cursor) slot->cursor = slot->cursor->next;
    return slot->cursor ? 1 : 0;
}

std::int16_t ListPrev(ListHandle handle) {
    ListSlot* slot = SlotOf(handle);
    if (!slot) return 0;
    if (slot->cursor) slot->cursor = slot->cursor->previous;
    return slot->cursor ? 1 : 0;
}

std::int16_t ListLast(ListHandle handle) {
    ListSlot* slot = SlotOf(handle);
    if (!slot) return 0;
    slot->cursor = slot->last;
    return slot->cursor ? 1 : 0;
}

std::int16_t ListIndexKey(ListHandle handle, std::int16_t offset) {
    ListSlot* slot = SlotOf(handle);
    // A list takes one index, which stays until ListDestroy; a second call is refused even with
    // the same offset.
    if (!slot || offset < 0 || slot->index) return 0;
    slot->keyOffset = offset;
    slot->index = new KeyIndex();
    // Gives the table its first entries, without which the FindEntry call inside IndexAdd could
    // not probe.
    GrowIndex(*slot);
    for (ListNode* node = slot->first; node; node = node->next) IndexAdd(*slot, node);
    return 1;
}

std::int16_t ListSeek(ListHandle handle, const char* key) {
    ListSlot* slot = SlotOf(handle);
    if (!slot) return 0;
    std::string_view wanted(key);
    if (slot->index && slot->unkeyed == 0) {
        KeyEntry* entry = FindEntry(*slot, wanted, HashKey(wanted));
        if (!entry) {
            slot->cursor = nullptr;
            return 0;
        }
        // A count of 1 means the named node is the sole holder, so no earlier match can exist.
        if (entry->count == 1) {
            slot->cursor = entry->node;
            return 1;
        }
        // Duplicate keys: the first in list order wins, as a scan would find it.
    }
    std::int16_t offset = slot->keyOffset < 0 ? 0 : slot->keyOffset;
    for (ListNode* node = slot->first; node; node = node->next) {
        if (offset >= node->size) continue;
        const char* start = reinterpret_cast<const char*>(node->data) + offset;
        std::size_t room = static_cast<std::size_t>(node->size - offset);
        // The strict test keeps the byte after the match inside the record, where it must be zero:
        // "ALPH" matches four bytes of "ALPHA" but then finds 'A' and fails.
        if (wanted.size() < room && std::memcmp(start, wanted.data(), wanted.size()) == 0 &&
            start[wanted.size()] == 0) {
            slot->cursor = node;
            return 1;
        }
    }
    slot->cursor = nullptr;
    return 0;
}

std::int16_t ListGetText(ListHandle handle, std::int16_t offset, char* buffer, std::int16_t capacity) {
    ListSlot* slot = SlotOf(handle);
    if (!slot || !slot->cursor || capacity <= 0 || offset < 0 || offset >= slot->cursor->size) return 0;
    const char* start = reinterpret_cast<const char*>(slot->cursor->data) + offset;
    std::size_t room = static_cast<std::size_t>(slot->cursor->size - offset);
    const void* end = std::memchr(start, 0, room);
    std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - start) : room;
    // Cut text still counts as success: "ALPHA" with capacity 4 gives "ALP" and the zero, and the
    // answer is 1.
    if (length >= static_cast<std::size_t>(capacity)) length = static_cast<std::size_t>(capacity) - 1;
    std::memcpy(buffer, start, length);
    buffer[length] = 0;
    return 1;
}

void ListFailNextAllocation() { FailNextAllocation = true; }

std::uint32_t ListBytesHeld() { return BytesHeld; }

ListPlace ListHere(ListHandle handle) {
    ListSlot* slot = SlotOf(handle);
    return slot ? slot->cursor : nullptr;
}

std::int16_t ListReturnTo(ListHandle handle, ListPlace place) {
    ListSlot* slot = SlotOf(handle);
    if (!slot) return 0;
    slot->cursor = static_cast<ListNode*>(const_cast<void*>(place));
    return slot->cursor ? 1 : 0;
}

std::uint64_t ListGeneration(ListHandle handle) {
    ListSlot* slot = SlotOf(handle);
    return slot ? slot->generation : 0;
}
