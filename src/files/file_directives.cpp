// SPDX-License-Identifier: MIT
// The wildcard file directives: one tag scan, four kinds of record and action here (#INCLUD's is
// the source stack's).
#include "files/file_directives.h"

#include <cstdio>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "files/file_table.h"
#include "files/routing.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// Carries out the file directives by handing each one's argument to a shared scan, which walks the
// file list and calls the directive's action with every matching tag. A constant TagScan record
// supplies the type filter, direction, action and messages, so the directives differ mainly in
// data. Actions answer 0 for failure, which the scan turns into a fatal error. For #SEND the
// action opens the file first and marks it in use only if that succeeded.
std::int16_t OpenAndUseFile(const char* tag) { return OpenOutputFile(tag) && UseFile(tag) ? 1 : 0; }

}  // namespace

std::int16_t ScanTags(const TagScan& scan, const char* argument) {
    if (!StrHasText(argument)) ReportError(MsgNoFileNameFound, scan.word);
    char pattern[TagSize];
    FileRecord record;
    const char* rest = argument;
    // Each pass cuts one pattern into the buffer and moves rest on; a null rest ends the loop
    // after the current pattern has been handled.
    while (rest) {
        rest = NextTag(pattern, rest);
        bool found = false;
        std::int16_t more = scan.backwards ? ListLast(FileList) : ListFirst(FileList);
        while (more) {
            ReadFileRecord(record);
            // A negative type switches the type filter off, which is how #CLOSE reaches records of
            // every type.
            if ((scan.type < 0 || record.type == scan.type) && WildcardMatch(record.tag, pattern)) {
                if (!scan.action(record.tag)) ReportError(scan.actionMessage, record.tag);
                found = true;
                // An action may move the cursor (copying data lines walks the whole file list); find
                // the visited record again.
                ListSeek(FileList, record.tag);
            }
            more = scan.backwards ? ListPrev(FileList) : ListNext(FileList);
        }
        // With no matching record, 'TEMP*' passes silently while plain 'TEMP' is fatal.
        if (!found && !HasWildcard(pattern)) ReportError(scan.noMatchMessage, pattern);
    }
    return 1;
}

std::int16_t SendDirective(const char* argument) {
    // Every file is taken out of use before the scan, so files from an earlier #SEND do not stay
    // selected. The do loop needs a current record, hence the test for an empty list.
    if (ListFirst(FileList)) {
        FileRecord record;
        do {
            ReadFileRecord(record);
            UnuseFile(record);
            // The record is a local copy, so it has to be written back to the list.
            WriteFileRecord(record);
        } while (ListNext(FileList));
    }
    static const TagScan scan = {"#SEND", OutputFile, false, OpenAndUseFile, "Cannot send to file %s",
                                 MsgCantFindFileToSend};
    return ScanTags(scan, argument);
}

std::int16_t CloseDirective(const char* argument) {
    static const TagScan scan = {"#CLOSE", -1, false, CloseFile, "Cannot close file %s", MsgCantFindFileToClose};
    return ScanTags(scan, argument);
}

std::int16_t DeleteDirective(const char* argument) {
    static const TagScan scan = {"#DELETE", OutputFile, false, DeleteFile, "Cannot delete file %s",
                                 MsgCantFindFileToDelete};
    return ScanTags(scan, argument);
}

std::int16_t ReadDirective(const char* argument) {
    static const TagScan scan = {"#READ", DataFile, false, ReadDataFile, MsgCannotReadFile,
                                 MsgCantFindFileToRead};
    return ScanTags(scan, argument);
}

std::int16_t ReadDataFile(const char* tag) {
    if (TraceMode) std::printf("Reading file %s\n", tag);
    FileRecord record;
    if (!FindFile(tag, record)) {
        if (TraceMode) std::printf("Data file %s not found\n", tag);
        return 0;
    }
    // The #READ scan already filters on DataFile; this check covers direct callers.
    if (record.type != DataFile) ReportError("File %s is not an input file", tag);
    std::FILE* stream = PlatformOpenFile(record.fileName, "r");
    if (!stream) {
        if (TraceMode) std::printf("File %s not opened\n", tag);
        return 0;
    }
    if (LineMapOn) LineMapStream(MapOrigin::Data, record.fileName);
    bool failed = !SendStreamToFiles(stream);
    if (LineMapOn) LineMapStream(MapOrigin::Script, nullptr);
    PlatformCloseFile(stream);
    // Reported only after the line map is back on the script and the stream is closed, because
    // ReportError does not return.
    if (failed) ReportError(MsgCannotReadFile, tag);
    return 1;
}
