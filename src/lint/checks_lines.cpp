// SPDX-License-Identifier: MIT
// Checks of the line as read: its length, its comment, its limits.
#include <cstring>
#include <iterator>

#include "common/messages.h"
#include "lint/checks.h"
#include "script/pipeline.h"
#include "text/text.h"

namespace {

// VL601: in a command line a ';' right after a word is meant for the shell, but starts a comment.
void RunSemicolon(const LintContext& context, const EventData& e, const Reporter& report) {
    if (e.raw[0] != '#') return;  // every line meets this check: most are no directive
    char word[TagSize];
    NextTag(word, e.raw);
    if (!StrEqual(word, "#RUN") && !StrEqual(word, "#RDRUN")) return;
    std::int16_t comment = FindCommentStart(e.raw);
    if (comment < 0) return;
    if (std::strstr(e.raw + comment, "velk-lint:")) return;
    // The ';;' pairs before it are text; what stands before the run tells what was meant.
    std::size_t run = static_cast<std::size_t>(comment);
    while (run > 0 && e.raw[run - 1] == ';') --run;
    // A comment after blanks is meant as one; a ';' right after a word is meant for the shell.
    if (run == 0 || e.raw[run - 1] == ' ' || e.raw[run - 1] == '\t') return;
    report.At(context.here, static_cast<std::uint32_t>(comment) + 1, static_cast<std::uint32_t>(comment) + 2,
              "the ';' after '" + std::string(e.raw, std::min<std::size_t>(run, 40)) +
                  "' starts a comment and cuts the command there; write ';;' for a ';' the shell should see");
}

// VL701: velk reads a long line in pieces, each counted as a line.
void LongLine(const LintContext& context, const EventData&, const Reporter& report) {
    if (!context.longPieceStarts) return;
    report(context.here, "the line is longer than 511 characters: velk reads it in pieces of 511, and the rest is "
                         "read as line " + std::to_string(context.here.line + 1) + " of its own");
}

// VL702: tabs expanded past the line limit.
void TabsTooLong(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!e.tabsTooLong) return;
    report(context.here, "the line passes 512 characters when its tabs are expanded; velk stops with \"" +
                             VelkSays(MsgLineTooLongAfterTabs) + "\"", "\t");
}

// VL702: an expansion past the line limit.
void ExpansionTooLong(const LintContext& context, const EventData& e, const Reporter& report) {
    if (std::strcmp(e.messageTemplate, MsgLineTooLongAfterExpansion) != 0) return;
    report(context.here, "the line passes 512 characters after expanding %" + std::string(e.name) +
                             "% with the values known here; velk stops with \"" + VelkSays(e.messageTemplate, e.name) +
                             "\"", "%" + std::string(e.name) + "%");
}

constexpr Check Rows[] = {
    {Code::VL701, Event::RawLine, nullptr, LongLine},
    {Code::VL601, Event::RawLine, nullptr, RunSemicolon},
    {Code::VL702, Event::Cleaned, nullptr, TabsTooLong},
    {Code::VL702, Event::Limit, nullptr, ExpansionTooLong},
};
static_assert(ChecksAreSound(Rows));

}  // namespace

const Check* const LineChecks = Rows;
const std::size_t LineCheckCount = std::size(Rows);
