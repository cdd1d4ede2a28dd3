// SPDX-License-Identifier: MIT
// Checks of %NAME% expansion: names nothing answers, macros the environment hides, lone '%'s,
// and the clock in an output file.
#include <cstring>
#include <iterator>

#include "files/file_table.h"
#include "lint/checks.h"
#include "lint/spelling.h"
#include "platform/platform.h"
#include "script/expansion.h"
#include "text/text.h"

namespace {

// The names a misspelt %NAME% most likely meant: macros, file tags and switches.
std::vector<std::string> ExpansionNames(const LintContext& context) {
    // A copy, since the tags and switches are appended to it; it is built afresh for each name
    // that gets as far as a suggestion.
    std::vector<std::string> names = context.macroOrder;
    for (const FileDef& f : context.files) names.push_back(f.tag);
    names.insert(names.end(), context.switchOrder.begin(), context.switchOrder.end());
    return names;
}

// VL101: a %NAME% that nothing answers where it is expanded.
void UnansweredName(const LintContext& context, const EventData&, const Reporter& report) {
    // The index i counts the skipped entries too, because the rank below is made from the position
    // in the whole pending list.
    for (std::size_t i = 0; i < context.pending.size(); ++i) {
        const Pending& p = context.pending[i];
        if (p.need != Need::Expansion) continue;
        // These lookups run at the end, when the tables also hold what was defined after the use.
        // The first hit in the order macro, file, switch, configuration picks the message.
        auto macro = context.macros.find(p.name);
        auto file = context.fileIndex.find(p.name);
        auto sw = context.switches.find(p.name);
        std::string message = "%" + p.name + "% ";
        if (macro != context.macros.end())
            message += "names the macro defined only later, at " + Place(context, macro->second.at) +
                       "; here it expands to nothing";
        else if (file != context.fileIndex.end())
            message += "names the file declared only later, at " + Place(context, context.files[file->second].at) +
                       "; here it expands to nothing";
        else if (sw != context.switches.end())
            message += "names the switch defined only later, at " + Place(context, sw->second.at) +
                       "; here it expands to nothing";
        else if (context.configs.count(p.name))
            message += "names a configuration, and configurations do not expand: it expands to nothing";
        else {
            message += "is answered by no built-in name, macro, file tag or switch and expands to nothing";
            message += context.options.inheritEnvironment ? ", nor by this environment"
                                                          : "; an environment variable might answer it when the "
                                                            "script runs (--env=inherit lets this one answer)";
            // In "5% to 10%" the two marks pair up and " to 10" is taken as a name, so a blank
            // inside a name hints at literal percent signs.
            if (p.name.find(' ') != std::string::npos)
                message += "; a '%' pairs with the next one on the line: write '%%' for a literal '%'";
            std::string near = NearestName(Upper(p.name.c_str()), ExpansionNames(context));
            if (!near.empty()) message += "; did you mean %" + near + "%?";
        }
        // The rank is odd and rises with i: with walkFindings 3 and i 2 it is 11. UnknownSwitch
        // and SwitchDefinedLater use the same formula on the same list, so change all three
        // together.
        report.WithRank(2 * (context.walkFindings + i) + 1)(p.at, message, "%" + p.name + "%");
    }
}

// VL102: %NAME% looks at the environment first, so a macro of an environment name is hidden.
void MacroHidden(const LintContext& context, const EventData& e, const Reporter& report) {
    char name[TagSize];
    NextTag(name, e.argument);
    // Without inheritEnvironment the real environment is not consulted and the list of usual names
    // alone decides, so the result does not vary by machine. With it, a variable that is set is
    // enough, and a usual name is still reported when unset.
    const char* env = context.options.inheritEnvironment ? PlatformGetEnv(name) : nullptr;
    if (!env && !IsUsualEnvironmentName(name)) return;
    std::string why = env ? "it is set in this environment" : "most environments set it";
    report(context.here, "macro " + std::string(name) + " is hidden by the environment variable " + name +
                             ", which %" + name + "% takes first (" + why + "); rename the macro",
           name);
}

// VL103: a '%' that pairs with no later one is written as it is.
void LonePercent(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!std::memchr(e.line, '%', e.length)) return;
    for (std::size_t i = 0; i < e.length; ++i) {
        if (e.line[i] != '%') continue;
        std::size_t close = 0;
        switch (ReadExpansionMark(e.line, e.length, i, close)) {
            // Both jumps land on the last '%' of the mark and the loop's own ++i steps past it. In
            // "%%A%B%" i goes from 0 to 1, then from 3 to 5; without the jumps a closing '%' would
            // be read as a new opening one.
            case ExpansionMark::Doubled: ++i; break;
            case ExpansionMark::Name: i = close; break;
            case ExpansionMark::Lone:
                report.At(context.here, static_cast<std::uint32_t>(i) + 1, static_cast<std::uint32_t>(i) + 2,
                          "the '%' in column " + std::to_string(i + 1) +
                              " starts no name and is written as it is; write '%%' for a literal '%'");
                return;
        }
    }
}

// VL104: the clock in an output file makes it differ on every run.
void ClockInOutput(const LintContext& context, const EventData&, const Reporter& report) {
    if (context.route != RouteKind::Open) return;
    std::string files;
    // Closed files of the send set are left out, so the message names just the open ones, as in
    // "A, B".
    for (std::size_t index : context.sendSet) {
        const FileDef& f = context.files[index];
        if (f.closed) continue;
        if (!files.empty()) files += ", ";
        files += f.tag;
    }
    for (const NameUse& use : context.names) {
        // Columns count from 1 and the margin holds the expression, not text: with a margin of 5,
        // a name at column 5 is skipped and one at column 6 is looked at.
        if (use.column <= static_cast<std::uint32_t>(context.margin)) continue;
        if (!IsClockBuiltin(use.name.c_str())) continue;
        // The environment answers before the built-in name, so here the clock is not what gets
        // written.
        if (context.options.inheritEnvironment && PlatformGetEnv(use.name.c_str())) continue;
        report.At(context.here, use.column, use.endColumn,
                  "%" + use.name + "% writes the time of the run into " + files + ", which then differs on every "
                  "run, so velk-apply reports a change each time; leave it out of files that are compared");
        // One finding a line is enough, at the first clock name that counts.
        return;
    }
}

// Each function reads only event fields that its row's event fills. LonePercent needs CleanLine,
// where the line still has its '%' marks; after expansion they would be gone or come from values.
constexpr Check Rows[] = {
    {Code::VL101, Event::End, nullptr, UnansweredName},
    {Code::VL102, Event::Directive, "#DEFINE", MacroHidden},
    {Code::VL103, Event::CleanLine, nullptr, LonePercent},
    {Code::VL104, Event::Route, nullptr, ClockInOutput},
};
static_assert(ChecksAreSound(Rows));

}  // namespace

// Rows is local to this source; the extern declarations in lint/checks.h give these two constants
// external linkage, which a namespace-scope const otherwise lacks.
const Check* const ExpansionChecks = Rows;
const std::size_t ExpansionCheckCount = std::size(Rows);
