// SPDX-License-Identifier: MIT
// The file tag table: declaration, lazy opening, closing, deletion and the dump of files.
#include "files/file_table.h"

#include <cstddef>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "common/table_records.h"
#include "platform/platform.h"

namespace {

struct ReadTexts {
    const char* fail;
    const char* size;
};

// The fatal texts of a failed read, by FileWalk.
constexpr ReadTexts FileReadTexts[] = {
    {"Can't retrieve file", "Incorrect size of file"},
    {"Can't get file for closing", "Wrong size when closing files"},
    {"Can't get file for sending", "Wrong size when sending files"},
};

// The words are all five characters wide, since DumpFiles prints the next column straight after
// them with no blank of its own.
const char* TypeWord(std::int16_t type) {
    switch (type) {
        case OutputFile: return "OUT  ";
        case DataFile: return "IN   ";
        case SourceFile: return "SRC  ";
        default: return "?    ";
    }
}

}  // namespace

void ReadFileRecord(FileRecord& record, FileWalk walk, std::int16_t bytes) {
    // The enum value is the row number, so FileReadTexts must keep the order of FileWalk: Lookup
    // 0, Closing 1, Sending 2.
    const ReadTexts& texts = FileReadTexts[static_cast<int>(walk)];
    std::int16_t size = bytes;
    if (!ListGet(FileList, size, &record)) ReportError(texts.fail);
    // The comparison is with the full record size even when `bytes` asked for less, so it relies
    // on ListGet putting the stored size into `size`.
    if (size != FileRecordSize) ReportError(texts.size);
}

void WriteFileRecord(const FileRecord& record) {
    if (!ListUpdate(FileList, FileRecordSize, &record)) ReportError("Cannot update file %s", record.tag);
}

void PrepareFileTable() { ListIndexKey(FileList, offsetof(FileRecord, tag)); }

// Callers build on the cursor this leaves: OpenOutputFile, UseFile and CloseFile change their copy
// and hand it to WriteFileRecord, which updates the record at the cursor.
std::int16_t FindFile(const char* tag, FileRecord& record) {
    if (TraceMode) std::printf("Looking for file %s\n", tag);
    if (FindRecord(FileList, tag, &record, FileRecordSize, "Can't retrieve file", "Incorrect size of file")) return 1;
    if (TraceMode) std::printf("File %s not found\n", tag);
    return 0;
}

std::int16_t AddFile(const char* tag, const char* name, std::int16_t type) {
    if (TraceMode) std::printf("Adding file %s (%s)\n", tag, name);
    FileRecord record;
    if (FindFile(tag, record)) ReportError(MsgFileAlreadyDefined, tag);
    // Tested before the name is built, because the snprintf below would cut a longer path without
    // a word. A total of exactly MaxPathLength still passes.
    if (std::strlen(PathPrefix) + std::strlen(name) > static_cast<std::size_t>(MaxPathLength))
        ReportError(MsgFileNameTooLong, tag);
    // The list takes the record as raw bytes, so the padding and the unused ends of `tag` and
    // `fileName` are cleared too.
    std::memset(&record, 0, sizeof record);
    record.isOpen = 0;
    // The first open empties the file and OpenOutputFile then clears the mark, so open, close,
    // open uses "w" and then "a".
    record.truncate = 1;
    record.inUse = 0;
    record.lineEnded = 1;
    record.type = type;
    record.stream = nullptr;
    std::snprintf(record.tag, sizeof record.tag, "%s", tag);
    std::snprintf(record.fileName, sizeof record.fileName, "%s%s", PathPrefix, name);
    // Moving to the last record first keeps the list in declaration order, which is the order
    // SendToFiles writes in.
    ListLast(FileList);
    if (!ListAdd(FileList, FileRecordSize, &record)) ReportError("Can't add file %s to list", tag);
    if (VerboseMode) std::printf("File %s (%s) is defined\n", tag, name);
    return 1;
}

std::int16_t FileDirective(const char* word, std::int16_t type, const char* argument) {
    char tag[TagSize];
    // NextTag answers null when nothing follows the tag: "#FILE OUT" fails here, while "#FILE OUT
    // a.txt" declares OUT.
    const char* rest = NextTag(tag, argument);
    if (!rest) ReportError(MsgFoundNoFileNames, word);
    return AddFile(tag, rest, type);
}

