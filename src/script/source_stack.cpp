// SPDX-License-Identifier: MIT
// The source stack: the current source in static storage, suspended ones on the source list.
#include "script/source_stack.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "common/table_records.h"
#include "files/file_directives.h"
#include "files/file_table.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// A source's stream: the file, read in large blocks and cut into lines here, which costs far less
// per line than the C library's line reader.
struct SourceStream {
    SourceStream* previousOpen;  // the streams open at a time are linked, so that none is lost
    SourceStream* nextOpen;      // when a fatal error ends the run with sources suspended
    std::FILE* file;
    std::size_t position;  // of the next unread byte in the block
    std::size_t length;    // bytes in the block
    char block[1 << 16];
};

struct SourceRecord {
    std::uint32_t lineNumber;  // line count of the source when it was suspended
    SourceStream* stream;      // read without line-end translation; none for the bottom record
    char name[LineSize];       // as opened, shown in locations
};
static_assert(std::is_trivially_copyable_v<SourceRecord>);

constexpr std::int16_t SourceRecordSize = sizeof(SourceRecord);

// Each open source holds a stream; a script that includes itself would nest until the process
// runs out of them.
constexpr int MaxNestedSources = 1000;

SourceRecord CurrentSource = {0, nullptr, ""};  // the source being read; the rest wait on SourceList
int NestedSources = 0;                           // records on the source list
std::uint32_t CurrentLine = 0;                   // lines read of the current source
char LocationText[LineSize + 16];                // SourceLocation's answer, valid until its next call

SourceStream* OpenStreams = nullptr;  // every open source stream, so that none is lost at exit

SourceStream* OpenStream(const char* path) {
    std::FILE* file = PlatformOpenFile(path, "rb");
    if (!file) return nullptr;
    SourceStream* stream = new SourceStream;
    stream->file = file;
    stream->position = stream->length = 0;
    stream->previousOpen = nullptr;
    stream->nextOpen = OpenStreams;
    if (OpenStreams) OpenStreams->previousOpen = stream;
    OpenStreams = stream;
    return stream;
}

void CloseStream(SourceStream* stream) {
    if (stream->previousOpen) stream->previousOpen->nextOpen = stream->nextOpen;
    else OpenStreams = stream->nextOpen;
    if (stream->nextOpen) stream->nextOpen->previousOpen = stream->previousOpen;
    PlatformCloseFile(stream->file);
    delete stream;
}

// Reads up to capacity - 1 characters, stopping after a line feed, as fgets does, and counts
// them. False at the end of the file, when nothing was read; a read error ends the run.
bool ReadStreamLine(SourceStream& stream, char* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    if (capacity < 2) return false;
    std::size_t room = capacity - 1;
    while (count < room) {
        if (stream.position == stream.length) {
            stream.length = std::fread(stream.block, 1, sizeof stream.block, stream.file);
            stream.position = 0;
            // A read error is no end of the file: a script cut short would run as if complete.
            if (stream.length == 0 && std::ferror(stream.file)) ReportError(MsgCannotReadFile, CurrentSource.name);
            if (stream.length == 0) break;
        }
        std::size_t available = stream.length - stream.position;
        if (available > room - count) available = room - count;
        const char* start = stream.block + stream.position;
        // The block up to `start` holds this fill's bytes, so the scan may look back into it.
        const char* lineFeed = FindFirstOf<'\n'>(start, start + available, stream.block);
        bool ended = lineFeed != start + available;
        std::size_t take = ended ? static_cast<std::size_t>(lineFeed - start) + 1 : available;
        CopyBytes(buffer + count, start, take);
        count += take;
        stream.position += take;
        if (ended) break;
    }
    if (count == 0) return false;
    buffer[count] = 0;
    return true;
}

// The next line where it lies in the block, when the block holds all of it up to its line feed
// and it fits `capacity` as ReadStreamLine would read it: no copy. Else ReadStreamLine's copy in
// `buffer`. nullptr when nothing was read.
char* TakeStreamLine(SourceStream& stream, char* buffer, std::size_t capacity, std::size_t& count) {
    if (capacity >= 2) {
        std::size_t available = stream.length - stream.position;
        if (available > capacity - 1) available = capacity - 1;
        char* start = stream.block + stream.position;
        const char* lineFeed = FindFirstOf<'\n'>(start, start + available, stream.block);
        if (lineFeed != start + available) {
            count = static_cast<std::size_t>(lineFeed - start) + 1;
            stream.position += count;
            return start;
        }
    }
    return ReadStreamLine(stream, buffer, capacity, count) ? buffer : nullptr;
}

