// SPDX-License-Identifier: MIT
// Checks of the script's structure: special words, #IF blocks, sources that include themselves.
#include <iterator>

#include "common/messages.h"
#include "lint/checks.h"
#include "text/text.h"

namespace {

// VL201: a first word that looks like a special word makes a text line.
void MisspeltWord(const LintContext& context, const EventData& e, const Reporter& report) {
    const char* nearest = nullptr;
    std::size_t distance = 0;
    std::string word = MisspeltSpecialWord(e.line, nearest, distance);
    if (word.empty() || !ReportsMisspeltWord(context, distance)) return;
    std::string message = word + " is no special word, so the line is a text line";
    if (context.margin > 0) message += " (its margin is read as an expression)";
    if (distance <= MaxSpellingDistance) message += "; did you mean " + std::string(nearest) + "?";
    report(context.here, message, word);
}

// VL202: #ELSE or #ENDIF with no block open.
void SpuriousElse(const LintContext& context, const EventData&, const Reporter& report) {
    if (context.blocks.empty())
        report(context.here, "#ELSE with no open #IF; velk stops with \"" + VelkSays(MsgSpurious, "#ELSE") + "\"",
               "#ELSE");
}

void SpuriousEndif(const LintContext& context, const EventData&, const Reporter& report) {
    if (context.blocks.empty())
        report(context.here, "#ENDIF with no open #IF; velk stops with \"" + VelkSays(MsgSpurious, "#ENDIF") + "\"",
               "#ENDIF");
}

// VL203: a block turned over or closed in a source other than the one that opened it.
void ElseInOtherSource(const LintContext& context, const EventData&, const Reporter& report) {
    if (context.blocks.empty() || context.blocks.back().sourceInstance == context.openInstances.back()) return;
    report(context.here, "#ELSE turns over the block of the #IF at " + Place(context, context.blocks.back().at) +
                             ", in another source", "#ELSE");
}

void EndifInOtherSource(const LintContext& context, const EventData&, const Reporter& report) {
    if (context.blocks.empty() || context.blocks.back().sourceInstance == context.openInstances.back()) return;
    report(context.here, "#ENDIF closes the block of the #IF at " + Place(context, context.blocks.back().at) +
                             ", in another source", "#ENDIF");
}

// VL703: one #IF more than velk's condition stack holds.
void NestedTooDeep(const LintContext& context, const EventData&, const Reporter& report) {
    if (context.blocks.size() != static_cast<std::size_t>(FlagStackDepth)) return;
    report(context.here, "#IF blocks nest deeper than " + std::to_string(FlagStackDepth) + " here; velk stops with \"" +
                             VelkSays(MsgExprStackOverflowIn, "#IF") + "\"", "#IF");
}

// VL703: blocks still open at the end.
void LeftOpen(const LintContext& context, const EventData&, const Reporter& report) {
    for (const OpenBlock& b : context.blocks)
        report(b.at, "this #IF has no #ENDIF; velk stops at the end with \"" +
                         VelkSays(MsgMissingAtEndOfSource, "#ENDIF") + "\"", "#IF");
}

// VL802: a source that is being read includes itself.
void IncludesItself(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!*e.path || !SourceIsOpen(context, e.path)) return;
    report(context.here, "source " + e.file->tag + " ('" + e.path + "') is already being read: it includes itself, "
                         "which velk repeats until a condition stops it; it is checked once", e.file->tag);
}

constexpr Check Rows[] = {
    {Code::VL201, Event::TextLine, nullptr, MisspeltWord},
    {Code::VL202, Event::Directive, "#ELSE", SpuriousElse},
    {Code::VL202, Event::Directive, "#ENDIF", SpuriousEndif},
    {Code::VL203, Event::Directive, "#ELSE", ElseInOtherSource},
    {Code::VL203, Event::Directive, "#ENDIF", EndifInOtherSource},
    {Code::VL703, Event::Directive, "#IF", NestedTooDeep},
    {Code::VL703, Event::End, nullptr, LeftOpen},
    {Code::VL802, Event::Include, nullptr, IncludesItself},
};
static_assert(ChecksAreSound(Rows));

}  // namespace

const Check* const StructureChecks = Rows;
const std::size_t StructureCheckCount = std::size(Rows);
