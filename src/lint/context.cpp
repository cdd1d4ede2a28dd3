// SPDX-License-Identifier: MIT
// The helpers that checks and the walk share, the reporter, and the run of the check tables.
#include "lint/context.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "files/file_table.h"
#include "lint/checks.h"
#include "lint/spelling.h"
#include "platform/platform.h"
#include "symbols/evaluator.h"
#include "symbols/switches.h"
#include "text/text.h"

std::string Place(const LintContext& context, const Where& at) {
    return context.sourceNames[at.file] + "(" + std::to_string(at.line) + ")";
}

BlockPath CurrentPath(const LintContext& context) {
    BlockPath path;
    path.reserve(context.blocks.size());
    for (const OpenBlock& b : context.blocks) path.push_back({b.ifId, b.arm});
    return path;
}

bool Exclusive(const BlockPath& a, const BlockPath& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i].ifId != b[i].ifId) return false;
        if (a[i].arm != b[i].arm) return true;
    }
    return false;
}

const char* FileKindName(std::int16_t type) {
    switch (type) {
        case OutputFile: return "output";
        case DataFile: return "data";
        case SourceFile: return "source";
        default: return "declared";
    }
}

std::string Upper(const char* text) {
    std::string s = text;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::vector<std::string> WordsOf(const char* text) {
    std::vector<std::string> words;
    char word[TagSize];
    const char* rest = text;
    while (rest && *rest) {
        rest = NextTag(word, rest);
        if (word[0]) words.push_back(word);
    }
    return words;
}

bool FileOpens(const std::string& name) {
    std::FILE* f = PlatformOpenFile(name.c_str(), "rb");
    if (!f) return false;
    PlatformCloseFile(f);
    return true;
}

std::string VelkSays(const char* messageTemplate, const char* arg) {
    std::string s = messageTemplate;
    std::size_t hole = s.find("%s");
    if (hole != std::string::npos) s.replace(hole, 2, arg ? arg : "");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string VelkOpening(const char* messageTemplate, int words) {
    std::string s = messageTemplate;
    std::size_t end = 0;
    for (int i = 0; i < words && end != std::string::npos; ++i) end = s.find(' ', end + (i ? 1 : 0));
    return end == std::string::npos ? s : s.substr(0, end);
}

std::vector<std::size_t> MatchFiles(const LintContext& context, const char* pattern, std::int16_t type,
                                    bool backwards) {
    std::vector<std::size_t> matches;
    const std::size_t n = context.files.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t k = backwards ? n - 1 - i : i;
        if ((type < 0 || context.files[k].type == type) && WildcardMatch(context.files[k].tag.c_str(), pattern))
            matches.push_back(k);
    }
    return matches;
}

std::string MisspeltSpecialWord(const char* line, const char*& nearest, std::size_t& distance) {
    if (line[0] != '#') return "";
    char word[TagSize];
    NextTag(word, line);
    std::size_t letters = 0;
    while (word[1 + letters] >= 'A' && word[1 + letters] <= 'Z') ++letters;
    if (letters < 2 || word[1 + letters] != 0) return "";
    nearest = NearestSpecialWord(word, distance);
    return word;
}

bool ReportsMisspeltWord(const LintContext& context, std::size_t distance) {
    return context.margin > 0 || distance <= MaxSpellingDistance;
}

bool MarginSpills(const LintContext& context, const char* line, std::size_t length, const char* expression) {
    std::size_t m = static_cast<std::size_t>(context.margin);
    // A word runs on over the edge of the margin: a spill when what the margin keeps of it is an
    // operand that names no switch ("LAPTOP !off" is a full margin, not a spill).
    if (!(length > m && line[m - 1] != ' ' && line[m] != ' ')) return false;
    const char* last = std::strrchr(expression, ' ');
    last = last ? last + 1 : expression;
    char word[TagSize];
    NextTag(word, last);
    std::int16_t negated = 0;
    return ClassifyExpressionWord(word) == ExpressionWord::Operand &&
           !context.switches.count(StripNegations(word, negated));
}

std::string SourcePath(const FileDef& file) {
    if (FileOpens(file.name)) return file.name;
    if (FileOpens(file.name + ".ini")) return file.name + ".ini";
    return "";
}

bool SourceIsOpen(const LintContext& context, const std::string& path) {
    return std::find(context.openNames.begin(), context.openNames.end(), path) != context.openNames.end();
}

// ---- Reporting ----

void Reporter::operator()(const Where& at, const std::string& message, const std::string& needle) const {
    std::uint32_t column = 1, endColumn = 1;
    if (at.order > 0 && at.order <= context_.lines.size()) {
        const std::string& raw = context_.lines[at.order - 1].raw;
        endColumn = static_cast<std::uint32_t>(raw.size()) + 1;
        if (!needle.empty() && needle.size() <= raw.size()) {
            for (std::size_t i = 0; i + needle.size() <= raw.size(); ++i) {
                if (strncasecmp(raw.c_str() + i, needle.c_str(), needle.size()) == 0) {
                    column = static_cast<std::uint32_t>(i) + 1;
                    endColumn = column + static_cast<std::uint32_t>(needle.size());
                    break;
                }
            }
        }
    }
    At(at, column, endColumn, message);
}

void Reporter::At(const Where& at, std::uint32_t column, std::uint32_t endColumn, const std::string& message) const {
    const FindingCode& row = CodeRow(code_);
    Finding f;
    f.code = row.code;
    f.severity = row.severity;
    f.file = context_.sourceNames.empty() ? context_.options.script : context_.sourceNames[at.file];
    f.line = at.line;
    f.column = column;
    f.endColumn = std::max(column, endColumn);
    // Characters: the bytes that start one (a UTF-8 continuation byte does not).
    f.charColumn = f.column;
    f.charEndColumn = f.endColumn;
    if (at.order > 0 && at.order <= context_.lines.size()) {
        const std::string& raw = context_.lines[at.order - 1].raw;
        auto characters = [&](std::uint32_t byteColumn) {
            std::uint32_t n = 1;
            for (std::size_t i = 0; i + 1 < byteColumn && i < raw.size(); ++i)
                if ((static_cast<unsigned char>(raw[i]) & 0xC0) != 0x80) ++n;
            return n;
        };
        f.charColumn = characters(f.column);
        f.charEndColumn = characters(f.endColumn);
    }
    f.message = message;
    f.order = at.order;
    f.rank = ranked_ ? rank_ : 2 * (context_.rankBase + out_.size()) + 1;
    out_.push_back(std::move(f));
}

Reporter Reporter::WithRank(std::uint64_t rank) const {
    Reporter r = *this;
    r.ranked_ = true;
    r.rank_ = rank;
    return r;
}

// ---- The tables ----

namespace {

struct Area {
    const Check* rows;
    const std::size_t* count;
};

// The areas in the order their checks run.
const Area Areas[] = {
    {LineChecks, &LineCheckCount},         {ExpansionChecks, &ExpansionCheckCount},
    {StructureChecks, &StructureCheckCount}, {ExpressionChecks, &ExpressionCheckCount},
    {SelectionChecks, &SelectionCheckCount}, {FileChecks, &FileCheckCount},
    {FatalChecks, &FatalCheckCount},
};

}  // namespace

void RunChecks(const LintContext& context, Event event, const EventData& data, std::vector<Finding>& out) {
    for (const Area& area : Areas) {
        for (std::size_t i = 0; i < *area.count; ++i) {
            const Check& check = area.rows[i];
            if (check.event != event) continue;
            if (event == Event::Directive && std::strcmp(check.word, data.word) != 0) continue;
            check.run(context, data, Reporter(context, out, check.code));
        }
    }
}

bool HasDirectiveCheck(const char* word) {
    for (const Area& area : Areas)
        for (std::size_t i = 0; i < *area.count; ++i)
            if (area.rows[i].event == Event::Directive && std::strcmp(area.rows[i].word, word) == 0) return true;
    return false;
}