// The next line of the innermost source that has one, read into `buffer` or, with `inPlace`,
// handed out where it lies; closes exhausted sources on the way.
char* NextSourceLine(char* buffer, std::int16_t capacity, std::size_t& count, bool inPlace) {
    if (!CurrentSource.stream) ReportError("Unexpected include from file %s", CurrentSource.name);
    for (;;) {
        SourceStream& stream = *CurrentSource.stream;
        std::size_t room = static_cast<std::size_t>(capacity);
        char* line = inPlace ? TakeStreamLine(stream, buffer, room, count)
                             : (ReadStreamLine(stream, buffer, room, count) ? buffer : nullptr);
        if (line) {
            ++CurrentLine;
            return line;
        }
        CloseStream(CurrentSource.stream);
        CurrentSource.stream = nullptr;
        if (TraceMode) {
            // The location still names the source being closed.
            std::printf("Closed source %s(%lu)\n", CurrentSource.name, static_cast<unsigned long>(CurrentLine));
        }
        ReadRecord(SourceList, &CurrentSource, SourceRecordSize, "Can't get source for closing",
                   "Incorrect size of source");
        LineMapSourceMoved = true;
        if (!ListDelete(SourceList)) ReportError("Can't delete old source entry");
        --NestedSources;
        if (!ListLast(SourceList)) return nullptr;
        CurrentLine = CurrentSource.lineNumber;
        if (!CurrentSource.stream) ReportError("Unexpected include from file %s", CurrentSource.name);
    }
}

}  // namespace

void PrepareSourceStack() {
    SetReportLocation(SourceLocation);
    while (OpenStreams) CloseStream(OpenStreams);
    CurrentSource = SourceRecord{0, nullptr, ""};
    LineMapSourceMoved = true;
    NestedSources = 0;
    CurrentLine = 0;
}

std::int16_t OpenSource(const char* name) {
    // A front end that reads sources without a run still gets located reports.
    SetReportLocation(SourceLocation);
    if (NestedSources >= MaxNestedSources) ReportError(MsgTooManyNestedSources, name);
    CurrentSource.lineNumber = CurrentLine;
    if (!ListAdd(SourceList, SourceRecordSize, &CurrentSource))
        ReportError("Can't add source to list for %s", name);
    ++NestedSources;
    // Names are at most MaxPathLength characters, so the ".ini" retry always fits.
    char path[PathSize + 4];
    std::snprintf(path, sizeof path, "%s", name);
    CurrentSource.stream = OpenStream(path);
    if (!CurrentSource.stream) {
        std::strncat(path, ".ini", sizeof path - std::strlen(path) - 1);
        CurrentSource.stream = OpenStream(path);
    }
    if (!CurrentSource.stream) return 0;
    std::snprintf(CurrentSource.name, sizeof CurrentSource.name, "%s", path);
    LineMapSourceMoved = true;
    CurrentLine = 0;
    CurrentSource.lineNumber = 0;
    if (TraceMode) std::printf("Opened source %s\n", SourceLocation());
    return 1;
}

char* ReadSourceLine(char* buffer, std::int16_t capacity, std::size_t* length) {
    std::size_t count = 0;
    char* line = NextSourceLine(buffer, capacity, count, false);
    if (line && length) *length = count;
    return line;
}

char* TakeSourceLine(char* buffer, std::int16_t capacity, std::size_t& length) {
    return NextSourceLine(buffer, capacity, length, true);
}

const char* SourceLocation() {
    if (CurrentSource.stream)
        std::snprintf(LocationText, sizeof LocationText, "%s(%lu)", CurrentSource.name,
                      static_cast<unsigned long>(CurrentLine));
    else
        std::snprintf(LocationText, sizeof LocationText, "?(%lu)", static_cast<unsigned long>(CurrentLine));
    return LocationText;
}

const char* CurrentSourceName() { return CurrentSource.name; }

std::uint32_t CurrentSourceLine() { return CurrentLine; }

int OpenSourceCount() { return NestedSources; }

std::int16_t IncludeDirective(const char* argument) {
    static const TagScan scan = {"#INCLUD", SourceFile, true, IncludeSourceFile, MsgCannotIncludeFile,
                                 MsgCantFindFileToInclude};
    return ScanTags(scan, argument);
}

std::int16_t IncludeSourceFile(const char* tag) {
    if (TraceMode) std::printf("Including file %s\n", tag);
    FileRecord record;
    if (!FindFile(tag, record)) {
        if (TraceMode) std::printf("Source file %s not found\n", tag);
        return 0;
    }
    if (record.type != SourceFile) ReportError("File %s is not a source file", tag);
    return OpenSource(record.fileName);
}
