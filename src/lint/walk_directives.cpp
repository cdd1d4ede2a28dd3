// SPDX-License-Identifier: MIT
// What the walk gathers from directives, expressions and the selection.
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lint/walk.h"
#include "script/dispatch.h"
#include "script/source_stack.h"
#include "symbols/evaluator.h"
#include "symbols/switches.h"
#include "text/text.h"

// What the walk gathers from each directive (in the order of SpecialWordTable); the checks are in
// checks_*.cpp.
const Walker::Rule* Walker::RuleTable(std::size_t& count) {
    // Directive looks the word up here and calls the row's method through its pointer. The rows
    // with DirNothing gather nothing, yet they must stay: LintChecksSpecialWord answers from this
    // same table.
    static const Rule rows[] = {
        {"#IF", &Walker::DirIf},         {"#ELSE", &Walker::DirElse},     {"#ENDIF", &Walker::DirEndif},
        {"#FILE", &Walker::DirFile},     {"#DATA", &Walker::DirData},     {"#READ", &Walker::DirRead},
        {"#SOURCE", &Walker::DirSource}, {"#INCLUD", &Walker::DirInclud}, {"#CLOSE", &Walker::DirClose},
        {"#DELETE", &Walker::DirDelete}, {"#RUN", &Walker::DirNothing},   {"#RDRUN", &Walker::DirNothing},
        {"#SWITCH", &Walker::DirSwitch}, {"#CONFIG", &Walker::DirConfig}, {"#DEFINE", &Walker::DirDefine},
        {"#REDEF", &Walker::DirRedef},   {"#SET", &Walker::DirSet},       {"#SHOW", &Walker::DirNeedsValue},
        {"#DUMP", &Walker::DirNeedsValue}, {"#ERROR", &Walker::DirNothing}, {"#SAY", &Walker::DirNothing},
        {"#SEND", &Walker::DirSend},     {"#MARGIN", &Walker::DirMargin}, {"#TAB", &Walker::DirTab},
        {"#EMPTY", &Walker::DirEmpty},
    };
    // Only the number of rows is compared, so a new special word without a row stops the build,
    // but the spelling of the words is not checked.
    static_assert(std::size(rows) == SpecialWordCount, "the walk handles every special word");
    count = std::size(rows);
    return rows;
}

// ---- Switch values, expressions and selections ----

// The first line that needs a switch value applies ALWAYS, the command line or DEFAULT, and
// evaluates every derived switch defined so far.
void Walker::NeedSwitchValue() {
    if (context_.selectionDone) return;
    // Set once for the whole walk, so a DEFAULT or ALWAYS defined further down no longer takes
    // part. Finish reads it too: while it is still false, the command line's names are marked used
    // there instead.
    context_.selectionDone = true;
    context_.selectionAt = context_.here;
    // ALWAYS and DEFAULT share this set: if ALWAYS already names DEFAULT, the call for DEFAULT
    // below does not expand it again. Each name of the command line starts with a set of its own.
    std::set<std::string> visited;
    if (context_.configs.count("ALWAYS"))
        ApplyName("ALWAYS", true, "ALWAYS", false, visited);
    else
        context_.alwaysMissingAtSelection = true;
    for (const std::string& name : context_.options.names) {
        std::set<std::string> seen;
        ApplyName(name, true, "the command line", true, seen);
    }
    if (context_.options.names.empty() && context_.configs.count("DEFAULT"))
        ApplyName("DEFAULT", true, "DEFAULT", false, visited);
    // Noted even when the command line gives names and DEFAULT is not applied.
    if (!context_.configs.count("DEFAULT")) context_.defaultMissingAtSelection = true;
    for (const std::string& name : context_.switchOrder) {
        SwitchDef& s = context_.switches[name];
        if (!s.expression.empty() && !s.closureKnown) NoteClosure(s, name);
    }
}

