// SPDX-License-Identifier: MIT
// Reading records of the symbol and file tables, with the caller's fatal texts.
#pragma once

#include <cstdint>

#include "lists/list_store.h"

// Reads the record at the cursor of a table into `buffer`; a failed read is fatal with
// `failMessage`, a record of another size with `sizeMessage`.
void ReadRecord(ListHandle list, void* buffer, std::int16_t size, const char* failMessage,
                const char* sizeMessage);

// Looks a tag up in a table as a scan from the first record would: found, the record is in
// `buffer` and the cursor on it, answer 1; not found, the cursor is none and the buffer holds the
// last record (untouched for an empty table), answer 0.
std::int16_t FindRecord(ListHandle list, const char* tag, void* buffer, std::int16_t size,
                        const char* failMessage, const char* sizeMessage);
