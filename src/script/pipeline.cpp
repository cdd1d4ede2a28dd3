// SPDX-License-Identifier: MIT
// The line pipeline: read, clean, echo, expand, classify, then dispatch or send.
#include "script/pipeline.h"

#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "files/commands.h"
#include "files/file_directives.h"
#include "files/routing.h"
#include "script/dispatch.h"
#include "script/expansion.h"
#include "script/source_stack.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "symbols/macros.h"
#include "text/text.h"

namespace {

// The steps of CleanLineStart and CleanLineFinish, inlined into the main loop so that exporting
// them costs velk nothing per line. `length` comes in as the characters read, which need not be
// zero-terminated but end in a line feed if they are not, and goes out as the line's length up to
// its first NUL, without the line end; the line is then terminated there. `plain` tells that the
// line holds nothing the later steps change (no comment, form feed, '%' or tab), and `hasTab`
// that it may hold a tab.
[[gnu::always_inline]] inline std::int16_t CleanStart(char* line, std::size_t& length, bool& commentOrFormFeed,
                                                     bool& plain, bool& hasTab) {
    // Most lines hold none of these: one look tells, and finds a NUL within.
    const char* end = line + length;
    const char* stop = FindFirstOf<';', '\f', '\0', '%', '\t'>(line, end, line);
    plain = stop == end;
    if (stop != end && *stop == '%') stop = FindFirstOf<';', '\f', '\0', '\t'>(stop, end, line);
    hasTab = stop != end && *stop == '\t';
    if (hasTab) stop = FindFirstOf<';', '\f', '\0'>(stop, end, line);
    commentOrFormFeed = stop != end && *stop != 0;
    if (commentOrFormFeed) {
        // What follows a ";;" was not looked at; the line ends at its first NUL.
        hasTab = true;
        stop = FindFirstOf<'\0'>(stop, end, line);
    }
    length = static_cast<std::size_t>(stop - line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
    line[length] = 0;
    if (commentOrFormFeed) {
        if (StripComment(line)) return 0;
        length = std::strlen(line);
    }
    return 1;
}

// Answers the cleaned line: `line` itself, or `expanded` (LineSize bytes) when the line held names
// to expand, which saves copying the expansion back, or tabs, which may make it longer than the
// characters read.
[[gnu::always_inline]] inline char* CleanFinish(char* line, char* expanded, std::size_t& length,
                                               bool commentOrFormFeed, bool plain, bool hasTab,
                                               std::int16_t tabWidth, bool* tabsTooLong) {
    if (!plain) {
        if (commentOrFormFeed) StrReplaceChar(line, '\f', ' ');
        bool tabInserted = false;
        if (ExpandTextInto(line, length, expanded, tabInserted) != line) line = expanded;
        if ((hasTab || tabInserted) && FindFirstOf<'\t'>(line, line + length, line) != line + length) {
            if (line != expanded) {
                std::memcpy(expanded, line, length + 1);
                line = expanded;
            }
            if (!tabsTooLong) ExpandTabs(line, tabWidth);
            else *tabsTooLong = !ExpandTabsWithin(line, tabWidth);
            length = std::strlen(line);
        }
    }
    while (length > 0 && line[length - 1] == ' ') --length;
    line[length] = 0;
    return line;
}

// For the line map, out of the loop's way: the text line about to be sent.
[[gnu::cold, gnu::noinline]] void NoteTextLine(const char* expression) {
    LineMapScriptLine(CurrentSourceName(), CurrentSourceLine(), expression);
}

// Evaluates the margin of a text line of known length and sends the rest when true; updates
// LastLineResult.
void ProcessText(char* line, std::int16_t margin, std::size_t length) {
    char expression[LineSize];
    const char* text = SplitTextLine(line, length, margin, expression);
    std::int16_t result;
    if (expression[0] == '=' && expression[1] == 0) {
        result = LastLineResult;
    } else if (!StrHasText(expression)) {
        result = 1;
    } else {
        if (!ProcessCommandLineSwitches()) ReportError("Can't do parameters (3)");
        result = EvaluateExpression(expression);
    }
    if (result && (PassEmptyLines || *text)) {
        if (VerboseMode) std::printf("Sending '%s'\n", text);
        if (__builtin_expect(LineMapOn, false)) NoteTextLine(expression);
        SendToFiles(text, length - static_cast<std::size_t>(text - line), 0);
    }
    LastLineResult = result;
}

// For the line map: a macro defined in force is remembered where it was defined.
[[gnu::cold, gnu::noinline]] void NoteDefinition(char* line) {
    std::int16_t state = 1;
    if (FlagStackPeek(ConditionStack, state) && state == 0) return;
    char name[TagSize];
    NextTag(name, DirectiveArgument(line));
    LineMapDefine(name, CurrentSourceName(), CurrentSourceLine());
}

// For the line map: a directive's line is the origin of what it sends (#READ, #RDRUN). Most
// directives need nothing, and pass without the frame of the definition's note.
[[gnu::cold, gnu::noinline]] void NoteDirective(const SpecialWord& row, char* line) {
    if (row.handler == ReadDirective || row.handler == RdrunDirective)
        LineMapScriptLine(CurrentSourceName(), CurrentSourceLine(), nullptr);
    else if (row.handler == DefineDirective || row.handler == RedefDirective)
        NoteDefinition(line);
}

}  // namespace

void ProcessScript() {
    char read[LineSize];
    char expanded[LineSize];
    char echoed[LineSize];
    // The line's length is kept as the steps change it, so that no step measures it again.
    std::size_t length = 0;
    // Most lines are cleaned where they lie in the source's read block, and copied only when a
    // step needs room: expansion and tabs write to `expanded`, a directive gets a line buffer.
    while (char* taken = TakeSourceLine(read, MaxLineLength, length)) {
        bool commentOrFormFeed = false, plain = false, hasTab = false;
        if (!CleanStart(taken, length, commentOrFormFeed, plain, hasTab)) continue;
        if (__builtin_expect(LineMapOn, false)) LineMapLineRead();
        if (EchoSource) {
            std::memcpy(echoed, taken, length + 1);
            std::printf("Source %s: '%s'\n", SourceLocation(), echoed);
        }
        char* line = CleanFinish(taken, expanded, length, commentOrFormFeed, plain, hasTab, TabWidth, nullptr);
        if (EchoSource && !StrEqual(line, echoed))
            std::printf("Expand %s: '%s'\n", SourceLocation(), line);
        if (const SpecialWord* row = SpecialWordOf(line)) {
            // Directives may edit their line as a buffer of LineSize.
            if (line != expanded) {
                std::memcpy(expanded, line, length + 1);
                line = expanded;
            }
            if (__builtin_expect(LineMapOn, false)) NoteDirective(*row, line);
            RunSpecialWord(*row, line);
            continue;
        }
        std::int16_t state = 1;
        if (!FlagStackPeek(ConditionStack, state) || state) ProcessText(line, MarginWidth, length);
    }
}

std::int16_t CleanLineStart(char* line, std::size_t& length, bool& commentOrFormFeed) {
    length = std::strlen(line);
    bool plain = false, hasTab = false;
    return CleanStart(line, length, commentOrFormFeed, plain, hasTab);
}

std::size_t CleanLineFinish(char* line, std::size_t length, bool commentOrFormFeed, std::int16_t tabWidth,
                            bool* tabsTooLong) {
    char expanded[LineSize];
    // What CleanLineStart found is not passed on: every step runs.
    const char* done = CleanFinish(line, expanded, length, commentOrFormFeed, false, true, tabWidth, tabsTooLong);
    if (done != line) std::memcpy(line, done, length + 1);
    return length;
}

const char* SplitTextLine(const char* line, std::size_t length, std::int16_t margin, char* expression) {
    if (margin <= 0) {
        expression[0] = 0;
        return line;
    }
    std::size_t take = static_cast<std::size_t>(margin);
    if (take > length) take = length;
    // Only the margin's words are copied: its blanks are trimmed where they lie.
    std::size_t from = 0;
    while (from < take && line[from] == ' ') ++from;
    const std::size_t to = static_cast<std::size_t>(TrimTrailing<' '>(line + from, line + take, line) - line);
    std::memcpy(expression, line + from, to - from);
    expression[to - from] = 0;
    return line + take;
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

std::int16_t FindCommentStart(const char* line) {
    // StripComment's walk without its edits: ";;" is one ';' of text, a single one starts the comment.
    if (line[0] == ';' && line[1] != ';') return 0;
    const char* p = std::strchr(line, ';');
    while (p) {
        if (p[1] != ';') return static_cast<std::int16_t>(p - line);
        p = std::strchr(p + 2, ';');
    }
    return -1;
}

char* ExpandTabs(char* line, std::int16_t width) {
    if (!ExpandTabsWithin(line, width)) ReportError(MsgLineTooLongAfterTabs);
    return line;
}

std::int16_t ExpandTabsWithin(char* line, std::int16_t width) {
    char* tab = std::strchr(line, '\t');
    if (!tab) return 1;
    char result[LineSize];
    std::size_t out = static_cast<std::size_t>(tab - line);
    std::memcpy(result, line, out);
    for (const char* p = tab; *p; ++p) {
        if (*p != '\t') {
            if (out >= static_cast<std::size_t>(MaxLineLength)) return 0;
            result[out++] = *p;
            continue;
        }
        do {
            if (out >= static_cast<std::size_t>(MaxLineLength)) return 0;
            result[out++] = ' ';
        } while (out % static_cast<std::size_t>(width) != 0);
    }
    result[out] = 0;
    std::memcpy(line, result, out + 1);
    return 1;
}

std::int16_t IsSpecialWord(const char* line) { return SpecialWordOf(line) ? 1 : 0; }
