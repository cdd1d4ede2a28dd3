// The wildcard file directives: one tag scan, four kinds of record and action.
#include "files/file_directives.h"

#include <cstdio>

#include "driver/diagnostics.h"
#include "driver/globals.h"
#include "files/file_table.h"
#include "files/routing.h"
#include "platform/platform.h"
#include "script/source_stack.h"
#include "text/text.h"

namespace {

struct TagScan {
    const char* word;          // the special word, for the empty-argument message
    std::int16_t type;         // the type of record considered, or -1 for every type
    bool backwards;            // last to first
    std::int16_t (*action)(const char* tag);
    const char* actionMessage;
    const char* noMatchMessage;
};

FileRecord ScanCopy;
FileRecord ActionCopy;

std::int16_t ScanTags(const TagScan& scan, const char* argument) {
    if (!StrHasText(argument)) ReportError("No file name found for %s to execute", scan.word);
    char pattern[TagSize];
    const char* rest = argument;
    while (rest) {
        rest = NextTag(pattern, rest);
        bool found = false;
        std::int16_t more = scan.backwards ? ListLast(FileList) : ListFirst(FileList);
        while (more) {
            ReadRecord(FileList, &ScanCopy, FileRecordSize, "Can't retrieve file", "Incorrect size of file");
            if ((scan.type < 0 || ScanCopy.type == scan.type) && WildcardMatch(ScanCopy.tag, pattern)) {
                if (!scan.action(ScanCopy.tag)) ReportError(scan.actionMessage, ScanCopy.tag);
                found = true;
                // Copying data lines walks the whole file list; find the visited record again.
                ListSeek(FileList, ScanCopy.tag);
            }
            more = scan.backwards ? ListPrev(FileList) : ListNext(FileList);
        }
        if (!found && !HasWildcard(pattern)) ReportError(scan.noMatchMessage, pattern);
    }
    return 1;
}

}  // namespace

std::int16_t CloseDirective(const char* argument) {
    static const TagScan scan = {"#CLOSE", -1, false, CloseFile, "Cannot close file %s", "Can't find file %s to close"};
    return ScanTags(scan, argument);
}

std::int16_t DeleteDirective(const char* argument) {
    static const TagScan scan = {"#DELETE", OutputFile, false, DeleteFile, "Cannot delete file %s",
                                 "Can't find file %s to delete"};
    return ScanTags(scan, argument);
}

std::int16_t ReadDirective(const char* argument) {
    static const TagScan scan = {"#READ", DataFile, false, ReadDataFile, "Cannot read file %s",
                                 "Can't find file %s to read"};
    return ScanTags(scan, argument);
}

std::int16_t IncludeDirective(const char* argument) {
    static const TagScan scan = {"#INCLUD", SourceFile, true, IncludeSourceFile, "Cannot include file %s",
                                 "Can't find file %s to include"};
    return ScanTags(scan, argument);
}

std::int16_t ReadDataFile(const char* tag) {
    if (TraceMode) std::printf("Reading file %s\n", tag);
    if (!FindFile(tag, ActionCopy)) {
        if (TraceMode) std::printf("Data file %s not found\n", tag);
        return 0;
    }
    if (ActionCopy.type != DataFile) ReportError("File %s is not an input file", tag);
    std::FILE* stream = PlatformOpenFile(ActionCopy.fileName, "r");
    if (!stream) {
        if (TraceMode) std::printf("File %s not opened\n", tag);
        return 0;
    }
    bool failed = !SendStreamToFiles(stream);
    PlatformCloseFile(stream);
    if (failed) ReportError("Cannot read file %s", tag);
    return 1;
}

std::int16_t IncludeSourceFile(const char* tag) {
    if (TraceMode) std::printf("Including file %s\n", tag);
    if (!FindFile(tag, ActionCopy)) {
        if (TraceMode) std::printf("Source file %s not found\n", tag);
        return 0;
    }
    if (ActionCopy.type != SourceFile) ReportError("File %s is not a source file", tag);
    return OpenSource(ActionCopy.fileName);
}