std::int16_t OpenOutputFile(const char* tag) {
    if (TraceMode) std::printf("Opening file %s\n", tag);
    FileRecord record;
    if (!FindFile(tag, record)) {
        if (TraceMode) std::printf("File %s not found\n", tag);
        return 0;
    }
    if (record.type != OutputFile) ReportError("File %s is not an output file", tag);
    if (!record.isOpen) {
        if (TraceMode) std::printf("Truncation flag is %s\n", BoolWord(record.truncate));
        record.stream = PlatformOpenFile(record.fileName, record.truncate ? "w" : "a");
        record.isOpen = record.stream ? 1 : 0;
        if (record.isOpen && LineMapOn)
            LineMapOpened(record.stream, record.tag, record.fileName, record.truncate != 0);
        // The mark is cleared after a successful open only. If the open fails, `truncate` stays 1
        // and a later try still empties the file.
        if (record.isOpen)
            record.truncate = 0;
        else if (TraceMode)
            std::printf("File %s not opened\n", tag);
    } else if (TraceMode) {
        std::printf("File %s already opened\n", tag);
    }
    WriteFileRecord(record);
    return record.isOpen;
}

std::int16_t UseFile(const char* tag) {
    if (TraceMode) std::printf("Using file %s\n", tag);
    FileRecord record;
    if (!FindFile(tag, record)) {
        if (TraceMode) std::printf("File %s not found\n", tag);
        return 0;
    }
    if (record.type != OutputFile) ReportError("File %s is not an output file", tag);
    if (TraceMode) std::printf(record.inUse ? "File %s already in use\n" : "File %s now in use\n", tag);
    // Being in use does not open the file. WriteLine needs both marks and warns when `isOpen` is
    // missing.
    record.inUse = 1;
    WriteFileRecord(record);
    return 1;
}

void UnuseFile(FileRecord& record) {
    if (TraceMode) {
        std::printf("Unusing file %s\n", record.tag);
        std::printf(record.inUse ? "File %s now unused\n" : "File %s already unused\n", record.tag);
    }
    record.inUse = 0;
}

std::int16_t CloseFile(const char* tag) {
    if (TraceMode) std::printf("Closing file %s\n", tag);
    FileRecord record;
    if (!FindFile(tag, record)) return 0;
    if (record.isOpen) {
        // A full disk or an I/O error shows at the latest here; the output would be incomplete.
        bool failed = std::ferror(record.stream) != 0;
        // The line map must hear of the stream while it still exists; the next line closes it.
        if (LineMapOn) LineMapClosed(record.stream);
        // The close stands on the left of the `||`, so it runs even when an earlier write has
        // already failed.
        failed = (PlatformCloseFile(record.stream) != 0) || failed;
        record.stream = nullptr;
        record.isOpen = 0;
        // Saved before the fatal report, so the list does not keep a pointer to a closed stream.
        WriteFileRecord(record);
        if (failed) ReportError("Cannot write file %s", record.fileName);
        if (TraceMode) std::printf("File %s closed\n", tag);
        return 1;
    }
    if (TraceMode) std::printf("File %s already closed\n", tag);
    WriteFileRecord(record);
    return 1;
}

std::int16_t DeleteFile(const char* tag) {
    if (TraceMode) std::printf("Deleting file %s\n", tag);
    FileRecord record;
    if (!FindFile(tag, record)) return 0;
    if (record.type != OutputFile) ReportError("File %s is not an output file", tag);
    char name[PathSize];
    std::memcpy(name, record.fileName, sizeof name);
    if (record.isOpen) {
        // CloseFile looks the tag up again and leaves the cursor on this same record, which is
        // what the read below takes.
        if (!CloseFile(tag)) return 0;
        // CloseFile wrote its changes back; carry them on into this copy.
        ReadFileRecord(record);
    }
    record.isOpen = 0;
    record.stream = nullptr;
    // The next open starts the file anew. `inUse` is left as it was, so lines sent before that
    // open draw the warning in WriteLine.
    record.truncate = 1;
    WriteFileRecord(record);
    if (LineMapOn) LineMapDeleted(record.tag);
    if (StrHasText(name)) PlatformRemoveFile(name);
    return 1;
}

void CloseAllFiles() {
    if (!ListFirst(FileList)) return;
    FileRecord record;
    do {
        ReadFileRecord(record, FileWalk::Closing);
        // CloseFile moves the cursor by its own lookup, but tags are unique, so it lands on this
        // record again and ListNext goes on from here.
        if (record.isOpen) CloseFile(record.tag);
    } while (ListNext(FileList));
}

void DumpFiles() {
    std::fputs("\nOpen Used Type Trun CRLF Tag->Name\n\n", stdout);
    if (ListFirst(FileList)) {
        FileRecord record;
        do {
            ReadFileRecord(record, FileWalk::Closing);
            std::printf("%s  %s  %s%s  %s  %s '%s'\n", YesNoWord(record.isOpen), YesNoWord(record.inUse),
                        TypeWord(record.type), YesNoWord(record.truncate), YesNoWord(record.lineEnded),
                        record.tag, record.fileName);
        } while (ListNext(FileList));
    }
    std::fputs("\n", stdout);
}