// Looks a selected word up as a configuration first, then as a switch, and otherwise leaves it
// pending. A configuration is followed word by word through recursion; `visited` holds those
// already expanded, so two that name each other come to an end.
void Walker::ApplyName(const std::string& word, bool allowConfig, const std::string& why, bool reportIfNever,
                       std::set<std::string>& visited) {
    std::int16_t negated = 0;
    std::string name = Upper(StripNegations(word.c_str(), negated));
    // A word made only of negations selects nothing here, whereas Expression takes the empty word
    // as a name.
    if (name.empty()) return;
    {
        EventData e;
        e.name = name.c_str();
        e.context = why.c_str();
        e.allowConfig = allowConfig;
        // Fired before the length test, so the checks also get names too long to be looked up;
        // those are neither marked used nor left pending.
        Fire(Event::Apply, e);
    }
    if (name.size() > static_cast<std::size_t>(MaxTagLength)) return;
    auto config = context_.configs.find(name);
    if (allowConfig && config != context_.configs.end()) {
        if (!visited.insert(name).second) return;
        const std::vector<std::string> words = config->second.words;
        for (const std::string& w : words) {
            std::int16_t n = 0;
            // A configuration may list a switch of its own name. With DEBUG listing "DEBUG TRACE",
            // the inner DEBUG is applied with allowConfig false and reaches the switch; otherwise
            // `visited` would end the call and the switch would not be marked used.
            bool self = Upper(StripNegations(w.c_str(), n)) == name;
            ApplyName(w, !self, "configuration " + name, false, visited);
        }
        return;
    }
    auto sw = context_.switches.find(name);
    if (sw != context_.switches.end()) {
        sw->second.used = true;
        return;
    }
    // The name may still be defined further down; Finish then marks the switch as used.
    AddPending(Need::Selection, name, why, reportIfNever);
}

void Walker::NoteSwitchName(const std::string& name, const char* why) {
    auto it = context_.switches.find(name);
    if (it == context_.switches.end()) {
        AddPending(Need::Expression, name, why, true);
        return;
    }
    it->second.used = true;
    // DirSwitch does not resolve a derived switch's operands, so one defined after the selection
    // is first followed here, at its use.
    if (!it->second.expression.empty() && !it->second.closureKnown) NoteClosure(it->second, name);
}

// A derived switch is evaluated afresh each time: every name it reaches must be defined now.
// Once all are, they stay so, and the answer is kept.
bool Walker::NoteClosure(SwitchDef& derived, const std::string& name) {
    if (derived.closureKnown) return true;
    if (derived.visiting) return false;  // a cycle: reported at the end
    // Stays set while the operands are followed. If A is derived from B and B from A, the walk
    // goes A, B, then meets A still being visited and answers false; neither is kept as known, and
    // both are followed again at the next use.
    derived.visiting = true;
    bool known = true;
    for (const std::string& word : WordsOf(derived.expression.c_str())) {
        if (ClassifyExpressionWord(word.c_str()) != ExpressionWord::Operand) continue;
        std::int16_t negated = 0;
        std::string operand = StripNegations(word.c_str(), negated);
        auto it = context_.switches.find(operand);
        if (it == context_.switches.end()) {
            AddPending(Need::Expression, operand, "derived switch " + name + " (" + Place(context_, derived.at) + ")",
                       false);
            // The loop goes on after a missing operand, so the later ones are still marked used or
            // left pending on this same line.
            known = false;
            continue;
        }
        it->second.used = true;
        // A plain switch has no expression and counts as known once it is defined.
        if (!it->second.expression.empty() && !NoteClosure(it->second, operand)) known = false;
    }
    derived.visiting = false;
    derived.closureKnown = known;
    return known;
}

