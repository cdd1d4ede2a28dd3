// The file tag table: declaration, lazy opening, closing, deletion and the dump of files.
#include "files/file_table.h"

#include <cstddef>
#include <cstring>

#include "driver/diagnostics.h"
#include "driver/globals.h"
#include "platform/platform.h"

namespace {

FileRecord OpenCopy;
FileRecord UseCopy;
FileRecord CloseCopy;
FileRecord DeleteCopy;
FileRecord AddCopy;
FileRecord WalkCopy;

const char* TypeWord(std::int16_t type) {
    switch (type) {
        case OutputFile: return "OUT  ";
        case DataFile: return "IN   ";
        case SourceFile: return "SRC  ";
        default: return "?    ";
    }
}

}  // namespace

void PrepareFileTable() { ListIndexKey(FileList, offsetof(FileRecord, tag)); }

std::int16_t FindFile(const char* tag, FileRecord& record) {
    if (TraceMode) std::printf("Looking for file %s\n", tag);
    if (FindRecord(FileList, tag, &record, FileRecordSize, "Can't retrieve file", "Incorrect size of file")) return 1;
    if (TraceMode) std::printf("File %s not found\n", tag);
    return 0;
}

std::int16_t AddFile(const char* tag, const char* name, std::int16_t type) {
    if (TraceMode) std::printf("Adding file %s (%s)\n", tag, name);
    if (FindFile(tag, AddCopy)) ReportError("File %s already defined", tag);
    if (std::strlen(PathPrefix) + std::strlen(name) > static_cast<std::size_t>(MaxPathLength))
        ReportError("File name too long for %s", tag);
    std::memset(&AddCopy, 0, sizeof AddCopy);
    AddCopy.isOpen = 0;
    AddCopy.truncate = 1;
    AddCopy.inUse = 0;
    AddCopy.lineEnded = 1;
    AddCopy.type = type;
    AddCopy.stream = nullptr;
    std::snprintf(AddCopy.tag, sizeof AddCopy.tag, "%s", tag);
    std::snprintf(AddCopy.fileName, sizeof AddCopy.fileName, "%s%s", PathPrefix, name);
    ListLast(FileList);
    if (!ListAdd(FileList, FileRecordSize, &AddCopy)) ReportError("Can't add file %s to list", tag);
    if (VerboseMode) std::printf("File %s (%s) is defined\n", tag, name);
    return 1;
}

std::int16_t FileDirective(const char* word, std::int16_t type, const char* argument) {
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    if (!rest) ReportError("%s command found no file names", word);
    return AddFile(tag, rest, type);
}

std::int16_t OpenOutputFile(const char* tag) {
    if (TraceMode) std::printf("Opening file %s\n", tag);
    if (!FindFile(tag, OpenCopy)) {
        if (TraceMode) std::printf("File %s not found\n", tag);
        return 0;
    }
    if (OpenCopy.type != OutputFile) ReportError("File %s is not an output file", tag);
    if (!OpenCopy.isOpen) {
        if (TraceMode) std::printf("Truncation flag is %s\n", BoolWord(OpenCopy.truncate));
        OpenCopy.stream = PlatformOpenFile(OpenCopy.fileName, OpenCopy.truncate ? "w" : "a");
        OpenCopy.isOpen = OpenCopy.stream ? 1 : 0;
        if (OpenCopy.isOpen)
            OpenCopy.truncate = 0;
        else if (TraceMode)
            std::printf("File %s not opened\n", tag);
    } else if (TraceMode) {
        std::printf("File %s already opened\n", tag);
    }
    if (!ListUpdate(FileList, FileRecordSize, &OpenCopy)) ReportError("Cannot update file %s", tag);
    return OpenCopy.isOpen;
}

std::int16_t UseFile(const char* tag) {
    if (TraceMode) std::printf("Using file %s\n", tag);
    if (!FindFile(tag, UseCopy)) {
        if (TraceMode) std::printf("File %s not found\n", tag);
        return 0;
    }
    if (UseCopy.type != OutputFile) ReportError("File %s is not an output file", tag);
    if (TraceMode) std::printf(UseCopy.inUse ? "File %s already in use\n" : "File %s now in use\n", tag);
    UseCopy.inUse = 1;
    if (!ListUpdate(FileList, FileRecordSize, &UseCopy)) ReportError("Cannot update file %s", tag);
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
    if (!FindFile(tag, CloseCopy)) return 0;
    if (CloseCopy.isOpen) {
        // A full disk or an I/O error shows at the latest here; the output would be incomplete.
        bool failed = std::ferror(CloseCopy.stream) != 0;
        failed = (PlatformCloseFile(CloseCopy.stream) != 0) || failed;
        CloseCopy.stream = nullptr;
        CloseCopy.isOpen = 0;
        if (!ListUpdate(FileList, FileRecordSize, &CloseCopy)) ReportError("Cannot update file %s", tag);
        if (failed) ReportError("Cannot write file %s", CloseCopy.fileName);
        if (TraceMode) std::printf("File %s closed\n", tag);
        return 1;
    }
    if (TraceMode) std::printf("File %s already closed\n", tag);
    if (!ListUpdate(FileList, FileRecordSize, &CloseCopy)) ReportError("Cannot update file %s", tag);
    return 1;
}

std::int16_t DeleteFile(const char* tag) {
    if (TraceMode) std::printf("Deleting file %s\n", tag);
    if (!FindFile(tag, DeleteCopy)) return 0;
    if (DeleteCopy.type != OutputFile) ReportError("File %s is not an output file", tag);
    char name[PathSize];
    std::memcpy(name, DeleteCopy.fileName, sizeof name);
    if (DeleteCopy.isOpen) {
        if (!CloseFile(tag)) return 0;
        // CloseFile wrote its changes back; carry them on into this copy.
        ReadRecord(FileList, &DeleteCopy, FileRecordSize, "Can't retrieve file", "Incorrect size of file");
    }
    DeleteCopy.isOpen = 0;
    DeleteCopy.stream = nullptr;
    DeleteCopy.truncate = 1;
    if (!ListUpdate(FileList, FileRecordSize, &DeleteCopy)) ReportError("Cannot update file %s", tag);
    if (StrHasText(name)) PlatformRemoveFile(name);
    return 1;
}

void CloseAllFiles() {
    if (!ListFirst(FileList)) return;
    do {
        ReadRecord(FileList, &WalkCopy, FileRecordSize, "Can't get file for closing", "Wrong size when closing files");
        if (WalkCopy.isOpen) CloseFile(WalkCopy.tag);
    } while (ListNext(FileList));
}

void DumpFiles() {
    std::fputs("\nOpen Used Type Trun CRLF Tag->Name\n\n", stdout);
    if (ListFirst(FileList)) {
        do {
            ReadRecord(FileList, &WalkCopy, FileRecordSize, "Can't get file for closing",
                       "Wrong size when closing files");
            std::printf("%s  %s  %s%s  %s  %s '%s'\n", YesNoWord(WalkCopy.isOpen), YesNoWord(WalkCopy.inUse),
                        TypeWord(WalkCopy.type), YesNoWord(WalkCopy.truncate), YesNoWord(WalkCopy.lineEnded),
                        WalkCopy.tag, WalkCopy.fileName);
        } while (ListNext(FileList));
    }
    std::fputs("\n", stdout);
}
