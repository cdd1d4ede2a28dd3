// SPDX-License-Identifier: MIT
// Record reads shared by the switch, macro, configuration and file tables.
#include "common/table_records.h"

#include "common/diagnostics.h"

void ReadRecord(ListHandle list, void* buffer, std::int16_t size, const char* failMessage,
                const char* sizeMessage) {
    // ListGet can change got, so size keeps the expected value for the check after the read.
    std::int16_t got = size;
    if (!ListGet(list, got, buffer)) ReportError(failMessage);
    if (got != size) ReportError(sizeMessage);
}

std::int16_t FindRecord(ListHandle list, const char* tag, void* buffer, std::int16_t size,
                        const char* failMessage, const char* sizeMessage) {
    if (ListSeek(list, tag)) {
        ReadRecord(list, buffer, size, failMessage, sizeMessage);
        return 1;
    }
    if (ListLast(list)) {
        ReadRecord(list, buffer, size, failMessage, sizeMessage);
        // Stepping on from the last record leaves the cursor on none; without this it would stay
        // on that record as if the tag had matched.
        ListNext(list);
    }
    return 0;
}
