// SPDX-License-Identifier: MIT
// VL801: directives that velk stops on, each quoting velk's own message.
#include <cstring>
#include <iterator>

#include "common/messages.h"
#include "lint/checks.h"
#include "script/dispatch.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// Finds directives that would make velk stop, and puts velk's own message into each finding. The
// Rows table ties the functions to events and directive words; a function gets the context of the
// walk, the data of the event and a Reporter, and it calls the Reporter just when its condition
// holds. VelkSays fills in the message and Stops puts the common wording around it. The functions
// keep no state of their own: what was declared before is read from the context, so a result
// depends on the point in the walk where the event comes.
std::string Stops(const std::string& velk) { return "velk stops with \"" + velk + "\""; }

// #FILE, #DATA, #SOURCE: no names, too long a name, a tag declared twice.
void DeclarationFails(const LintContext& context, const EventData& e, const Reporter& report) {
    char tag[TagSize];
    const char* rest = NextTag(tag, e.argument);
    // NextTag writes the first word to tag and returns what follows it, or null if nothing does,
    // so a tag with no file name ends here. Without this return the strlen below would get a null
    // pointer.
    if (!rest) {
        report(context.here, Stops(VelkSays(MsgFoundNoFileNames, e.word)), e.word);
        return;
    }
    // The path prefix from the options counts towards the length. A sum equal to MaxPathLength
    // passes; one character more is reported.
    if (context.options.pathPrefix.size() + std::strlen(rest) > static_cast<std::size_t>(MaxPathLength)) {
        report(context.here, Stops(VelkSays(MsgFileNameTooLong, tag)), rest);
        return;
    }
    // This has to run before the new declaration enters fileIndex, or the lookup would find the
    // directive itself and report it as its own duplicate.
    auto it = context.fileIndex.find(tag);
    // A repeated tag is let through when Exclusive holds for the two paths; otherwise the finding
    // also gives the place of the first declaration.
    if (it != context.fileIndex.end() && !Exclusive(context.files[it->second].path, CurrentPath(context)))
        report(context.here, Stops(VelkSays(MsgFileAlreadyDefined, tag)) + " (first at " +
                                 Place(context, context.files[it->second].at) + ")", tag);
}

// #SEND, #CLOSE, #DELETE, #READ, #INCLUD with nothing to act on.
void NoFileName(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument)) report(context.here, Stops(VelkSays(MsgNoFileNameFound, e.word)), e.word);
}

// #RUN, #RDRUN with no command.
void NoCommand(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument)) report(context.here, Stops(VelkSays(MsgNoCommandLine, e.word)), e.word);
}

void SwitchFails(const LintContext& context, const EventData& e, const Reporter& report) {
    // Returning here keeps an empty argument away from NextTag and the lookup, so one directive
    // gives at most one finding.
    if (!StrHasText(e.argument)) {
        report(context.here, Stops(VelkSays(MsgNoIdName, "#SWITCH")), e.word);
        return;
    }
    char tag[TagSize];
    std::int16_t flag = 1;
    NextTag(tag, e.argument);
    // The lookup needs the bare name, as the keys carry no negation. StripNegations also sets
    // flag, which has no part in this check.
    std::string name = StripNegations(tag, flag);
    auto it = context.switches.find(name);
    if (it != context.switches.end() && !Exclusive(it->second.path, CurrentPath(context)))
        report(context.here, Stops(VelkSays(MsgSwitchAlreadyDefined, name)) + " (first at " +
                                 Place(context, it->second.at) + ")", name);
}

// Three failures are tried in order: no name at all, a name with nothing after it, and a name
// already taken. The first that applies ends the check.
void ConfigFails(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument)) {
        report(context.here, Stops(VelkSays(MsgFoundNoNames, "#CONFIG")), e.word);
        return;
    }
    char tag[TagSize];
    const char* rest = NextTag(tag, e.argument);
    std::int16_t unused = 0;
    // Stripped before rest is tested, because both messages below quote the bare name.
    std::string name = StripNegations(tag, unused);
    if (!rest) {
        report(context.here, Stops(VelkSays(MsgNoNamesFoundFor, name)), name);
        return;
    }
    auto it = context.configs.find(name);
    if (it != context.configs.end() && !Exclusive(it->second.path, CurrentPath(context)))
        report(context.here, Stops(VelkSays(MsgConfigAlreadyDefined, name)) + " (first at " +
                                 Place(context, it->second.at) + ")", name);
}

