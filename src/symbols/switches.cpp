// SPDX-License-Identifier: MIT
// The switch table, one record per #SWITCH in order of definition.
#include "symbols/switches.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/messages.h"
#include "common/table_records.h"

namespace {

// Keeps switches as fixed-size records in the shared SwitchList, where an empty expression marks a
// simple switch, whose stored value counts, and any other a derived one. The directive parses a
// definition, appends the record with value 0 and then sets the value of a simple switch. Lookups
// leave the cursor on the record that a following update overwrites.
constexpr std::int16_t SwitchRecordSize = sizeof(SwitchRecord);

}  // namespace

void PrepareSwitchTable() { ListIndexKey(SwitchList, offsetof(SwitchRecord, tag)); }

std::int16_t FindSwitch(const char* tag, SwitchRecord& record) {
    return FindRecord(SwitchList, tag, &record, SwitchRecordSize, "Can't retrieve var", "Incorrect size of var");
}

std::int16_t FindSwitchForEvaluation(const char* tag, SwitchRecord& record) {
    if (!ListSeek(SwitchList, tag)) return 0;
    // Most switches are simple: the first byte of the expression tells.
    std::int16_t size = offsetof(SwitchRecord, expression) + 1;
    if (!ListGet(SwitchList, size, &record)) ReportError("Can't retrieve var");
    if (size != SwitchRecordSize) ReportError("Incorrect size of var");
    // For a simple switch the one byte copied is the terminator, so the expression is already a
    // valid empty text.
    if (record.expression[0] &&
        !ListGetText(SwitchList, offsetof(SwitchRecord, expression), record.expression, sizeof record.expression))
        ReportError("Can't retrieve var");
    return 1;
}

std::uint64_t SwitchTableGeneration() { return ListGeneration(SwitchList); }

// `expression` must not be null; a simple switch passes the empty text.
std::int16_t AddSwitch(const char* tag, const char* expression) {
    SwitchRecord record;
    if (FindSwitch(tag, record)) ReportError(MsgSwitchAlreadyDefined, tag);
    std::memset(&record, 0, sizeof record);
    record.value = 0;
    std::snprintf(record.tag, sizeof record.tag, "%s", tag);
    std::snprintf(record.expression, sizeof record.expression, "%s", expression);
    ListLast(SwitchList);
    if (!ListAdd(SwitchList, SwitchRecordSize, &record)) ReportError("Can't add switch %s to list", tag);
    if (VerboseMode) std::printf("Switch %s is defined\n", tag);
    return 1;
}

std::int16_t SetSwitchValue(const char* tag, std::int16_t value) {
    SwitchRecord record;
    if (!FindSwitch(tag, record)) ReportError("Switch %s not defined", tag);
    // A derived switch gets its value from its expression, so storing one is refused.
    if (StrHasText(record.expression)) ReportError(MsgDerivedSwitch, tag);
    record.value = value;
    if (!ListUpdate(SwitchList, SwitchRecordSize, &record)) ReportError("Cannot update switch %s", tag);
    return 1;
}

// `negated` is toggled from the caller's starting value: with 1, `!!A` goes 1, 0, 1 and answers
// `A`.
const char* StripNegations(const char* text, std::int16_t& negated) {
    while (*text == '!') {
        negated = negated ? 0 : 1;
        ++text;
    }
    return text;
}

std::int16_t SwitchDirective(const char* argument) {
    if (!StrHasText(argument)) ReportError(MsgNoIdName, "#SWITCH");
    // Starting at 1 makes the flag the value itself: `NAME` defines TRUE, `!NAME` FALSE.
    std::int16_t flag = 1;
    char tag[TagSize];
    char expression[LineSize] = "";
    const char* rest = NextTag(tag, argument);
    const char* name = StripNegations(tag, flag);
    if (rest) {
        // `rest` points into the caller's constant argument, so it is copied before upper-casing.
        std::snprintf(expression, sizeof expression, "%s", rest);
        StrUpper(expression);
    }
    SwitchRecord record;
    if (FindSwitch(name, record)) ReportError(MsgSwitchAlreadyDefined, name);
    if (!AddSwitch(name, expression)) ReportError("Cannot create switch %s", name);
    // AddSwitch stored 0, so the flag is set afterwards, and only without an expression, as
    // SetSwitchValue is fatal for derived switches.
    if (!StrHasText(expression) && !SetSwitchValue(name, flag)) ReportError("Cannot set value of switch %s", name);
    return 1;
}