// The checks of an expression, then the switches it names (an empty word is a name too:
// "#SWITCH !" defines it).
void Walker::Expression(const char* expression, const char* what, bool checkNames) {
    EventData e;
    e.expression = expression;
    e.what = what;
    Fire(Event::Expression, e);
    // DirSwitch passes false: the operands of a derived switch need not exist where it is defined,
    // only where it is evaluated.
    if (!checkNames) return;
    char word[TagSize];
    const char* rest = expression;
    // NextTag can hand out the last word and null in the same call, so the word is handled before
    // `rest` is tested.
    do {
        rest = NextTag(word, rest);
        if (ClassifyExpressionWord(word) != ExpressionWord::Operand) continue;
        std::int16_t negated = 0;
        NoteSwitchName(StripNegations(word, negated), what);
    } while (rest);
}

// ---- Directives ----

void Walker::DirIf(const char* argument) {
    // Must come before the names are noted: #IF reads switch values, so this may be the line where
    // the selection is made.
    NeedSwitchValue();
    Expression(argument, "#IF", true);
    context_.blocks.push_back({context_.here, ++context_.ifCount, 0, context_.openInstances.back()});
}

void Walker::DirElse(const char*) {
    // A second #ELSE in the same block flips the arm back. One outside any block changes nothing
    // here.
    if (!context_.blocks.empty()) context_.blocks.back().arm ^= 1;
}

void Walker::DirEndif(const char*) {
    if (!context_.blocks.empty()) context_.blocks.pop_back();
}

void Walker::Declare(std::int16_t type, const char* argument) {
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    if (!rest) return;
    const std::string& prefix = context_.options.pathPrefix;
    if (prefix.size() + std::strlen(rest) > static_cast<std::size_t>(MaxPathLength)) return;
    // The first declaration of a tag wins, and #FILE, #DATA and #SOURCE share one index, so a tag
    // cannot be taken again by another type.
    if (context_.fileIndex.count(tag)) return;
    FileDef f;
    f.tag = tag;
    f.type = type;
    f.name = prefix + rest;
    f.at = context_.here;
    f.path = CurrentPath(context_);
    // The index is taken before the push: with three files recorded the tag maps to 3, which is
    // where the next line puts the new one.
    context_.fileIndex.emplace(tag, context_.files.size());
    context_.files.push_back(std::move(f));
}

void Walker::ScanPatterns(const char* argument, const char* word, std::int16_t type, bool backwards,
                          const char* verb, const char* velk, void (Walker::*action)(FileDef& file)) {
    if (!StrHasText(argument)) return;
    char pattern[TagSize];
    const char* rest = argument;
    while (rest) {
        rest = NextTag(pattern, rest);
        std::vector<std::size_t> matches = MatchFiles(context_, pattern, type, backwards);
        for (std::size_t k : matches) (this->*action)(context_.files[k]);
        // Only a plain tag is left pending, as it may be declared later; a wildcard that matches
        // nothing passes without a record.
        if (matches.empty() && !HasWildcard(pattern)) AddPending(Need::File, pattern, word, true, type, verb, velk);
    }
}

void Walker::Send(FileDef& file) {
    file.used = true;
    file.opened = true;
    file.closed = false;
    // The index comes from the element's address, so `file` must be a reference into
    // context_.files and not a copy.
    context_.sendSet.push_back(static_cast<std::size_t>(&file - context_.files.data()));
}

void Walker::Close(FileDef& file) {
    file.used = true;
    // The file stays in the send set; Route tells from this flag whether any target is still open.
    file.closed = true;
}

void Walker::Delete(FileDef& file) {
    file.used = true;
    file.closed = true;
    file.hasLastLine = false;
}

void Walker::Read(FileDef& file) {
    file.used = true;
    EventData e;
    e.file = &file;
    Fire(Event::Read, e);
    // Set after the event, so the checks see the value from before this read.
    file.existenceChecked = true;
}