void RedefUndefined(const LintContext& context, const EventData& e, const Reporter& report) {
    char name[TagSize];
    NextTag(name, e.argument);
    // The name is looked up exactly as NextTag gives it, with no negations to strip.
    if (!context.macros.count(name))
        report(context.here, Stops(VelkSays(MsgMacroNotDefined, name)) + "; #DEFINE it first", name);
}

void SetEmpty(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument)) report(context.here, Stops(VelkSays(MsgFoundNoNames, "#SET")), e.word);
}

void BadMargin(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument))
        report(context.here, Stops(VelkSays(MsgNoMarginValue, "#MARGIN")), e.word);
    else if (DirectiveNumber(e.argument) < 0)
        report(context.here, Stops(VelkSays(MsgBadMarginValue, e.argument)), e.argument);
}

void BadTab(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument))
        report(context.here, Stops(VelkSays(MsgNoTabValue, "#TAB")), e.word);
    else if (DirectiveNumber(e.argument) <= 0)
        report(context.here, Stops(VelkSays(MsgBadTabValue, e.argument)), e.argument);
}

void EmptyNoExpression(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument)) report(context.here, Stops(VelkSays(MsgNoExpression, "#EMPTY")), e.word);
}

// A %NAME% whose value leads back to it.
void EndlessExpansion(const LintContext& context, const EventData& e, const Reporter& report) {
    // Limit events also carry the line-too-long message, which ExpansionTooLong handles. Comparing
    // the template keeps the two checks from reporting each other's events.
    if (std::strcmp(e.messageTemplate, MsgEndlessExpansion) != 0) return;
    report(context.here, "%" + std::string(e.name) + "% leads back to itself; " +
                             Stops(VelkSays(e.messageTemplate, e.name)), "%" + std::string(e.name) + "%");
}

// An #INCLUD past velk's bound on open sources.
void TooManySources(const LintContext& context, const EventData& e, const Reporter& report) {
    // Two cases belong to other checks: an empty path means the source was not found
    // (MissingSourceFile), and a source already open is one that includes itself (IncludesItself).
    if (!*e.path || SourceIsOpen(context, e.path)) return;
    // The new source would come on top of those open now, so the finding is due once the count has
    // reached MaxOpenSources, not when it has passed it.
    if (context.openNames.size() < static_cast<std::size_t>(MaxOpenSources)) return;
    report(context.here, Stops(VelkSays(MsgTooManyNestedSources, e.path)), e.file->tag);
}

// A Directive row names one word, so a function that serves several directives has a row for each
// and tells them apart by e.word. Limit and Include rows have no word and carry nullptr.
constexpr Check Rows[] = {
    {Code::VL801, Event::Directive, "#FILE", DeclarationFails},
    {Code::VL801, Event::Directive, "#DATA", DeclarationFails},
    {Code::VL801, Event::Directive, "#SOURCE", DeclarationFails},
    {Code::VL801, Event::Directive, "#READ", NoFileName},
    {Code::VL801, Event::Directive, "#INCLUD", NoFileName},
    {Code::VL801, Event::Directive, "#CLOSE", NoFileName},
    {Code::VL801, Event::Directive, "#DELETE", NoFileName},
    {Code::VL801, Event::Directive, "#SEND", NoFileName},
    {Code::VL801, Event::Directive, "#RUN", NoCommand},
    {Code::VL801, Event::Directive, "#RDRUN", NoCommand},
    {Code::VL801, Event::Directive, "#SWITCH", SwitchFails},
    {Code::VL801, Event::Directive, "#CONFIG", ConfigFails},
    {Code::VL801, Event::Directive, "#REDEF", RedefUndefined},
    {Code::VL801, Event::Directive, "#SET", SetEmpty},
    {Code::VL801, Event::Directive, "#MARGIN", BadMargin},
    {Code::VL801, Event::Directive, "#TAB", BadTab},
    {Code::VL801, Event::Directive, "#EMPTY", EmptyNoExpression},
    {Code::VL801, Event::Limit, nullptr, EndlessExpansion},
    {Code::VL801, Event::Include, nullptr, TooManySources},
};
// Checked while compiling, so a table that breaks the rules of ChecksAreSound does not build.
static_assert(ChecksAreSound(Rows));

}  // namespace

// Rows is hidden in the unnamed namespace; this pointer and the count give access to it. The count
// follows the table, so a new row needs no change here.
const Check* const FatalChecks = Rows;
const std::size_t FatalCheckCount = std::size(Rows);
