// SPDX-License-Identifier: MIT
// The record list store: up to MaxLists doubly linked lists of opaque records, one cursor per list.
#pragma once

#include <cstdint>

using ListHandle = std::int16_t;

constexpr int MaxLists = 20;

// Every operation answers 1 for success and 0 for failure or "no record there"; none prints.
// An invalid handle (outside 0..MaxLists-1, or a free slot) gives 0 and changes nothing.

// Claims the lowest free slot and writes its number to the handle. All slots taken: 0, handle
// unchanged.
std::int16_t ListCreate(ListHandle& handle);

// Deletes every record, frees the slot and writes -1 to the handle.
std::int16_t ListDestroy(ListHandle& handle);

// Copies `size` bytes into a new record linked in after the cursor (at the front when the cursor is
// none) and makes it the cursor. Out of memory: 0, the list unchanged.
std::int16_t ListAdd(ListHandle handle, std::int16_t size, const void* record);

// Copies min(size, record size) bytes of the record at the cursor into the buffer and writes the
// record's true size to `size`. Cursor none: 0, size and buffer unchanged. The cursor does not move.
std::int16_t ListGet(ListHandle handle, std::int16_t& size, void* buffer);

// Overwrites the record at the cursor when its size equals `size`; else 0 and nothing changes.
// The cursor does not move.
std::int16_t ListUpdate(ListHandle handle, std::int16_t size, const void* record);

// Unlinks and frees the record at the cursor; the cursor moves to the record that followed it.
std::int16_t ListDelete(ListHandle handle);

// Cursor moves. Each answers 1 when the cursor is now on a record. Next and Prev leave a cursor that
// is none as none.
std::int16_t ListFirst(ListHandle handle);
std::int16_t ListNext(ListHandle handle);
std::int16_t ListPrev(ListHandle handle);
std::int16_t ListLast(ListHandle handle);

// Keeps an index of the list by the zero-terminated text that starts `offset` bytes into each
// record, so that ListSeek need not scan. Records added before the call are indexed too.
std::int16_t ListIndexKey(ListHandle handle, std::int16_t offset);

// Puts the cursor on the first record, in list order, whose key equals `key` exactly, as a scan
// from the first record would; answers 0 with the cursor none when there is none. Without an
// index it scans, taking the key to start at the first byte of each record.
std::int16_t ListSeek(ListHandle handle, const char* key);

// Copies the zero-terminated text that starts `offset` bytes into the record at the cursor
// (at most capacity - 1 characters, always terminated). Cursor none or offset outside the record:
// 0. The cursor does not move.
std::int16_t ListGetText(ListHandle handle, std::int16_t offset, char* buffer, std::int16_t capacity);

// Test hook: the next node allocation fails.
void ListFailNextAllocation();

// Bytes of record storage held by all lists, for the free-memory estimate.
std::uint32_t ListBytesHeld();

// A number that changes whenever the list's records do (add, update, delete, create, destroy)
// and is never given again to any list, so that a value derived from the records can be kept
// while it stays the same. 0 for an invalid handle.
std::uint64_t ListGeneration(ListHandle handle);

// A mark of the record at the cursor (nullptr: none), so that a caller who keeps what a lookup
// found can leave the cursor where that lookup would.
using ListPlace = const void*;
ListPlace ListHere(ListHandle handle);

// Puts the cursor on a record that ListHere marked, or none for nullptr; answers 1 when it is on a
// record. The mark must come from this list at its current ListGeneration: any change to the
// list may free the record it names.
std::int16_t ListReturnTo(ListHandle handle, ListPlace place);
