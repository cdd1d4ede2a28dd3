// SPDX-License-Identifier: MIT
// The walk: the script model's build, followed line by line, gathering into the context what the
// checks read (the lines, the tables that both arms of every #IF add to, the uses that came too
// early), and running the checks of each event as it meets it. Lint reads nothing itself.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "files/file_table.h"
#include "files/routing.h"
#include "lint/checks.h"
#include "lint/context.h"
#include "lint/lint.h"
#include "lint/walk.h"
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

}  // namespace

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

// ---- The walk: the steps of the model's build ----

void Walker::Run() {
    const LintOptions& options = context_.options;
    ModelInput input;
    input.script = options.script;
    input.pathPrefix = options.pathPrefix;
    input.inheritEnvironment = options.inheritEnvironment;
    input.texts = options.texts;
    input.fromDisk = options.fromDisk;
    input.maxLines = options.maxLines;
    input.observer = this;
    result_.model = BuildScriptModel(input);
    if (!result_.model.scriptRead) return;
    Finish();
}

void Walker::Begin() {
    result_.scriptRead = true;
    context_.openInstances.push_back(++context_.instanceCount);
    context_.openNames.push_back(CurrentSourceName());
    FileIndex(CurrentSourceName());  // index 0: end findings without a line of their own go here
}

void Walker::Line(const char* raw, std::size_t) {
    SyncSources();
    // Most lines come from the source of the line before: a look at its name spares the lookup.
    const char* name = CurrentSourceName();
    if (order_ == 0 || context_.sourceNames[context_.here.file] != name) context_.here.file = FileIndex(name);
    context_.here.line = CurrentSourceLine();
    context_.here.order = ++order_;
    TakeLine(raw, std::strlen(raw));
}

void Walker::Started(const char* line, std::size_t length) {
    EventData e;
    e.line = line;
    e.length = length;
    Fire(Event::CleanLine, e);
}

void Walker::Cleaned(const char* line, std::size_t length, bool tabsTooLong) {
    EventData e;
    e.line = line;
    e.length = length;
    e.tabsTooLong = tabsTooLong;
    Fire(Event::Cleaned, e);
}

void Walker::Directive(const char* word, const char* argument) {
    context_.lines.back().kind = LintLineKind::Directive;
    context_.keepLine = true;
    if (StrEqual(word, "#RUN") || StrEqual(word, "#RDRUN")) GatherNames(true);
    EventData e;
    e.word = word;
    e.argument = argument;
    Fire(Event::Directive, e);
    std::size_t count = 0;
    const Rule* rules = RuleTable(count);
    for (std::size_t i = 0; i < count; ++i)
        if (StrEqual(rules[i].word, word)) (this->*rules[i].gather)(argument);
}

void Walker::Text(const char* line, std::size_t length) {
    context_.lines.back().kind = LintLineKind::Text;
    TextLine(line, length);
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

// The %NAME%s of the current line before its comment, paired as expansion pairs them: all of
// them, or only the built-in ones (VELK...), which is all a text line's check looks at.
void Walker::GatherNames(bool all) {
    context_.names.clear();
    std::string_view line = RawLine(context_, context_.here);
    const char* raw = line.data();
    std::size_t length = line.size();
    if (!all) {
        // Most lines name no built-in: one look at each '%' tells.
        bool builtin = false;
        for (const char* p = static_cast<const char*>(std::memchr(raw, '%', length)); p && !builtin;
             p = static_cast<const char*>(std::memchr(p + 1, '%', static_cast<std::size_t>(raw + length - p - 1))))
            builtin = raw + length - p > 4 && std::memcmp(p + 1, "VELK", 4) == 0;
        if (!builtin) return;
    } else if (!std::memchr(raw, '%', length)) {
        return;
    }
    if (std::memchr(raw, ';', length)) {
        std::string text(raw, length);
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
        if (all || (close - i > 4 && std::memcmp(raw + i + 1, "VELK", 4) == 0))
            context_.names.push_back({std::string(raw + i + 1, close - i - 1), static_cast<std::uint32_t>(i) + 1,
                                      static_cast<std::uint32_t>(close) + 2});
        i = close;
    }
}

void Walker::TextLine(const char* line, std::size_t length) {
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
    if (open) GatherNames(false);
    if (!open && !context_.routeReportedSinceSend) {
        context_.routeReportedSinceSend = true;
        context_.routeFirstSinceSend = true;
    }
    Fire(Event::Route);
}

// ---- Expansion: what the build's lookups answered ----

void Walker::Expanded(SymbolKind kind, const char* name) {
    switch (kind) {
        case SymbolKind::Macro: {
            auto it = context_.macros.find(name);
            if (it != context_.macros.end()) it->second.used = true;
            break;
        }
        case SymbolKind::FileTag: {
            auto it = context_.fileIndex.find(name);
            if (it != context_.fileIndex.end()) context_.files[it->second].used = true;
            break;
        }
        case SymbolKind::Switch:
            NeedSwitchValue();
            NoteSwitchName(name, ("%" + std::string(name) + "%").c_str());
            break;
        default:
            AddPending(Need::Expansion, name, "", true);
            break;
    }
}

void Walker::Limit(const char* messageTemplate, const char* name) {
    EventData e;
    e.messageTemplate = messageTemplate;
    e.name = name;
    Fire(Event::Limit, e);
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

bool IsUsualEnvironmentName(const char* name) {
    for (const char* usual : UsualEnvironmentNames)
        if (std::strcmp(usual, name) == 0) return true;
    return false;
}

bool LintChecksSpecialWord(const char* word) {
    std::size_t count = 0;
    const Walker::Rule* rules = Walker::RuleTable(count);
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(rules[i].word, word) == 0) return true;
    return false;
}

void LintScript(const LintOptions& options, LintResult& result) {
    Walker walker(options, result);
    walker.Run();
}
