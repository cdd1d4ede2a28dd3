// SPDX-License-Identifier: MIT
// The line pipeline: read, clean, echo, expand, classify, then dispatch or send.
#include "script/pipeline.h"

#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "files/routing.h"
#include "script/dispatch.h"
#include "script/expansion.h"
#include "script/source_stack.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "text/text.h"

namespace {

// The steps of CleanLineStart and CleanLineFinish, inlined into the main loop so that exporting
// them costs velk nothing per line.
[[gnu::always_inline]] inline std::int16_t CleanStart(char* line, std::size_t& length, bool& commentOrFormFeed) {
    // Most lines hold neither a comment nor a form feed: one look tells, and measures the line.
    length = std::strcspn(line, ";\f");
    commentOrFormFeed = line[length] != 0;
    if (commentOrFormFeed) length += std::strlen(line + length);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
    line[length] = 0;
    if (commentOrFormFeed) {
        if (StripComment(line)) return 0;
        length = std::strlen(line);
    }
    return 1;
}

[[gnu::always_inline]] inline std::size_t CleanFinish(char* line, std::size_t length, bool commentOrFormFeed,
                                                     std::int16_t tabWidth, bool* tabsTooLong) {
    if (commentOrFormFeed) StrReplaceChar(line, '\f', ' ');
    length = ExpandText(line, length);
    if (std::memchr(line, '\t', length)) {
        if (!tabsTooLong) ExpandTabs(line, tabWidth);
        else *tabsTooLong = !ExpandTabsWithin(line, tabWidth);
        length = std::strlen(line);
    }
    while (length > 0 && line[length - 1] == ' ') --length;
    line[length] = 0;
    return length;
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
        SendToFiles(text, length - static_cast<std::size_t>(text - line), 0);
    }
    LastLineResult = result;
}

}  // namespace

void ProcessScript() {
    char line[LineSize];
    char echoed[LineSize];
    while (ReadSourceLine(line, MaxLineLength)) {
        // The line's length is kept as the steps change it, so that no step measures it again.
        std::size_t length = 0;
        bool commentOrFormFeed = false;
        if (!CleanStart(line, length, commentOrFormFeed)) continue;
        if (EchoSource) {
            std::memcpy(echoed, line, length + 1);
            std::printf("Source %s: '%s'\n", SourceLocation(), echoed);
        }
        length = CleanFinish(line, length, commentOrFormFeed, TabWidth, nullptr);
        if (EchoSource && !StrEqual(line, echoed))
            std::printf("Expand %s: '%s'\n", SourceLocation(), line);
        if (const SpecialWord* row = SpecialWordOf(line)) {
            RunSpecialWord(*row, line);
            continue;
        }
        std::int16_t state = 1;
        if (!FlagStackPeek(ConditionStack, state) || state) ProcessText(line, MarginWidth, length);
    }
}

std::int16_t CleanLineStart(char* line, std::size_t& length, bool& commentOrFormFeed) {
    return CleanStart(line, length, commentOrFormFeed);
}

std::size_t CleanLineFinish(char* line, std::size_t length, bool commentOrFormFeed, std::int16_t tabWidth,
                            bool* tabsTooLong) {
    return CleanFinish(line, length, commentOrFormFeed, tabWidth, tabsTooLong);
}

const char* SplitTextLine(const char* line, std::size_t length, std::int16_t margin, char* expression) {
    if (margin <= 0) {
        expression[0] = 0;
        return line;
    }
    std::size_t take = static_cast<std::size_t>(margin);
    if (take > length) take = length;
    // Only the margin's words are copied: its blanks are trimmed where they lie.
    std::size_t from = 0, to = take;
    while (from < to && line[from] == ' ') ++from;
    // Margins are mostly blanks after a short expression: step back over them a word at a time.
    constexpr std::uint64_t Blanks = 0x2020202020202020ull;
    for (std::uint64_t eight; to - from >= 8; to -= 8) {
        std::memcpy(&eight, line + to - 8, 8);
        if (eight != Blanks) break;
    }
    while (to > from && line[to - 1] == ' ') --to;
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

char* ExpandTabs(char* line, std::int16_t width) {
    if (!ExpandTabsWithin(line, width)) ReportError("Line too long after tab expansion");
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
