// Output routing of plain and raw lines into the files in use.
#include "files/routing.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "driver/diagnostics.h"
#include "driver/globals.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

FileRecord SendCopy;
FileRecord ScanCopy;
char RawLine[LineSize];

}  // namespace

void WriteLine(FileRecord& record, const char* line, std::int16_t raw) {
    WriteLine(record, line, std::strlen(line), raw);
}

void WriteLine(FileRecord& record, const char* line, std::size_t length, std::int16_t raw) {
    if (!record.inUse) return;
    if (!record.isOpen) {
        // Closed by #CLOSE or #DELETE while still in use: there is no stream to write to.
        ReportWarning("Line not written to closed file %s", record.tag);
        return;
    }
    if (raw) {
        PlatformWrite(record.stream, line, length);
        PlatformWrite(record.stream, "\n", 1);
        return;
    }
    const char* text = line;
    if (!record.lineEnded) {
        text = SkipSpaces(text);
        length -= static_cast<std::size_t>(text - line);
    }
    record.lineEnded = 1;
    if (length == 0) {
        if (PassEmptyLines) PlatformWrite(record.stream, "\n", 1);
        return;
    }
    if (!(length == 1 && text[0] == '_')) {
        if (text[length - 1] == '_') {
            --length;
            if (length == 0 || text[length - 1] != '_') record.lineEnded = 0;
        }
        PlatformWrite(record.stream, text, length);
    }
    if (record.lineEnded) PlatformWrite(record.stream, "\n", 1);
}

void SendToFiles(const char* line, std::int16_t raw) { SendToFiles(line, std::strlen(line), raw); }

void SendToFiles(const char* line, std::size_t length, std::int16_t raw) {
    if (!ListFirst(FileList)) return;
    // Most records are read only for their flags and stream; those come first in the record.
    constexpr std::int16_t HeaderSize = offsetof(FileRecord, tag);
    do {
        std::int16_t size = HeaderSize;
        if (!ListGet(FileList, size, &SendCopy)) ReportError("Can't get file for sending");
        if (size != FileRecordSize) ReportError("Wrong size when sending files");
        if (!SendCopy.inUse) continue;
        if (!SendCopy.isOpen) {
            // The warning names the file: read the whole record.
            ReadRecord(FileList, &SendCopy, FileRecordSize, "Can't get file for sending", "Wrong size when sending files");
            WriteLine(SendCopy, line, length, raw);
            continue;
        }
        std::int16_t lineEnded = SendCopy.lineEnded;
        WriteLine(SendCopy, line, length, raw);
        // Only lineEnded can change; an unchanged record need not be written back.
        if (SendCopy.lineEnded != lineEnded) {
            lineEnded = SendCopy.lineEnded;
            ReadRecord(FileList, &SendCopy, FileRecordSize, "Can't get file for sending", "Wrong size when sending files");
            SendCopy.lineEnded = lineEnded;
            if (!ListUpdate(FileList, FileRecordSize, &SendCopy)) ReportError("Cannot update file %s", SendCopy.tag);
        }
    } while (ListNext(FileList));
}

std::int16_t SendStreamToFiles(std::FILE* stream) {
    while (std::fgets(RawLine, MaxLineLength, stream)) {
        StrTrimNewlines(RawLine);
        SendToFiles(RawLine, 1);
    }
    return std::ferror(stream) ? 0 : 1;
}

std::int16_t SendDirective(const char* argument) {
    if (ListFirst(FileList)) {
        do {
            ReadRecord(FileList, &ScanCopy, FileRecordSize, "Can't retrieve file", "Incorrect size of file");
            UnuseFile(ScanCopy);
            if (!ListUpdate(FileList, FileRecordSize, &ScanCopy)) ReportError("Cannot update file %s", ScanCopy.tag);
        } while (ListNext(FileList));
    }
    if (!StrHasText(argument)) ReportError("No file name found for %s to execute", "#SEND");
    char pattern[TagSize];
    const char* rest = argument;
    while (rest) {
        rest = NextTag(pattern, rest);
        bool found = false;
        if (ListFirst(FileList)) {
            do {
                ReadRecord(FileList, &ScanCopy, FileRecordSize, "Can't retrieve file", "Incorrect size of file");
                if (ScanCopy.type != OutputFile || !WildcardMatch(ScanCopy.tag, pattern)) continue;
                if (!OpenOutputFile(ScanCopy.tag) || !UseFile(ScanCopy.tag))
                    ReportError("Cannot send to file %s", ScanCopy.tag);
                found = true;
            } while (ListNext(FileList));
        }
        if (!found && !HasWildcard(pattern)) ReportError("Can't find file %s to send", pattern);
    }
    return 1;
}
