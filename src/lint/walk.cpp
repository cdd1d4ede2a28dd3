// SPDX-License-Identifier: MIT
// The walk: velk's reader and cleaning steps line by line, gathering into the context what the
// checks read (the lines, the tables that both arms of every #IF add to, the uses that came too
// early), and running the checks of each event as it meets it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/globals.h"
#include "common/messages.h"
#include "files/file_table.h"
#include "files/routing.h"
#include "lint/checks.h"
#include "lint/context.h"
#include "lint/lint.h"
#include "lists/list_store.h"
#include "platform/platform.h"
#include "script/dispatch.h"
#include "script/expansion.h"
#include "script/pipeline.h"
#include "script/source_stack.h"
#include "symbols/evaluator.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// The environment names a script most often reuses for a macro by accident.
constexpr const char* UsualEnvironmentNames[] = {
    "USER", "LOGNAME", "HOME",    "PATH",   "LANG",  "LANGUAGE", "LC_ALL", "SHELL",   "TERM",    "PWD",
    "OLDPWD", "TMPDIR", "TZ",     "HOSTNAME", "MAIL", "EDITOR",  "VISUAL", "PAGER",   "DISPLAY",
};

// A physical line read in full has at most this many characters before its line end.
constexpr std::size_t PieceLength = MaxLineLength - 1;

class Walker;
Walker* Active = nullptr;  // the walk whose tables the expansion hooks answer from

class Walker {
public:
    Walker(const LintOptions& options, LintResult& result) : context_(options), result_(result) {}

    void Run();

    // The expansion hooks.
    const char* EnvironmentValue(const char* name);
    const char* MacroValue(const char* name);
    const char* FileTagValue(const char* name);
    const char* SwitchValue(const char* name);
    void LimitReached(const char* messageTemplate, const char* name);

    using Gather = void (Walker::*)(const char* argument);
    struct Rule {
        const char* word;
        Gather gather;
    };
    static const Rule Rules[];

private:
    void Fire(Event event, EventData data = {}) { RunChecks(context_, event, data, result_.findings); }
    std::uint32_t FileIndex(const char* name);
    void SyncSources();
    void AddPending(Need need, const std::string& name, const std::string& why, bool reportIfNever,
                    std::int16_t fileType = -1, const char* verb = "", const char* velk = nullptr);

    void TakeLine(const char* raw, std::size_t rawLength);
    void GatherNames(const char* raw, std::size_t rawLength);
    void TextLine(char* line, std::size_t length);
    void Route(const char* text, std::size_t length);

    void NeedSwitchValue();
    void Expression(const char* expression, const char* what, bool checkNames);
    void NoteSwitchName(const std::string& name, const std::string& why);
    bool NoteClosure(SwitchDef& derived, const std::string& name);
    void ApplyName(const std::string& word, bool allowConfig, const std::string& why, bool reportIfNever,
                   std::set<std::string>& visited);
    void ScanPatterns(const char* argument, const char* word, std::int16_t type, bool backwards, const char* verb,
                      const char* velk, void (Walker::*action)(FileDef& file));
    void Declare(std::int16_t type, const char* argument);

    void DirIf(const char* argument);
    void DirElse(const char*);
    void DirEndif(const char*);
    void DirFile(const char* argument) { Declare(OutputFile, argument); }
    void DirData(const char* argument) { Declare(DataFile, argument); }
    void DirSource(const char* argument) { Declare(SourceFile, argument); }
    void DirRead(const char* a) { ScanPatterns(a, "#READ", DataFile, false, "read", MsgCantFindFileToRead, &Walker::Read); }
    void DirInclud(const char* a) {
        ScanPatterns(a, "#INCLUD", SourceFile, true, "include", MsgCantFindFileToInclude, &Walker::Include);
    }
    void DirClose(const char* a) { ScanPatterns(a, "#CLOSE", -1, false, "close", MsgCantFindFileToClose, &Walker::Close); }
    void DirDelete(const char* a) {
        ScanPatterns(a, "#DELETE", OutputFile, false, "delete", MsgCantFindFileToDelete, &Walker::Delete);
    }
    void DirSend(const char* argument);
    void DirSwitch(const char* argument);
    void DirConfig(const char* argument);
    void DirDefine(const char* argument);
    void DirRedef(const char* argument);
    void DirSet(const char* argument);
    void DirNeedsValue(const char*) { NeedSwitchValue(); }
    void DirNothing(const char*) {}
    void DirMargin(const char* argument);
    void DirTab(const char* argument);
    void DirEmpty(const char* argument);

