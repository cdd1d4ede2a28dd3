// Dispatch of special words in test order, and the handlers of the conditional and small words.
#include "script/dispatch.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/diagnostics.h"
#include "driver/globals.h"
#include "files/commands.h"
#include "files/file_directives.h"
#include "files/file_table.h"
#include "files/routing.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "symbols/macros.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

enum class Word {
    If, Else, Endif, Dump, Switch, Config, File, Data, Source, Set, Define, Redef, Tab, Empty,
    Margin, Show, Error, Say, Send, Read, Includ, Close, Delete, Run, Rdrun
};

struct DispatchRow {
    const char* word;
    Word id;
};

// ORDER DISPATCH: the words are tested in this order; rows from #DUMP on are skipped in a false
// block.
constexpr DispatchRow DispatchTable[] = {
    {"#IF", Word::If},         {"#ELSE", Word::Else},       {"#ENDIF", Word::Endif},
    {"#DUMP", Word::Dump},     {"#SWITCH", Word::Switch},   {"#CONFIG", Word::Config},
    {"#FILE", Word::File},     {"#DATA", Word::Data},       {"#SOURCE", Word::Source},
    {"#SET", Word::Set},       {"#DEFINE", Word::Define},   {"#REDEF", Word::Redef},
    {"#TAB", Word::Tab},       {"#EMPTY", Word::Empty},     {"#MARGIN", Word::Margin},
    {"#SHOW", Word::Show},     {"#ERROR", Word::Error},     {"#SAY", Word::Say},
    {"#SEND", Word::Send},     {"#READ", Word::Read},       {"#INCLUD", Word::Includ},
    {"#CLOSE", Word::Close},   {"#DELETE", Word::Delete},   {"#RUN", Word::Run},
    {"#RDRUN", Word::Rdrun},
};
// ORDER DISPATCH

constexpr std::size_t FirstSkippedRow = 3;

// Leading white space, an optional sign, decimal digits; no digits gives 0. Saturates at the
// 16-bit range, since the settings are 16-bit values.
std::int16_t NumberOf(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000) value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative) value = -value;
    if (value > 32767) value = 32767;
    if (value < -32768) value = -32768;
    return static_cast<std::int16_t>(value);
}

std::int16_t Run(Word id, char* argument) {
    switch (id) {
        case Word::If: return IfDirective(argument);
        case Word::Else: return ElseDirective();
        case Word::Endif: return EndifDirective();
        case Word::Dump: return DumpDirective();
        case Word::Switch: return SwitchDirective(argument);
        case Word::Config: return ConfigDirective(argument);
        case Word::File: return FileDirective("#FILE", 0, argument);
        case Word::Data: return FileDirective("#DATA", 1, argument);
        case Word::Source: return FileDirective("#SOURCE", 2, argument);
        case Word::Set: return SetDirective(argument);
        case Word::Define: return DefineDirective(argument);
        case Word::Redef: return RedefDirective(argument);
        case Word::Tab: return TabDirective(argument);
        case Word::Empty: return EmptyDirective(argument);
        case Word::Margin: return MarginDirective(argument);
        case Word::Show: ShowSwitches(0); return 1;
        case Word::Error: return ErrorDirective(argument);
        case Word::Say: return SayDirective(argument);
        case Word::Send: return SendDirective(argument);
        case Word::Read: return ReadDirective(argument);
        case Word::Includ: return IncludeDirective(argument);
        case Word::Close: return CloseDirective(argument);
        case Word::Delete: return DeleteDirective(argument);
        case Word::Run: return RunDirective(argument);
        case Word::Rdrun: return RdrunDirective(argument);
    }
    return 1;
}

}  // namespace

void DispatchSpecialWord(char* line) {
    char* blank = std::strchr(line, ' ');
    char* argument = line + std::strlen(line);
    if (blank) {
        argument = SkipSpaces(blank + 1);
        StrTrimTrailing(argument, ' ');
    }
    for (std::size_t row = 0; row < std::size(DispatchTable); ++row) {
        if (row == FirstSkippedRow) {
            std::int16_t state = 1;
            if (FlagStackPeek(ConditionStack, state) && state == 0) return;
        }
        if (StrStartsWithWord(DispatchTable[row].word, line)) {
            Run(DispatchTable[row].id, argument);
            return;
        }
    }
    ReportError("Unrecognised special word %s", line);
}

std::int16_t IfDirective(const char* argument) {
    if (!ProcessCommandLineSwitches()) ReportError("Can't do parameters (4)");
    std::int16_t result = EvaluateExpression(argument);
    std::int16_t outer = 1;
    if (!FlagStackPeek(ConditionStack, outer)) outer = 1;
    if (!FlagStackPush(ConditionStack, outer ? result : 0)) ReportError("Expr stack overflow in %s", "#IF");
    return 1;
}

std::int16_t ElseDirective() {
    std::int16_t state = 0;
    if (!FlagStackPop(ConditionStack, state)) ReportError("Spurious %s detected", "#ELSE");
    state = state ? 0 : 1;
    std::int16_t outer = 1;
    if (!FlagStackPeek(ConditionStack, outer)) outer = 1;
    if (outer == 0) state = 0;
    if (!FlagStackPush(ConditionStack, state)) ReportError("Expr stack overflow in %s", "#ELSE");
    return 1;
}

std::int16_t EndifDirective() {
    std::int16_t state = 0;
    if (!FlagStackPop(ConditionStack, state)) ReportError("Spurious %s detected", "#ENDIF");
    return 1;
}

std::int16_t DumpDirective() {
    if (TraceMode) PrintRuntimeStats();
    std::fputs("\n", stdout);
    ListConfigs();
    ListMacros();
    ShowSwitches(1);
    DumpFiles();
    return 1;
}

std::int16_t ErrorDirective(const char* argument) { ReportUserError(argument); }

std::int16_t SayDirective(const char* argument) {
    std::printf("%s\n", argument);
    return 1;
}

std::int16_t MarginDirective(const char* argument) {
    std::int16_t number = NumberOf(argument);
    if (!StrHasText(argument)) ReportError("%s command found no margin value", "#MARGIN");
    if (number < 0) ReportError("Bad margin value: %s", argument);
    MarginWidth = number;
    return 1;
}

std::int16_t TabDirective(const char* argument) {
    std::int16_t number = NumberOf(argument);
    if (!StrHasText(argument)) ReportError("%s command found no tab value", "#TAB");
    if (number <= 0) ReportError("Bad tab value: %s", argument);
    TabWidth = number;
    return 1;
}

std::int16_t EmptyDirective(const char* argument) {
    std::int16_t number = NumberOf(argument);
    if (!StrHasText(argument)) ReportError("%s command found no expression", "#EMPTY");
    PassEmptyLines = number;
    return 1;
}
