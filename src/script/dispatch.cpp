// SPDX-License-Identifier: MIT
// The table of special words, their dispatch, and the handlers of the conditional and small words.
#include "script/dispatch.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "files/commands.h"
#include "files/file_directives.h"
#include "files/file_table.h"
#include "files/routing.h"
#include "script/source_stack.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "symbols/macros.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// Finds the table row for the first word of a directive line and runs its handler on the trimmed
// argument. SpecialWordOf gives the row, which the caller hands to RunSpecialWord with the same
// line. The conditional handlers share ConditionStack, whose top says whether the current block is
// live, and RunSpecialWord reads that top to skip the other words in a false block. Bad input goes
// to ReportError, which does not come back, so the handlers store a setting only after their
// checks have passed.
std::int16_t ShowDirective(const char*) {
    ShowSwitches(0);
    return 1;
}

// ORDER SPECIAL WORDS: one row per special word, in the order the help text lists them. Rows
// that act inside a false block say so.
constexpr SpecialWord SpecialWordRows[] = {
    {"#IF", "%-10s <expression>          Starts the conditional construct.\n", IfDirective, true},
    {"#ELSE", "%-10s                       Begins second part of conditional.\n",
     [](const char*) { return ElseDirective(); }, true},
    {"#ENDIF", "%-10s                       Terminates a conditional.\n",
     [](const char*) { return EndifDirective(); }, true},
    {"#FILE", "%-10s <filetag> <filename>  Declares an output file.\n",
     [](const char* argument) { return FileDirective("#FILE", OutputFile, argument); }, false},
    {"#DATA", "%-10s <filetag> <filename>  Declares an input raw data file.\n",
     [](const char* argument) { return FileDirective("#DATA", DataFile, argument); }, false},
    {"#READ", "%-10s <filetag>             Reads a raw data file.\n", ReadDirective, false},
    {"#SOURCE", "%-10s <filetag> <filename>  Declares a source file.\n",
     [](const char* argument) { return FileDirective("#SOURCE", SourceFile, argument); }, false},
    {"#INCLUD", "%-10s <filetag>             Includes a source file.\n", IncludeDirective, false},
    {"#CLOSE", "%-10s <filetag>             Closes the specified file.\n", CloseDirective, false},
    {"#DELETE", "%-10s <filetag>             Deletes the required file.\n", DeleteDirective, false},
    {"#RUN", "%-10s <command-line>        Executes the given command line.\n", RunDirective, false},
    {"#RDRUN", "%-10s <command-line>        Executes command capturing stdout.\n", RdrunDirective, false},
    {"#SWITCH", "%-10s <tag> [<expression>]  Defines a simple or derived switch.\n", SwitchDirective, false},
    {"#CONFIG", "%-10s <tag> <taglist>       Creates a 'configuration' switch.\n", ConfigDirective, false},
    {"#DEFINE", "%-10s <tag> <string>        Creates a macro definition.\n", DefineDirective, false},
    {"#REDEF", "%-10s <tag> <string>        Alters a macro definition.\n", RedefDirective, false},
    {"#SET", "%-10s <taglist>             The named tags are set as required.\n", SetDirective, false},
    {"#SHOW", "%-10s                       Show the current switch status.\n", ShowDirective, false},
    {"#DUMP", "%-10s                       Diagnostic switch and file tag dump.\n",
     [](const char*) { return DumpDirective(); }, false},
    {"#ERROR", "%-10s <user-error-message>  Allows the generation of error messages.\n", ErrorDirective, false},
    {"#SAY", "%-10s <user-message>        Allows the generation of user messages.\n", SayDirective, false},
    {"#SEND", "%-10s <filetag>             Nominates the destination output file(s).\n", SendDirective, false},
    {"#MARGIN", "%-10s <number>              Sets width of line expression area.\n", MarginDirective, false},
    {"#TAB", "%-10s <number>              Tabs are expanded to specified width.\n", TabDirective, false},
    {"#EMPTY", "%-10s <expression>          Passes empty lines unchanged if true.\n", EmptyDirective, false},
};
// ORDER SPECIAL WORDS

static_assert(std::size(SpecialWordRows) == SpecialWordCount, "SpecialWordCount is the number of rows");

// Written out as a loop because it runs inside a static_assert, where the C string functions can't
// be relied on.
constexpr bool StartsWith(const char* text, const char* lead) {
    while (*lead && *lead == *text) ++lead, ++text;
    return *lead == 0;
}

// A directive line runs the row its first word names. That is the row a test of the words in
// any order, each against the start of the line, would reach, as long as no word starts with
// another: a new word must keep it so.
constexpr bool PrefixFree() {
    // The loops meet each pair in both orders, so one StartsWith test is enough. A row "#SE" would
    // fail the build against "#SET" and "#SEND", and so would a word listed twice.
    for (const SpecialWord& a : SpecialWordRows)
        for (const SpecialWord& b : SpecialWordRows)
            if (&a != &b && StartsWith(a.word, b.word)) return false;
    return true;
}
static_assert(PrefixFree(), "no special word starts with another");

}  // namespace

// The array is local to this file, so other files reach the rows through this pointer. It carries
// no length: loops over it must stop at SpecialWordCount.
const SpecialWord* const SpecialWordTable = SpecialWordRows;

std::int16_t DirectiveNumber(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    // A sign with no digits after it still gives 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        // Once the value reaches 100000 further digits are stepped over, so a digit string of any
        // length can't overflow the long. The value is then already outside the 16-bit range and
        // the clamps below settle it: "1234567" stops at 123456 and gives 32767.
        if (value < 100000) value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative) value = -value;
    if (value > 32767) value = 32767;
    if (value < -32768) value = -32768;
    return static_cast<std::int16_t>(value);
}

