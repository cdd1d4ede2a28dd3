// SPDX-License-Identifier: MIT
// Configurations and the selection of switches by the command line, ALWAYS, DEFAULT and #SET.
#include "symbols/configs.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/messages.h"
#include "common/table_records.h"
#include "symbols/evaluator.h"
#include "symbols/switches.h"

namespace {

// Characters that open an option. IsOptionArgument searches this string, so a further lead
// character needs only to be added here.
constexpr const char* OptionLeads = "-/";

constexpr std::int16_t ConfigRecordSize = sizeof(ConfigRecord);

// Lookups that only ask whether a tag exists. They are shared rather than local because a
// selection nests up to MaxNesting deep through ApplySetting; no call keeps a value in them.
ConfigRecord FindBuffer;
SwitchRecord SwitchBuffer;

// Each level of a nested selection keeps its record and its settings here, not on the stack.
struct SelectionLevel {
    // Looked up afresh by SelectConfig, because the shared FindBuffer is overwritten by the next
    // lookup in a nested setting.
    ConfigRecord record;
    // Working copy of the tag list that SelectConfig steps through while deeper levels use their
    // own entries.
    char settings[LineSize];
};
SelectionLevel Levels[MaxNesting];  // one per nested SelectConfig
// Raised on entry to SelectConfig and lowered on both of its returns. A fatal error skips the
// lowering, which is why PrepareConfigTable sets it back to 0.
int Depth = 0;                      // levels of Levels in use

// Walks the switch table, calling `visit` with each tag; every evaluation moves the cursor, so
// the walk looks its tag up again before it steps on.
template <typename Visit>
void WalkSwitches(const char* failMessage, const char* sizeMessage, const char* lostMessage, Visit visit) {
    if (!ListFirst(SwitchList)) return;
    SwitchRecord record;
    do {
        ReadRecord(SwitchList, &record, sizeof record, failMessage, sizeMessage);
        char tag[TagSize];
        std::memcpy(tag, record.tag, sizeof tag);
        visit(tag);
        // ListNext steps from the cursor. If evaluating S1 left it on S5, the walk would go on at
        // S6 and miss S2 to S4.
        if (!FindSwitch(tag, SwitchBuffer)) ReportError(lostMessage, tag);
    } while (ListNext(SwitchList));
}

}  // namespace

void PrepareConfigTable() {
    ListIndexKey(ConfigList, offsetof(ConfigRecord, tag));
    Depth = 0;
}

std::int16_t FindConfig(const char* tag, ConfigRecord& record) {
    return FindRecord(ConfigList, tag, &record, ConfigRecordSize, "Can't retrieve config", "Incorrect size of config");
}

std::int16_t AddConfig(const char* tag, const char* tagList) {
    ConfigRecord record;
    if (FindConfig(tag, record)) ReportError(MsgConfigAlreadyDefined, tag);
    // The failed lookup used this record as its buffer. Clearing it also gives the bytes after
    // both strings a defined value before the whole record is stored.
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.tag, sizeof record.tag, "%s", tag);
    std::snprintf(record.tagList, sizeof record.tagList, "%s", tagList);
    // The failed FindConfig left the cursor on no record, so it is moved to the end first. The
    // answer is ignored because the table may still be empty.
    ListLast(ConfigList);
    if (!ListAdd(ConfigList, ConfigRecordSize, &record)) ReportError("Can't add config %s to list", tag);
    if (VerboseMode) std::printf("Config %s is defined\n", tag);
    return 1;
}

void ListConfigs() {
    std::fputs("Configurations:\n", stdout);
    if (!ListFirst(ConfigList)) {
        std::fputs("-none-\n", stdout);
        return;
    }
    ConfigRecord record;
    do {
        ReadRecord(ConfigList, &record, ConfigRecordSize, "Can't get config for listing",
                   "Wrong size when listing configs");
        std::printf("%s -> %s\n", record.tag, record.tagList);
    } while (ListNext(ConfigList));
}

// Configurations are tried before switches, so a configuration hides a switch of the same name
// unless `allowConfig` is 0. A configuration leads to SelectConfig, which calls back here for each
// of its settings.
std::int16_t ApplySetting(const char* name, std::int16_t negated, std::int16_t allowConfig) {
    const char* missing = allowConfig ? MsgNeitherConfigNorSwitch : "Switch %s not found";
    const char* bare = StripNegations(name, negated);
    char tag[TagSize];
    // A name longer than a tag can name no switch or configuration.
    if (std::strlen(bare) > static_cast<std::size_t>(MaxTagLength)) {
        // The name does not fit `tag`, so the message gets an upper-case copy of full length.
        std::string upper = bare;
        ReportError(missing, StrUpper(&upper[0]));
    }
    std::snprintf(tag, sizeof tag, "%s", bare);
    const char* n = StrUpper(tag);
    if (allowConfig && FindConfig(n, FindBuffer)) return SelectConfig(n, negated);
    if (FindSwitch(n, SwitchBuffer)) {
        if (!SetSwitchValue(n, negated ? 0 : 1)) ReportError("Cannot set value of %s", n);
        if (VerboseMode) std::printf("Switch %s is set to %s\n", n, BoolWord(EvaluateExpression(n)));
        return 1;
    }
    ReportError(missing, n);
}

