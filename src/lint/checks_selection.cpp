// SPDX-License-Identifier: MIT
// Checks of the selection: the names on the command line, in #SET and in configurations, and
// when ALWAYS and DEFAULT take effect.
#include <iterator>

#include "common/messages.h"
#include "lint/checks.h"
#include "lint/spelling.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// Checks the names that select switches and configurations. Apply events test a name as the
// selection takes effect; the End checks wait for the whole script, because only then can a name
// defined late be told from one never defined. Pending entries with Need::Selection are split
// between UnknownSelection and SelectionDefinedLater, and selectionDone decides whether
// SelectionNeverApplied or LateAlwaysOrDefault has work to do. DidYouMeanSelection adds a
// suggestion from both kinds of names, or an empty string if none is near.
std::string DidYouMeanSelection(const LintContext& context, const std::string& name) {
    std::vector<std::string> names = context.configOrder;
    names.insert(names.end(), context.switchOrder.begin(), context.switchOrder.end());
    std::string near = NearestName(name, names);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

// VL401: a name longer than a tag names nothing.
void NameTooLong(const LintContext& context, const EventData& e, const Reporter& report) {
    std::string name = e.name;
    // A name of exactly MaxTagLength characters passes. SetsDerived returns for longer ones, so a
    // name that is too long gets its finding here alone.
    if (name.size() <= static_cast<std::size_t>(MaxTagLength)) return;
    report(context.here, "'" + name + "' (from " + e.context + ") is longer than " + std::to_string(MaxTagLength) +
                             " characters and names no switch or configuration", name);
}

// VL401: a selection name never defined.
void UnknownSelection(const LintContext& context, const EventData&, const Reporter& report) {
    for (std::size_t i = 0; i < context.pending.size(); ++i) {
        const Pending& p = context.pending[i];
        // An entry with reportIfNever unset is passed over here even if its name stays unknown;
        // SelectionDefinedLater does not look at that flag.
        if (p.need != Need::Selection || !p.reportIfNever) continue;
        // A name that has turned up by the end came too late, which is for SelectionDefinedLater
        // to report. The two checks never report the same entry.
        if (context.switches.count(p.name) || context.configs.count(p.name)) continue;
        // Built on the index in pending, as in UnknownFileTag, so that findings from the shared
        // list keep the order of its entries.
        report.WithRank(2 * (context.walkFindings + i) + 1)(
            p.at, "no switch or configuration " + p.name + " is defined (from " + p.context + "); velk stops with \"" +
                      VelkSays(MsgNeitherConfigNorSwitch, p.name) + "\"" + DidYouMeanSelection(context, p.name),
            p.name);
    }
}

// VL401: with no line that needs a switch value, velk never looks at the command line.
void SelectionNeverApplied(const LintContext& context, const EventData&, const Reporter& report) {
    // Once the selection has been applied, its names have been through the walk, and reporting
    // them here would repeat that.
    if (context.selectionDone) return;
    for (const std::string& word : context.options.names) {
        std::int16_t negated = 0;
        // Command-line words are put in upper case before the lookup, so "fast" finds the switch
        // FAST. The negations come off first, as they are not part of the key.
        std::string name = Upper(StripNegations(word.c_str(), negated));
        // A word made up of negations alone leaves an empty name, which is skipped.
        if (name.empty() || context.configs.count(name) || context.switches.count(name)) continue;
        // The name stands on the command line and not in the script, so a fixed position is given
        // in place of context.here.
        report(Where{0, 1, 0}, "no switch or configuration " + name + " (from the command line) is defined; no line "
                               "needs a switch value, so velk never applies the selection and does not notice" +
                               DidYouMeanSelection(context, name));
    }
}

// VL404: ALWAYS or DEFAULT defined after the selection took effect.
void LateAlwaysOrDefault(const LintContext& context, const EventData&, const Reporter& report) {
    // Without a selection there is no moment to be late for.
    if (!context.selectionDone) return;
    // Runs parallel to names below: index 0 is ALWAYS and index 1 is DEFAULT, so the order must be
    // the same in both.
    const bool missing[] = {context.alwaysMissingAtSelection, context.defaultMissingAtSelection};
    const char* names[] = {"ALWAYS", "DEFAULT"};
    for (int i = 0; i < 2; ++i) {
        auto config = context.configs.find(names[i]);
        // Both facts are needed: missing at the selection and defined by the end. A script that
        // never defines ALWAYS or DEFAULT gets no finding.
        if (!missing[i] || config == context.configs.end()) continue;
        report(config->second.at, std::string(names[i]) + " is defined after " + Place(context, context.selectionAt) +
                                      " needed a switch value and the selection took effect, so it is never "
                                      "applied; move it to the top of the script", names[i]);
    }
}

// VL401: a configuration names what is no switch or configuration.
void ConfigNamesUnknown(const LintContext& context, const EventData&, const Reporter& report) {
    // Waits for the end because a configuration may name switches and configurations that are
    // defined further down.
    for (const std::string& name : context.configOrder) {
        const ConfigDef& c = context.configs.at(name);
        for (const std::string& word : c.words) {
            std::int16_t n = 0;
            std::string setting = StripNegations(word.c_str(), n);
            // A configuration that names itself means the switch of the same name, so only a
            // switch will do there; any other word may be either. If FULL lists FULL and FAST, a
            // switch FULL must exist, while FAST may be a switch or a configuration.
            bool self = setting == name;
            bool isSwitch = context.switches.count(setting) != 0;
            if (self && !isSwitch)
                report(c.at, "configuration " + name + " names itself, which sets the switch " + name +
                                 ", and no such switch is defined", name);
            else if (!self && !isSwitch && !context.configs.count(setting))
                report(c.at, "configuration " + name + " names " + setting + ", which is no switch or configuration" +
                                 DidYouMeanSelection(context, setting),
                       setting);
        }
    }
}

// VL402: a selection name defined only after the selection took effect.
void SelectionDefinedLater(const LintContext& context, const EventData&, const Reporter& report) {
    for (std::size_t i = 0; i < context.pending.size(); ++i) {
        const Pending& p = context.pending[i];
        if (p.need != Need::Selection) continue;
        auto sw = context.switches.find(p.name);
        auto config = context.configs.find(p.name);
        // Names still unknown are left to UnknownSelection. This test also makes the next line
        // valid, as at least one of the two iterators now points to a definition.
        if (sw == context.switches.end() && config == context.configs.end()) continue;
        // If the name is both a configuration and a switch, the place of the configuration is
        // given.
        const Where& def = config != context.configs.end() ? config->second.at : sw->second.at;
        report.WithRank(2 * (context.walkFindings + i) + 1)(
            p.at, p.name + " (from " + p.context + ") is defined only at " + Place(context, def) + ", after " +
                      Place(context, context.selectionAt) + " needed a switch value and the selection took effect; "
                      "velk stops with \"" + VelkSays(MsgNeitherConfigNorSwitch, p.name) + "\"",
            p.name);
    }
}

// VL403: a selection sets a derived switch.
void SetsDerived(const LintContext& context, const EventData& e, const Reporter& report) {
    std::string name = e.name;
    if (name.size() > static_cast<std::size_t>(MaxTagLength)) return;
    // Where a configuration is allowed, it takes precedence over a switch of the same name, so the
    // derived switch is not what gets set.
    if (e.allowConfig && context.configs.count(name)) return;
    auto sw = context.switches.find(name);
    // A switch with an expression is a derived one; an empty expression marks a switch that may be
    // set. An undefined name is no matter for this check.
    if (sw == context.switches.end() || sw->second.expression.empty()) return;
    report(context.here, name + " (from " + e.context + ") is a derived switch and cannot be set; velk stops with \"" +
                             VelkSays(MsgDerivedSwitch, name) + "\"", name);
}

// VL403: a configuration sets a derived switch.
void ConfigSetsDerived(const LintContext& context, const EventData&, const Reporter& report) {
    // Looks at each configuration in the script, whether or not it was ever applied, which is why
    // the message says when velk would stop.
    for (const std::string& name : context.configOrder) {
        const ConfigDef& c = context.configs.at(name);
        for (const std::string& word : c.words) {
            std::int16_t n = 0;
            std::string setting = StripNegations(word.c_str(), n);
            bool self = setting == name;
            auto sw = context.switches.find(setting);
            // The last condition asks whether the word really means the switch. It does if the
            // configuration names itself or no configuration has that name; otherwise the word
            // leads to the other configuration and the derived switch is left alone.
            if (sw != context.switches.end() && !sw->second.expression.empty() &&
                (self || !context.configs.count(setting)))
                report(c.at, "configuration " + name + " sets " + setting + ", a derived switch; velk stops with \"" +
                                 VelkSays(MsgDerivedSwitch, setting) + "\" when it applies " + name, setting);
        }
    }
}

// The two Apply rows work on one name at a time and the End rows on the finished context. No row
// is tied to a directive, so the word is nullptr throughout.
constexpr Check Rows[] = {
    {Code::VL401, Event::Apply, nullptr, NameTooLong},
    {Code::VL403, Event::Apply, nullptr, SetsDerived},
    {Code::VL401, Event::End, nullptr, UnknownSelection},
    {Code::VL402, Event::End, nullptr, SelectionDefinedLater},
    {Code::VL401, Event::End, nullptr, SelectionNeverApplied},
    {Code::VL404, Event::End, nullptr, LateAlwaysOrDefault},
    {Code::VL401, Event::End, nullptr, ConfigNamesUnknown},
    {Code::VL403, Event::End, nullptr, ConfigSetsDerived},
};
// A row that breaks the rules of ChecksAreSound fails here, in the build.
static_assert(ChecksAreSound(Rows));

}  // namespace

// Makes the table reachable from outside the unnamed namespace; the count is taken from the array
// and needs no upkeep.
const Check* const SelectionChecks = Rows;
const std::size_t SelectionCheckCount = std::size(Rows);
