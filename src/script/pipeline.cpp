// The line pipeline: read, clean, echo, expand, classify, then dispatch or send.
#include "script/pipeline.h"

#include <cstdio>
#include <cstring>

#include "driver/diagnostics.h"
#include "driver/globals.h"
#include "files/routing.h"
#include "script/dispatch.h"
#include "script/expansion.h"
#include "script/source_stack.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "text/text.h"

// ORDER SPECIAL WORDS: the help listing prints the rows in this order.
const SpecialWord SpecialWordTable[] = {
    {"#IF", "%-10s <expression>          Starts the conditional construct.\n"},
    {"#ELSE", "%-10s                       Begins second part of conditional.\n"},
    {"#ENDIF", "%-10s                       Terminates a conditional.\n"},
    {"#FILE", "%-10s <filetag> <filename>  Declares an output file.\n"},
    {"#DATA", "%-10s <filetag> <filename>  Declares an input raw data file.\n"},
    {"#READ", "%-10s <filetag>             Reads a raw data file.\n"},
    {"#SOURCE", "%-10s <filetag> <filename>  Declares a source file.\n"},
    {"#INCLUD", "%-10s <filetag>             Includes a source file.\n"},
    {"#CLOSE", "%-10s <filetag>             Closes the specified file.\n"},
    {"#DELETE", "%-10s <filetag>             Deletes the required file.\n"},
    {"#RUN", "%-10s <command-line>        Executes the given command line.\n"},
    {"#RDRUN", "%-10s <command-line>        Executes command capturing stdout.\n"},
    {"#SWITCH", "%-10s <tag> [<expression>]  Defines a simple or derived switch.\n"},
    {"#CONFIG", "%-10s <tag> <taglist>       Creates a 'configuration' switch.\n"},
    {"#DEFINE", "%-10s <tag> <string>        Creates a macro definition.\n"},
    {"#REDEF", "%-10s <tag> <string>        Alters a macro definition.\n"},
    {"#SET", "%-10s <taglist>             The named tags are set as required.\n"},
    {"#SHOW", "%-10s                       Show the current switch status.\n"},
    {"#DUMP", "%-10s                       Diagnostic switch and file tag dump.\n"},
    {"#ERROR", "%-10s <user-error-message>  Allows the generation of error messages.\n"},
    {"#SAY", "%-10s <user-message>        Allows the generation of user messages.\n"},
    {"#SEND", "%-10s <filetag>             Nominates the destination output file(s).\n"},
    {"#MARGIN", "%-10s <number>              Sets width of line expression area.\n"},
    {"#TAB", "%-10s <number>              Tabs are expanded to specified width.\n"},
    {"#EMPTY", "%-10s <expression>          Passes empty lines unchanged if true.\n"},
    {nullptr, nullptr},
};
// ORDER SPECIAL WORDS

namespace {

char LineBuffer[LineSize];
char EchoCopy[LineSize];
char ExpressionArea[LineSize];

// ProcessTextLine for a line of known length.
void ProcessText(char* line, std::int16_t margin, std::size_t length);

}  // namespace

void ProcessScript() {
    while (ReadSourceLine(LineBuffer, MaxLineLength)) {
        // The line's length is kept as the steps change it, so that no step measures it again.
        std::size_t length = std::strlen(LineBuffer);
        while (length > 0 && (LineBuffer[length - 1] == '\r' || LineBuffer[length - 1] == '\n')) --length;
        LineBuffer[length] = 0;
        // Most lines hold neither a comment nor a form feed; two quick looks tell.
        bool commentOrFormFeed = std::memchr(LineBuffer, ';', length) || std::memchr(LineBuffer, '\f', length);
        if (commentOrFormFeed) {
            if (StripComment(LineBuffer)) continue;
            length = std::strlen(LineBuffer);
        }
        if (EchoSource) {
            std::memcpy(EchoCopy, LineBuffer, sizeof EchoCopy);
            std::printf("Source %s: '%s'\n", SourceLocation(), EchoCopy);
        }
        if (commentOrFormFeed) StrReplaceChar(LineBuffer, '\f', ' ');
        length = ExpandText(LineBuffer, length);
        if (std::memchr(LineBuffer, '\t', length)) {
            ExpandTabs(LineBuffer, TabWidth);
            length = std::strlen(LineBuffer);
        }
        while (length > 0 && LineBuffer[length - 1] == ' ') --length;
        LineBuffer[length] = 0;
        if (EchoSource && !StrEqual(LineBuffer, EchoCopy))
            std::printf("Expand %s: '%s'\n", SourceLocation(), LineBuffer);
        if (IsSpecialWord(LineBuffer)) {
            DispatchSpecialWord(LineBuffer);
            continue;
        }
        std::int16_t state = 1;
        if (!FlagStackPeek(ConditionStack, state) || state) ProcessText(LineBuffer, MarginWidth, length);
    }
}

std::int16_t StripComment(char* line) {
    if (line[0] == ';' && line[1] != ';') {
        line[0] = 0;
        return 1;
    }
    char* p = std::strchr(line, ';');
    while (p) {
        if (p[1] != ';') {
            *p = 0;
            break;
        }
        std::memmove(p, p + 1, std::strlen(p + 1) + 1);
        p = std::strchr(p + 1, ';');
    }
    return 0;
}

char* ExpandTabs(char* line, std::int16_t width) {
    char* tab = std::strchr(line, '\t');
    if (!tab) return line;
    char result[LineSize];
    std::size_t out = static_cast<std::size_t>(tab - line);
    std::memcpy(result, line, out);
    for (const char* p = tab; *p; ++p) {
        if (*p != '\t') {
            if (out >= static_cast<std::size_t>(MaxLineLength)) ReportError("Line too long after tab expansion");
            result[out++] = *p;
            continue;
        }
        do {
            if (out >= static_cast<std::size_t>(MaxLineLength)) ReportError("Line too long after tab expansion");
            result[out++] = ' ';
        } while (out % static_cast<std::size_t>(width) != 0);
    }
    result[out] = 0;
    std::memcpy(line, result, out + 1);
    return line;
}

std::int16_t IsSpecialWord(const char* line) {
    if (line[0] != '#') return 0;
    char word[TagSize];
    NextTag(word, line);
    for (const SpecialWord* row = SpecialWordTable; row->word; ++row)
        if (StrEqual(word, row->word)) return 1;
    return 0;
}

void ProcessTextLine(char* line, std::int16_t margin) { ProcessText(line, margin, std::strlen(line)); }

namespace {

void ProcessText(char* line, std::int16_t margin, std::size_t length) {
    const char* text = line;
    std::size_t take = margin < 0 ? 0 : static_cast<std::size_t>(margin);
    if (take > length) take = length;
    std::memcpy(ExpressionArea, line, take);
    ExpressionArea[take] = 0;
    if (margin > 0) {
        StrTrimLeading(ExpressionArea, ' ');
        StrTrimTrailing(ExpressionArea, ' ');
        text = line + take;
    }
    std::int16_t result;
    if (ExpressionArea[0] == '=' && ExpressionArea[1] == 0) {
        result = LastLineResult;
    } else if (!StrHasText(ExpressionArea)) {
        result = 1;
    } else {
        if (!ProcessCommandLineSwitches()) ReportError("Can't do parameters (3)");
        result = EvaluateExpression(ExpressionArea);
    }
    if (result && (PassEmptyLines || *text)) {
        if (VerboseMode) std::printf("Sending '%s'\n", text);
        SendToFiles(text, length - static_cast<std::size_t>(text - line), 0);
    }
    LastLineResult = result;
}

}  // namespace
