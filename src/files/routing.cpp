// SPDX-License-Identifier: MIT
// Output routing of plain and raw lines into the files in use.
#include "files/routing.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// The files in use as the last full walk left them, while the file list's generation stays the
// same. A line that can change no record (every one has its line ended, and a plain line does not
// end in '_') goes to them without reading the list again.
struct SendingPlan {
    std::uint64_t generation = 0;      // of the file list when planned; 0: no plan
    std::vector<FileRecord> files;     // the records in use, in list order, all open
};
SendingPlan Plan;  // rebuilt by the first full walk after any change to the file list

bool CanChangeNoRecord(const char* line, std::size_t length, std::int16_t raw) {
    return raw || length == 0 || line[length - 1] != '_';
}

}  // namespace

void WriteLine(FileRecord& record, const char* line, std::size_t length, std::int16_t raw) {
    if (!record.inUse) return;
    if (!record.isOpen) {
        // Closed by #CLOSE or #DELETE while still in use: there is no stream to write to.
        ReportWarning(MsgLineNotWritten, record.tag);
        return;
    }
    if (raw) {
        PlatformWrite(record.stream, line, length);
        PlatformWriteByte(record.stream, '\n');
        if (LineMapOn) LineMapWrite(record.stream, true);
        return;
    }
    const char* text = line;
    if (!record.lineEnded) {
        text = SkipSpaces(text);
        length -= static_cast<std::size_t>(text - line);
    }
    record.lineEnded = 1;
    if (length == 0) {
        if (PassEmptyLines) {
            PlatformWriteByte(record.stream, '\n');
            if (LineMapOn) LineMapWrite(record.stream, true);
        }
        return;
    }
    if (!(length == 1 && text[0] == '_')) {
        if (LeavesLineOpen(text, length)) record.lineEnded = 0;
        if (text[length - 1] == '_') --length;
        PlatformWrite(record.stream, text, length);
    }
    if (record.lineEnded) PlatformWriteByte(record.stream, '\n');
    if (LineMapOn) LineMapWrite(record.stream, record.lineEnded != 0);
}

void SendToFiles(const char* line, std::int16_t raw) { SendToFiles(line, std::strlen(line), raw); }

void SendToFiles(const char* line, std::size_t length, std::int16_t raw) {
    if (Plan.generation != 0 && Plan.generation == ListGeneration(FileList) &&
        CanChangeNoRecord(line, length, raw)) {
        for (FileRecord& record : Plan.files) WriteLine(record, line, length, raw);
        ListReturnTo(FileList, nullptr);
        return;
    }
    Plan.generation = 0;
    Plan.files.clear();
    if (!ListFirst(FileList)) return;
    // Most records are read only for their flags and stream; those come first in the record.
    constexpr std::int16_t HeaderSize = offsetof(FileRecord, tag);
    FileRecord record;
    bool plannable = true;
    do {
        ReadFileRecord(record, FileWalk::Sending, HeaderSize);
        if (!record.inUse) continue;
        if (!record.isOpen) {
            // The warning names the file: read the whole record.
            ReadFileRecord(record, FileWalk::Sending);
            WriteLine(record, line, length, raw);
            plannable = false;
            continue;
        }
        std::int16_t lineEnded = record.lineEnded;
        WriteLine(record, line, length, raw);
        // Only lineEnded can change; an unchanged record need not be written back.
        if (record.lineEnded != lineEnded) {
            lineEnded = record.lineEnded;
            ReadFileRecord(record, FileWalk::Sending);
            record.lineEnded = lineEnded;
            WriteFileRecord(record);
        }
        if (!record.lineEnded) plannable = false;
        if (plannable) Plan.files.push_back(record);
    } while (ListNext(FileList));
    if (plannable) Plan.generation = ListGeneration(FileList);
}

std::int16_t SendStreamToFiles(std::FILE* stream) {
    char rawLine[LineSize];
    while (std::fgets(rawLine, MaxLineLength, stream)) {
        if (LineMapOn) LineMapStreamLine(rawLine);
        StrTrimNewlines(rawLine);
        SendToFiles(rawLine, 1);
    }
    return std::ferror(stream) ? 0 : 1;
}
