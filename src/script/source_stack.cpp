// The source stack: the current source in static storage, suspended ones on the source list.
#include "script/source_stack.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "driver/diagnostics.h"
#include "driver/globals.h"
#include "platform/platform.h"

namespace {

struct SourceRecord {
    std::uint32_t lineNumber;  // line count of the source when it was suspended
    std::FILE* stream;         // read without line-end translation; none for the bottom record
    char name[LineSize];       // as opened, shown in locations
};
static_assert(std::is_trivially_copyable_v<SourceRecord>);

constexpr std::int16_t SourceRecordSize = sizeof(SourceRecord);

// Each open source holds a stream; a script that includes itself would nest until the process
// runs out of them.
constexpr int MaxNestedSources = 1000;

SourceRecord CurrentSource = {0, nullptr, ""};
int NestedSources = 0;  // records on the source list
std::uint32_t CurrentLine = 0;
char LocationText[LineSize + 16];

}  // namespace

std::int16_t OpenSource(const char* name) {
    if (NestedSources >= MaxNestedSources) ReportError("Too many nested sources to open %s", name);
    CurrentSource.lineNumber = CurrentLine;
    if (!ListAdd(SourceList, SourceRecordSize, &CurrentSource))
        ReportError("Can't add source to list for %s", name);
    ++NestedSources;
    // Names are at most MaxPathLength characters, so the ".ini" retry always fits.
    char path[PathSize + 4];
    std::snprintf(path, sizeof path, "%s", name);
    CurrentSource.stream = PlatformOpenFile(path, "rb");
    if (!CurrentSource.stream) {
        std::strncat(path, ".ini", sizeof path - std::strlen(path) - 1);
        CurrentSource.stream = PlatformOpenFile(path, "rb");
    }
    if (!CurrentSource.stream) return 0;
    std::snprintf(CurrentSource.name, sizeof CurrentSource.name, "%s", path);
    CurrentLine = 0;
    CurrentSource.lineNumber = 0;
    if (TraceMode) std::printf("Opened source %s\n", SourceLocation());
    return 1;
}

char* ReadSourceLine(char* buffer, std::int16_t capacity) {
    if (!CurrentSource.stream) ReportError("Unexpected include from file %s", CurrentSource.name);
    for (;;) {
        if (std::fgets(buffer, capacity, CurrentSource.stream)) {
            ++CurrentLine;
            return buffer;
        }
        std::fclose(CurrentSource.stream);
        CurrentSource.stream = nullptr;
        if (TraceMode) {
            // The location still names the source being closed.
            std::printf("Closed source %s(%lu)\n", CurrentSource.name, static_cast<unsigned long>(CurrentLine));
        }
        ReadRecord(SourceList, &CurrentSource, SourceRecordSize, "Can't get source for closing",
                   "Incorrect size of source");
        if (!ListDelete(SourceList)) ReportError("Can't delete old source entry");
        --NestedSources;
        if (!ListLast(SourceList)) return nullptr;
        CurrentLine = CurrentSource.lineNumber;
        if (!CurrentSource.stream) ReportError("Unexpected include from file %s", CurrentSource.name);
    }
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