    void Send(FileDef& file);
    void Close(FileDef& file);
    void Delete(FileDef& file);
    void Read(FileDef& file);
    void Include(FileDef& file);

    void Finish();

    LintContext context_;
    LintResult& result_;
    bool lastPieceLong_ = false;
    std::uint64_t order_ = 0;  // lines read so far
};

// What the walk gathers from each directive (in the order of SpecialWordTable); the checks are in
// checks_*.cpp.
const Walker::Rule Walker::Rules[] = {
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
static_assert(std::size(Walker::Rules) == SpecialWordCount, "the walk handles every special word");

const char* HookEnvironment(const char* name) { return Active->EnvironmentValue(name); }
const char* HookMacro(const char* name) { return Active->MacroValue(name); }
const char* HookFileTag(const char* name) { return Active->FileTagValue(name); }
const char* HookSwitch(const char* name) { return Active->SwitchValue(name); }
void HookLimit(const char* messageTemplate, const char* name) { Active->LimitReached(messageTemplate, name); }

const ExpansionHooks LintHooks = {HookEnvironment, HookMacro, HookFileTag, HookSwitch, HookLimit};

// ---- Bookkeeping ----

std::uint32_t Walker::FileIndex(const char* name) {
    auto it = context_.sourceIndex.find(name);
    if (it != context_.sourceIndex.end()) return it->second;
    std::uint32_t index = static_cast<std::uint32_t>(context_.sourceNames.size());
    context_.sourceNames.push_back(name);
    context_.sourceIndex.emplace(name, index);
    return index;
}

// The reader closes exhausted sources on its own; the stacks here follow it.
void Walker::SyncSources() {
    std::size_t open = static_cast<std::size_t>(OpenSourceCount());
    if (context_.openInstances.size() > open) {
        context_.openInstances.resize(open);
        context_.openNames.resize(open);
    }
}

void Walker::AddPending(Need need, const std::string& name, const std::string& why, bool reportIfNever,
                        std::int16_t fileType, const char* verb, const char* velk) {
    context_.pending.push_back({need, name, context_.here, why, reportIfNever, fileType, verb, velk});
    context_.keepLine = true;
}

// ---- The walk ----

void Walker::Run() {
    PlatformPolicy policy = {
        [](const char*) { return 0; },
        [](const char* name, const char* mode) -> std::FILE* {
            // Reading only: a mode that would create or change a file is refused.
            if (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+')) return nullptr;
            return PlatformOpenFileInPlace(name, mode);
        },
        nullptr,
        [](const char*) {},
    };
    PlatformSetPolicy(policy);
    const LintOptions& options = context_.options;
    std::snprintf(PathPrefix, sizeof PathPrefix, "%s", options.pathPrefix.c_str());
    if (!FileOpens(options.script) && !FileOpens(options.script + ".ini")) return;
    if (!ListCreate(SourceList)) return;
    if (!OpenSource(options.script.c_str())) return;
    result_.scriptRead = true;
    context_.openInstances.push_back(++context_.instanceCount);
    context_.openNames.push_back(CurrentSourceName());
    FileIndex(CurrentSourceName());  // index 0: end findings without a line of their own go here
    Active = this;
    SetExpansionHooks(&LintHooks);

    char line[LineSize];
    while (ReadSourceLine(line, MaxLineLength)) {
        SyncSources();
        context_.here.file = FileIndex(CurrentSourceName());
        context_.here.line = CurrentSourceLine();
        context_.here.order = ++order_;
        std::size_t rawLength = std::strlen(line);
        TakeLine(line, rawLength);
        std::size_t length = 0;
        bool commentOrFormFeed = false;
        if (!CleanLineStart(line, length, commentOrFormFeed)) continue;
        {
            EventData e;
            e.line = line;
            e.length = length;
            Fire(Event::CleanLine, e);
        }
        bool tabsTooLong = false;
        length = CleanLineFinish(line, length, commentOrFormFeed, context_.tabWidth, &tabsTooLong);
        {
            EventData e;
            e.line = line;
            e.length = length;
            e.tabsTooLong = tabsTooLong;
            Fire(Event::Cleaned, e);
        }
        if (IsSpecialWord(line)) {
            char word[TagSize];
            NextTag(word, line);
            const char* argument = DirectiveArgument(line);
            context_.lines.back().kind = LineKind::Directive;
            context_.keepLine = true;
            EventData e;
            e.word = word;
            e.argument = argument;
            Fire(Event::Directive, e);
            for (const Rule& rule : Rules)
                if (StrEqual(rule.word, word)) (this->*rule.gather)(argument);
            continue;
        }
        context_.lines.back().kind = LineKind::Text;
        TextLine(line, length);
    }
    SetExpansionHooks(nullptr);
    Active = nullptr;
    Finish();
}

// The line as read: its record, the line-level checks, its disable comment and its %NAME%s.
void Walker::TakeLine(const char* raw, std::size_t rawLength) {
    bool ended = rawLength > 0 && raw[rawLength - 1] == '\n';
    bool longPiece = !ended && rawLength == PieceLength;
    context_.longPieceStarts = longPiece && !lastPieceLong_;
    lastPieceLong_ = longPiece;
    std::size_t textLength = rawLength;
    while (textLength > 0 && (raw[textLength - 1] == '\n' || raw[textLength - 1] == '\r')) --textLength;
    // The line before is dropped unless something may point to it later; it is the last kept.
    if (!context_.keepLine && !context_.lines.empty()) {
        context_.rawText.resize(context_.lines.back().rawStart);
        context_.lines.pop_back();
    }
    context_.keepLine = false;
    LineRecord record;
    record.at = context_.here;
    record.rawStart = context_.rawText.size();
    record.rawLength = static_cast<std::uint32_t>(textLength);
    context_.rawText.append(raw, textLength);
    record.margin = context_.margin;
    context_.lines.push_back(std::move(record));
    GatherNames(raw, textLength);
    EventData e;
    e.raw = raw;
    e.rawLength = rawLength;
    Fire(Event::RawLine, e);
    if (!std::memchr(raw, ';', rawLength)) return;
    std::vector<std::string> codes;
    bool wholeLine = false;
    if (!ParseDisableComment(raw, codes, wholeLine)) return;
    result_.suppressions.push_back(
        {context_.sourceNames[context_.here.file], context_.here.line + (wholeLine ? 1u : 0u), codes});
}

// The %NAME%s of the line before its comment, paired as expansion pairs them.
void Walker::GatherNames(const char* raw, std::size_t rawLength) {
    context_.names.clear();
    if (!std::memchr(raw, '%', rawLength)) return;
    std::size_t length = rawLength;
    if (std::memchr(raw, ';', rawLength)) {
        std::string text(raw, rawLength);
        std::int16_t comment = FindCommentStart(text.c_str());
        if (comment >= 0) length = static_cast<std::size_t>(comment);
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (raw[i] != '%') continue;
        std::size_t close = 0;
        ExpansionMark mark = ReadExpansionMark(raw, length, i, close);
        if (mark == ExpansionMark::Lone) break;
        if (mark == ExpansionMark::Doubled) {
            ++i;
            continue;
        }
        context_.names.push_back({std::string(raw + i + 1, close - i - 1), static_cast<std::uint32_t>(i) + 1,
                                  static_cast<std::uint32_t>(close) + 2});
        i = close;
    }
}

void Walker::TextLine(char* line, std::size_t length) {
    {
        EventData e;
        e.line = line;
        e.length = length;
        Fire(Event::TextLine, e);
    }
    const char* nearest = nullptr;
    std::size_t distance = 0;
    // A misspelt special word with a margin: the margin is not read as an expression.
    bool misspelt = context_.margin > 0 && !MisspeltSpecialWord(line, nearest, distance).empty();
    char expression[LineSize];
    const char* text = SplitTextLine(line, length, context_.margin, expression);
    bool blank = !StrHasText(expression);
    bool same = expression[0] == '=' && expression[1] == 0;
    if (!misspelt && !blank && !same) NeedSwitchValue();
    {
        EventData e;
        e.line = line;
        e.length = length;
        e.expression = expression;
        e.misspelt = misspelt;
        e.text = text;
        Fire(Event::Margin, e);
    }
    if (!misspelt && !blank && !same && !MarginSpills(context_, line, length, expression))
        Expression(expression, "the margin", true);
    std::size_t textLength = length - static_cast<std::size_t>(text - line);
    if (textLength > 0 || context_.passEmpty) Route(text, textLength);
}

void Walker::Route(const char* text, std::size_t length) {
    context_.routeFirstSinceSend = false;
    if (!context_.anySend) {
        context_.route = RouteKind::Unrouted;
        if (context_.unroutedCount++ == 0) {
            context_.firstUnrouted = context_.here;
            context_.keepLine = true;
            context_.firstUnroutedRank = 2 * result_.findings.size();
        }
        Fire(Event::Route);
        return;
    }
    bool open = false;
    for (std::size_t index : context_.sendSet) {
        FileDef& f = context_.files[index];
        if (!f.closed) open = true;
        f.hasLastLine = true;
        f.lastLine = context_.here;
        f.lastLineOpen = LeavesLineOpen(text, length);
        if (f.lastLineOpen) context_.keepLine = true;
    }
    context_.route = context_.sendSet.empty() ? RouteKind::NoFile : open ? RouteKind::Open : RouteKind::Closed;
    if (!open && !context_.routeReportedSinceSend) {
        context_.routeReportedSinceSend = true;
        context_.routeFirstSinceSend = true;
    }
    Fire(Event::Route);
}

// ---- Switch values, expressions and selections ----

// The first line that needs a switch value applies ALWAYS, the command line or DEFAULT, and
// evaluates every derived switch defined so far.
void Walker::NeedSwitchValue() {
    if (context_.selectionDone) return;
    context_.selectionDone = true;
    context_.selectionAt = context_.here;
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
    if (!context_.configs.count("DEFAULT")) context_.defaultMissingAtSelection = true;
    for (const std::string& name : context_.switchOrder) {
        SwitchDef& s = context_.switches[name];
        if (!s.expression.empty() && !s.closureKnown) NoteClosure(s, name);
    }
}

void Walker::ApplyName(const std::string& word, bool allowConfig, const std::string& why, bool reportIfNever,
                       std::set<std::string>& visited) {
    std::int16_t negated = 0;
    std::string name = Upper(StripNegations(word.c_str(), negated));
    if (name.empty()) return;
    {
        EventData e;
        e.name = name.c_str();
        e.context = why.c_str();
        e.allowConfig = allowConfig;
        Fire(Event::Apply, e);
    }
    if (name.size() > static_cast<std::size_t>(MaxTagLength)) return;
    auto config = context_.configs.find(name);
    if (allowConfig && config != context_.configs.end()) {
        if (!visited.insert(name).second) return;
        const std::vector<std::string> words = config->second.words;
        for (const std::string& w : words) {
            std::int16_t n = 0;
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
    AddPending(Need::Selection, name, why, reportIfNever);
}

void Walker::NoteSwitchName(const std::string& name, const std::string& why) {
    auto it = context_.switches.find(name);
    if (it == context_.switches.end()) {
        AddPending(Need::Expression, name, why, true);
        return;
    }
    it->second.used = true;
    if (!it->second.expression.empty() && !it->second.closureKnown) NoteClosure(it->second, name);
}

// A derived switch is evaluated afresh each time: every name it reaches must be defined now.
// Once all are, they stay so, and the answer is kept.
bool Walker::NoteClosure(SwitchDef& derived, const std::string& name) {
    if (derived.closureKnown) return true;
    if (derived.visiting) return false;  // a cycle: reported at the end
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
            known = false;
            continue;
        }
        it->second.used = true;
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
    if (!checkNames) return;
    char word[TagSize];
    const char* rest = expression;
    do {
        rest = NextTag(word, rest);
        if (ClassifyExpressionWord(word) != ExpressionWord::Operand) continue;
        std::int16_t negated = 0;
        NoteSwitchName(StripNegations(word, negated), what);
    } while (rest);
}

// ---- Expansion hooks ----

const char* Walker::EnvironmentValue(const char* name) {
    return context_.options.inheritEnvironment ? PlatformGetEnv(name) : nullptr;
}

const char* Walker::MacroValue(const char* name) {
    auto it = context_.macros.find(name);
    if (it == context_.macros.end()) return nullptr;
    it->second.used = true;
    return it->second.text.c_str();
}

const char* Walker::FileTagValue(const char* name) {
    auto it = context_.fileIndex.find(name);
    if (it == context_.fileIndex.end()) return nullptr;
    context_.files[it->second].used = true;
    return context_.files[it->second].name.c_str();
}

const char* Walker::SwitchValue(const char* name) {
    auto it = context_.switches.find(name);
    if (it == context_.switches.end()) {
        AddPending(Need::Expansion, name, "", true);
        return nullptr;
    }
    NeedSwitchValue();
    NoteSwitchName(name, "%" + std::string(name) + "%");
    // Either value may come: the longer one bounds the line.
    return "FALSE";
}

void Walker::LimitReached(const char* messageTemplate, const char* name) {
    EventData e;
    e.messageTemplate = messageTemplate;
    e.name = name;
    Fire(Event::Limit, e);
}

// ---- Directives ----

void Walker::DirIf(const char* argument) {
    NeedSwitchValue();
    Expression(argument, "#IF", true);
    context_.blocks.push_back({context_.here, ++context_.ifCount, 0, context_.openInstances.back()});
}

void Walker::DirElse(const char*) {
    if (!context_.blocks.empty()) context_.blocks.back().arm ^= 1;
}

void Walker::DirEndif(const char*) {
    if (!context_.blocks.empty()) context_.blocks.pop_back();
}

void Walker::Declare(std::int16_t type, const char* argument) {
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    if (!rest) return;
    if (std::strlen(PathPrefix) + std::strlen(rest) > static_cast<std::size_t>(MaxPathLength)) return;
    if (context_.fileIndex.count(tag)) return;
    FileDef f;
    f.tag = tag;
    f.type = type;
    f.name = std::string(PathPrefix) + rest;
    f.at = context_.here;
    f.path = CurrentPath(context_);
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
        if (matches.empty() && !HasWildcard(pattern)) AddPending(Need::File, pattern, word, true, type, verb, velk);
    }
}

void Walker::Send(FileDef& file) {
    file.used = true;
    file.opened = true;
    file.closed = false;
    context_.sendSet.push_back(static_cast<std::size_t>(&file - context_.files.data()));
}

void Walker::Close(FileDef& file) {
    file.used = true;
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
    file.existenceChecked = true;
}

void Walker::Include(FileDef& file) {
    file.used = true;
    std::string path = SourcePath(file);
    EventData e;
    e.file = &file;
    e.path = path.c_str();
    Fire(Event::Include, e);
    if (path.empty() || SourceIsOpen(context_, path) || OpenSourceCount() >= MaxOpenSources) return;
    if (!OpenSource(file.name.c_str())) return;
    context_.openInstances.push_back(++context_.instanceCount);
    context_.openNames.push_back(CurrentSourceName());
}

void Walker::DirSend(const char* argument) {
    context_.anySend = true;
    context_.routeReportedSinceSend = false;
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
    if (StrHasText(argument) && number >= 0) context_.margin = number;
}

void Walker::DirTab(const char* argument) {
    std::int16_t number = DirectiveNumber(argument);
    if (StrHasText(argument) && number > 0) context_.tabWidth = number;
}

void Walker::DirEmpty(const char* argument) {
    if (StrHasText(argument)) context_.passEmpty = DirectiveNumber(argument);
}

// ---- At the end ----

// Each missing name once per line and need; the names found later, and those the selection and
// the configurations name, count as used.
void Walker::Finish() {
    std::set<std::pair<std::uint64_t, std::string>> done;
    std::vector<Pending> once;
    for (const Pending& p : context_.pending)
        if (done.insert({p.at.order, p.name + "\x1f" + p.context}).second) once.push_back(p);
    context_.pending = std::move(once);
    auto useSwitch = [&](const std::string& name) {
        auto sw = context_.switches.find(name);
        if (sw != context_.switches.end()) sw->second.used = true;
    };
    for (const Pending& p : context_.pending) {
        if (p.need != Need::File) useSwitch(p.name);
        if (p.need == Need::Expansion) {
            auto macro = context_.macros.find(p.name);
            if (macro != context_.macros.end()) macro->second.used = true;
        }
        if (p.need == Need::Expansion || p.need == Need::File) {
            auto file = context_.fileIndex.find(p.name);
            if (file != context_.fileIndex.end()) context_.files[file->second].used = true;
        }
    }
    if (!context_.selectionDone) {
        for (const std::string& word : context_.options.names) {
            std::int16_t negated = 0;
            useSwitch(Upper(StripNegations(word.c_str(), negated)));
        }
    }
    for (const std::string& name : context_.configOrder) {
        for (const std::string& word : context_.configs[name].words) {
            std::int16_t n = 0;
            useSwitch(StripNegations(word.c_str(), n));
        }
    }
    context_.walkFindings = result_.findings.size();
    context_.rankBase = context_.pending.size();
    Fire(Event::End);
    std::stable_sort(result_.findings.begin(), result_.findings.end(), [](const Finding& a, const Finding& b) {
        return a.order != b.order ? a.order < b.order : a.rank < b.rank;
    });
}

}  // namespace

bool IsUsualEnvironmentName(const char* name) {
    for (const char* usual : UsualEnvironmentNames)
        if (std::strcmp(usual, name) == 0) return true;
    return false;
}

bool LintChecksSpecialWord(const char* word) {
    for (const Walker::Rule& rule : Walker::Rules)
        if (std::strcmp(rule.word, word) == 0) return true;
    return false;
}

void LintScript(const LintOptions& options, LintResult& result) {
    Walker walker(options, result);
    walker.Run();
}