char* DirectiveArgument(char* line) {
    char* blank = std::strchr(line, ' ');
    // Without a blank the argument is the line's own terminator, so handlers get an empty string
    // and never nullptr.
    char* argument = line + std::strlen(line);
    if (blank) {
        argument = SkipSpaces(blank + 1);
        // This writes into the line itself: the argument points into the caller's buffer and lives
        // only as long as it does.
        StrTrimTrailing(argument, ' ');
    }
    return argument;
}

const SpecialWord* FindSpecialWord(const char* word) {
    // The second character tells most rows apart without a whole comparison.
    if (word[0] != '#') return nullptr;
    // Reading word[1] needs no length check: word[0] is '#', so at worst it is the terminator,
    // which matches no row.
    for (const SpecialWord& row : SpecialWordRows)
        if (row.word[1] == word[1] && StrEqual(word, row.word)) return &row;
    return nullptr;
}

const SpecialWord* SpecialWordOf(const char* line) {
    // Lines that don't start with '#' are turned away before a word is copied.
    if (line[0] != '#') return nullptr;
    char word[TagSize];
    NextTag(word, line);
    return FindSpecialWord(word);
}

void RunSpecialWord(const SpecialWord& row, char* line) {
    const char* argument = DirectiveArgument(line);
    if (!row.actsInFalseBlock) {
        std::int16_t state = 1;
        // With no block open the peek fails and the word runs. The argument has been trimmed by
        // now, so the line may be changed even when its word is skipped.
        if (FlagStackPeek(ConditionStack, state) && state == 0) return;
    }
    row.handler(argument);
}

std::int16_t IfDirective(const char* argument) {
    // Comes before the evaluation, so that the expression sees the switches given on the command
    // line.
    if (!ProcessCommandLineSwitches()) ReportError("Can't do parameters (4)");
    std::int16_t result = EvaluateExpression(argument);
    std::int16_t outer = 1;
    if (!FlagStackPeek(ConditionStack, outer)) outer = 1;
    // An #IF inside a false block still pushes an entry, always 0, so that its own #ENDIF has
    // something to pop and the enclosing block's entry is left alone. With an outer state of 0 and
    // an expression result of 1, 0 is pushed.
    if (!FlagStackPush(ConditionStack, outer ? result : 0)) ReportError(MsgExprStackOverflowIn, "#IF");
    if (LineMapOn) LineMapIf(argument, CurrentSourceName(), CurrentSourceLine());
    return 1;
}

std::int16_t ElseDirective() {
    std::int16_t state = 0;
    // The pop must come before the peek below, which is meant to see the enclosing block and not
    // this one.
    if (!FlagStackPop(ConditionStack, state)) ReportError(MsgSpurious, "#ELSE");
    state = state ? 0 : 1;
    std::int16_t outer = 1;
    if (!FlagStackPeek(ConditionStack, outer)) outer = 1;
    // In a false outer block the #IF pushed 0, which the flip turned into 1; without this line the
    // #ELSE part would come alive there.
    if (outer == 0) state = 0;
    if (!FlagStackPush(ConditionStack, state)) ReportError(MsgExprStackOverflowIn, "#ELSE");
    if (LineMapOn) LineMapElse();
    return 1;
}

std::int16_t EndifDirective() {
    std::int16_t state = 0;
    // The popped state isn't needed: removing it makes the enclosing block's state the top again.
    if (!FlagStackPop(ConditionStack, state)) ReportError(MsgSpurious, "#ENDIF");
    if (LineMapOn) LineMapEndif();
    return 1;
}

std::int16_t DumpDirective() {
    // The statistics are printed only in trace mode, ahead of the listings.
    if (TraceMode) PrintRuntimeStats();
    std::fputs("\n", stdout);
    ListConfigs();
    ListMacros();
    ShowSwitches(1);
    DumpFiles();
    return 1;
}

// There is no return value here, so ReportUserError must not come back.
std::int16_t ErrorDirective(const char* argument) { ReportUserError(argument); }

std::int16_t SayDirective(const char* argument) {
    // The message is an argument and not the format, so a '%' in it is printed as it stands.
    std::printf("%s\n", argument);
    return 1;
}

std::int16_t MarginDirective(const char* argument) {
    std::int16_t number = DirectiveNumber(argument);
    // An empty argument also reads as 0, which is a valid margin, so only this test tells a
    // missing number from a zero.
    if (!StrHasText(argument)) ReportError(MsgNoMarginValue, "#MARGIN");
    if (number < 0) ReportError(MsgBadMarginValue, argument);
    MarginWidth = number;
    return 1;
}

std::int16_t TabDirective(const char* argument) {
    std::int16_t number = DirectiveNumber(argument);
    if (!StrHasText(argument)) ReportError(MsgNoTabValue, "#TAB");
    // Zero is refused here, unlike in #MARGIN, so text without leading digits, such as "abc", is
    // reported as a bad value too.
    if (number <= 0) ReportError(MsgBadTabValue, argument);
    TabWidth = number;
    return 1;
}

std::int16_t EmptyDirective(const char* argument) {
    std::int16_t number = DirectiveNumber(argument);
    if (!StrHasText(argument)) ReportError(MsgNoExpression, "#EMPTY");
    // The argument is read as a plain number and kept as it is: "0" stores 0 and "2" stores 2.
    PassEmptyLines = number;
    return 1;
}
