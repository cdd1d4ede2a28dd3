// SPDX-License-Identifier: MIT
// The macro table, in order of definition.
#include "symbols/macros.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/messages.h"
#include "common/table_records.h"

namespace {

// Keeps named texts as fixed-size records in the shared MacroList and carries out the directives
// that define and change them. A directive splits its argument into tag and text, looks the tag
// up, then appends a record or rewrites the one found. Lookups set the list's cursor and updates
// write through it, so nothing may move it in between. Failures go to ReportError, which ends the
// run.
constexpr std::int16_t MacroRecordSize = sizeof(MacroRecord);

}  // namespace

void PrepareMacroTable() { ListIndexKey(MacroList, offsetof(MacroRecord, tag)); }

std::int16_t FindMacro(const char* tag, MacroRecord& record) {
    return FindRecord(MacroList, tag, &record, MacroRecordSize, "Can't retrieve macro", "Incorrect size of macro");
}

// A miss returns 0 before anything is written to `text`; `capacity` is the size of the caller's
// buffer.
std::int16_t FindMacroText(const char* tag, char* text, std::int16_t capacity) {
    if (!ListSeek(MacroList, tag)) return 0;
    if (!ListGetText(MacroList, offsetof(MacroRecord, text), text, capacity)) ReportError("Can't retrieve macro");
    return 1;
}

std::uint64_t MacroTableGeneration() { return ListGeneration(MacroList); }

std::int16_t AddMacro(const char* tag, const char* text) {
    MacroRecord record;
    if (FindMacro(tag, record)) ReportError("Macro %s already defined", tag);
    // The whole record is stored, including the bytes after each terminator, which snprintf leaves
    // unset.
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.tag, sizeof record.tag, "%s", tag);
    std::snprintf(record.text, sizeof record.text, "%s", text ? text : "");
    // Moving to the last record makes the add an append, which keeps the order of definition.
    ListLast(MacroList);
    if (!ListAdd(MacroList, MacroRecordSize, &record)) ReportError("Can't add macro %s to list", tag);
    if (VerboseMode) std::printf("Macro %s is defined\n", tag);
    return 1;
}

std::int16_t RedefineMacro(const char* tag, const char* text) {
    MacroRecord record;
    if (!FindMacro(tag, record)) ReportError(MsgMacroNotDefined, tag);
    // Only the text changes; the tag stays as FindMacro read it. Null, which NextTag gives when
    // nothing follows the name, becomes the empty text.
    std::snprintf(record.text, sizeof record.text, "%s", text ? text : "");
    if (!ListUpdate(MacroList, MacroRecordSize, &record)) ReportError("Cannot update macro %s", tag);
    if (VerboseMode) std::printf("Macro %s is redefined\n", tag);
    return 1;
}

void ListMacros() {
    std::fputs("Macros:\n", stdout);
    if (!ListFirst(MacroList)) {
        std::fputs("-none-\n", stdout);
        return;
    }
    MacroRecord record;
    // ListFirst is already on the first record, so read before advancing.
    do {
        ReadRecord(MacroList, &record, MacroRecordSize, "Can't get macro for listing",
                   "Wrong size when listing macros");
        std::printf("%s -> %s\n", record.tag, record.text);
    } while (ListNext(MacroList));
}

std::int16_t DefineDirective(const char* argument) {
    MacroRecord record;
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    // A duplicate is replaced with a warning here, since AddMacro would end the run on it.
    if (FindMacro(name, record)) {
        ReportWarning("Macro %s already defined", name);
        if (!RedefineMacro(name, rest)) ReportError("Cannot alter macro %s", name);
    } else if (!AddMacro(name, rest)) {
        ReportError("Cannot create macro %s", name);
    }
    return 1;
}

std::int16_t RedefDirective(const char* argument) {
    MacroRecord record;
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    if (!FindMacro(name, record)) ReportError(MsgMacroNotDefined, name);
    if (!RedefineMacro(name, rest)) ReportError("Cannot alter macro %s", name);
    return 1;
}