std::int16_t SelectConfig(const char* tag, std::int16_t negated) {
    // Configurations that name each other, such as A listing B and B listing A, recurse until this
    // limit stops them.
    if (Depth >= MaxNesting) ReportStackOverflow();
    SelectionLevel& level = Levels[Depth];
    ++Depth;
    char self[TagSize];
    std::snprintf(self, sizeof self, "%s", tag);
    if (!FindConfig(self, level.record)) ReportError("Config %s not defined", self);
    if (VerboseMode) std::printf("Selecting configuration %s%s\n", negated ? "!" : "", self);
    std::memcpy(level.settings, level.record.tagList, sizeof level.settings);
    char word[TagSize];
    const char* rest = level.settings;
    while (rest) {
        rest = NextTag(word, rest);
        // Each word starts again from the caller's negation, so a '!' on one word does not carry
        // to the next. Selecting "S1 !S2" negated turns S1 off and S2 on.
        std::int16_t flag = negated;
        const char* n = StripNegations(word, flag);
        // A configuration that lists its own name means the switch of that name. With DEBUG
        // defined as "DEBUG TRACE", the inner DEBUG sets a switch instead of selecting the
        // configuration again without end.
        std::int16_t allow = StrEqual(n, self) ? 0 : 1;
        if (!ApplySetting(n, flag, allow)) {
            --Depth;
            return 0;
        }
    }
    --Depth;
    return 1;
}

std::int16_t ApplyCommandLineSwitches() {
    if (ParamsProcessed) return 1;
    // Set before any work, because ShowSwitches below asks for the selection again and must be
    // answered at once instead of starting it over.
    ParamsProcessed = 1;
    if (TraceMode) std::fputs("Processing command-line parameters\n", stdout);
    // ALWAYS comes first, so names on the command line can still change what it set.
    if (FindConfig("ALWAYS", FindBuffer) && !ApplySetting("ALWAYS", 0, 1)) return 0;
    bool anyName = false;
    for (int i = 1; i < ArgCount; ++i) {
        if (IsOptionArgument(ArgVector[i])) continue;
        anyName = true;
        if (!ParamsText.empty()) ParamsText += ' ';
        ParamsText += ArgVector[i];
        if (!ApplySetting(ArgVector[i], 0, 1)) return 0;
    }
    // Options do not count as names: a command line holding only "-x" still selects DEFAULT.
    if (!anyName && FindConfig("DEFAULT", FindBuffer) && !ApplySetting("DEFAULT", 0, 1)) return 0;
    // Filled in only after the loop, otherwise the placeholder would be joined with the names.
    if (ParamsText.empty()) ParamsText = "-none-";
    BuildSwitchString();
    if (VerboseMode) ShowSwitches(0);
    return 1;
}

void BuildSwitchString() {
    SwitchesText.clear();
    WalkSwitches("Can't create switch string", "Wrong size when making switch string",
                 "make switch string cannot re-postion on %s", [](const char* tag) {
                     if (!EvaluateExpression(tag)) return;
                     if (!SwitchesText.empty()) SwitchesText += ' ';
                     SwitchesText += tag;
                 });
}

void ShowSwitches(std::int16_t defined) {
    if (!ProcessCommandLineSwitches()) ReportError("Can't do parameters (1)");
    std::printf("%s switches:", defined ? "Defined" : "Selected");
    if (defined) std::fputs("\n\n", stdout);
    int printed = 0;
    WalkSwitches("Can't get switch for listing", "Wrong size when listing switches",
                 "Show switches cannot re-postion on %s", [&](const char* tag) {
                     // The defined listing prints tags without evaluating them; the selected
                     // listing prints just those that evaluate true.
                     if (defined) {
                         std::printf("%s ", tag);
                         ++printed;
                     } else if (EvaluateExpression(tag)) {
                         std::printf(" %s", tag);
                         ++printed;
                     }
                 });
    if (!printed) std::fputs("-none-", stdout);
    std::fputs("\n", stdout);
}

std::int16_t ConfigDirective(const char* argument) {
    if (!StrHasText(argument)) ReportError(MsgFoundNoNames, "#CONFIG");
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    // Negations before the name are stripped and dropped, so "!DEV" defines DEV.
    std::int16_t unused = 0;
    const char* name = StripNegations(tag, unused);
    // Refusing a name without settings keeps stored tag lists from being empty, and SelectConfig
    // reads a first word without checking.
    if (!rest) ReportError(MsgNoNamesFoundFor, name);
    char tagList[LineSize];
    std::snprintf(tagList, sizeof tagList, "%s", rest);
    StrUpper(tagList);
    if (FindConfig(name, FindBuffer)) ReportError(MsgConfigAlreadyDefined, name);
    if (!AddConfig(name, tagList)) ReportError("Cannot create config %s", name);
    return 1;
}

std::int16_t SetDirective(const char* argument) {
    if (!StrHasText(argument)) ReportError(MsgFoundNoNames, "#SET");
    // The command-line selection must come before the first #SET; applied later, it could
    // overwrite the values set here.
    if (!ProcessCommandLineSwitches()) ReportError("Can't do parameters (5)");
    char word[TagSize];
    const char* rest = argument;
    while (rest) {
        rest = NextTag(word, rest);
        if (StrHasText(word) && !ApplySetting(word, 0, 1)) return 1;
    }
    return 1;
}

std::int16_t IsOptionArgument(const char* argument) {
    // strchr also finds the terminating zero, so without this test an empty argument would count
    // as an option.
    if (!argument[0]) return 0;
    if (std::strchr(OptionLeads, argument[0])) return 1;
    // Only a lone "?" is an option; "?A" is taken as a selection name.
    return StrEqual(argument, "?");
}