// The build opens a matched source file after this (unless it is being read, does not exist or
// would pass velk's bound) by the same rule as these checks.
void Walker::Including(const char* tag) {
    auto it = context_.fileIndex.find(tag);
    if (it == context_.fileIndex.end()) return;
    FileDef& file = context_.files[it->second];
    file.used = true;
    std::string path = SourcePath(file);
    EventData e;
    e.file = &file;
    e.path = path.c_str();
    Fire(Event::Include, e);
}

void Walker::Included(bool opened) {
    // A source that did not open must not be pushed: SyncSources only shortens these stacks to the
    // number of open sources and could not tell the extra entry apart.
    if (!opened) return;
    context_.openInstances.push_back(++context_.instanceCount);
    context_.openNames.push_back(CurrentSourceName());
}

void Walker::DirSend(const char* argument) {
    context_.anySend = true;
    context_.routeReportedSinceSend = false;
    // Each #SEND replaces the targets of the one before. Without a tag the set stays empty, and
    // since anySend is now true, Route answers NoFile rather than Unrouted.
    context_.sendSet.clear();
    ScanPatterns(argument, "#SEND", OutputFile, false, "send", MsgCantFindFileToSend, &Walker::Send);
}

void Walker::DirSwitch(const char* argument) {
    if (!StrHasText(argument)) return;
    char tag[TagSize];
    std::int16_t flag = 1;
    const char* rest = NextTag(tag, argument);
    std::string name = StripNegations(tag, flag);
    if (context_.switches.count(name)) return;
    SwitchDef s;
    s.at = context_.here;
    s.expression = rest ? Upper(rest) : "";
    s.path = CurrentPath(context_);
    if (!s.expression.empty()) Expression(s.expression.c_str(), ("derived switch " + name).c_str(), false);
    context_.switches.emplace(name, std::move(s));
    context_.switchOrder.push_back(name);
}

void Walker::DirConfig(const char* argument) {
    if (!StrHasText(argument)) return;
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    std::int16_t unused = 0;
    std::string name = StripNegations(tag, unused);
    // A configuration without words is not recorded, and a repeated name keeps its first words.
    if (!rest || context_.configs.count(name)) return;
    ConfigDef c;
    c.at = context_.here;
    c.words = WordsOf(Upper(rest).c_str());
    c.path = CurrentPath(context_);
    context_.configs.emplace(name, std::move(c));
    context_.configOrder.push_back(name);
}

void Walker::DirDefine(const char* argument) {
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    auto it = context_.macros.find(name);
    if (it != context_.macros.end()) {
        // Only the text changes; the place of the first definition, the used mark and the position
        // in macroOrder stay.
        it->second.text = rest ? rest : "";
        return;
    }
    context_.macros.emplace(name, MacroDef{context_.here, rest ? rest : "", false});
    context_.macroOrder.push_back(name);
}

void Walker::DirRedef(const char* argument) {
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    auto it = context_.macros.find(name);
    if (it != context_.macros.end()) it->second.text = rest ? rest : "";
}

void Walker::DirSet(const char* argument) {
    if (!StrHasText(argument)) return;
    NeedSwitchValue();
    for (const std::string& word : WordsOf(argument)) {
        std::set<std::string> visited;
        ApplyName(word, true, "#SET", true, visited);
    }
}

void Walker::DirMargin(const char* argument) {
    std::int16_t number = DirectiveNumber(argument);
    // Zero is accepted and means no margin, while #TAB takes only numbers above zero. The record
    // of the #MARGIN line itself keeps the old margin, which TakeLine has already copied.
    if (StrHasText(argument) && number >= 0) context_.margin = number;
}

void Walker::DirTab(const char* argument) {
    std::int16_t number = DirectiveNumber(argument);
    if (StrHasText(argument) && number > 0) context_.tabWidth = number;
}

void Walker::DirEmpty(const char* argument) {
    // Route gets empty text only while this is nonzero; #EMPTY without an argument leaves the
    // setting as it was.
    if (StrHasText(argument)) context_.passEmpty = DirectiveNumber(argument);
}
