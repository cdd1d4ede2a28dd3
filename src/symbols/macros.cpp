// The macro table, in order of definition.
#include "symbols/macros.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/table_records.h"

namespace {

constexpr std::int16_t MacroRecordSize = sizeof(MacroRecord);

MacroRecord AddBuffer;
MacroRecord RedefBuffer;
MacroRecord ListBuffer;
MacroRecord DirectiveBuffer;
std::uint32_t Generation = 0;

}  // namespace

void PrepareMacroTable() { ListIndexKey(MacroList, offsetof(MacroRecord, tag)); }

std::int16_t FindMacro(const char* tag, MacroRecord& record) {
    return FindRecord(MacroList, tag, &record, MacroRecordSize, "Can't retrieve macro", "Incorrect size of macro");
}

std::int16_t FindMacroText(const char* tag, char* text, std::int16_t capacity) {
    if (!ListSeek(MacroList, tag)) return 0;
    if (!ListGetText(MacroList, offsetof(MacroRecord, text), text, capacity)) ReportError("Can't retrieve macro");
    return 1;
}

std::uint32_t MacroTableGeneration() { return Generation; }

std::int16_t AddMacro(const char* tag, const char* text) {
    if (FindMacro(tag, AddBuffer)) ReportError("Macro %s already defined", tag);
    std::memset(&AddBuffer, 0, sizeof AddBuffer);
    std::snprintf(AddBuffer.tag, sizeof AddBuffer.tag, "%s", tag);
    std::snprintf(AddBuffer.text, sizeof AddBuffer.text, "%s", text ? text : "");
    ListLast(MacroList);
    if (!ListAdd(MacroList, MacroRecordSize, &AddBuffer)) ReportError("Can't add macro %s to list", tag);
    ++Generation;
    if (VerboseMode) std::printf("Macro %s is defined\n", tag);
    return 1;
}

std::int16_t RedefineMacro(const char* tag, const char* text) {
    if (!FindMacro(tag, RedefBuffer)) ReportError("Macro %s not defined", tag);
    std::snprintf(RedefBuffer.text, sizeof RedefBuffer.text, "%s", text ? text : "");
    if (!ListUpdate(MacroList, MacroRecordSize, &RedefBuffer)) ReportError("Cannot update macro %s", tag);
    ++Generation;
    if (VerboseMode) std::printf("Macro %s is redefined\n", tag);
    return 1;
}

void ListMacros() {
    std::fputs("Macros:\n", stdout);
    if (!ListFirst(MacroList)) {
        std::fputs("-none-\n", stdout);
        return;
    }
    do {
        ReadRecord(MacroList, &ListBuffer, MacroRecordSize, "Can't get macro for listing",
                   "Wrong size when listing macros");
        std::printf("%s -> %s\n", ListBuffer.tag, ListBuffer.text);
    } while (ListNext(MacroList));
}

std::int16_t DefineDirective(const char* argument) {
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    if (FindMacro(name, DirectiveBuffer)) {
        ReportWarning("Macro %s already defined", name);
        if (!RedefineMacro(name, rest)) ReportError("Cannot alter macro %s", name);
    } else if (!AddMacro(name, rest)) {
        ReportError("Cannot create macro %s", name);
    }
    return 1;
}

std::int16_t RedefDirective(const char* argument) {
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    if (!FindMacro(name, DirectiveBuffer)) ReportError("Macro %s not defined", name);
    if (!RedefineMacro(name, rest)) ReportError("Cannot alter macro %s", name);
    return 1;
}
