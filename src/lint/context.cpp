// SPDX-License-Identifier: MIT
// The helpers that checks and the walk share, the reporter, and the run of the check tables.
#include "lint/context.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "files/file_table.h"
#include "lint/checks.h"
#include "lint/spelling.h"
#include "platform/platform.h"
#include "symbols/evaluator.h"
#include "symbols/switches.h"
#include "text/text.h"

// Answers questions about a script from the facts in a LintContext, turns what a check reports
// into a Finding, and runs the checks of one event. RunChecks picks the rows for the event and
// hands each a Reporter; when a check calls it with a place and a word, operator() finds the
// columns in the kept raw line and At fills in and stores the Finding. Both rely on FindLine, a
// binary search, so context.lines must stay sorted by order. A line that was not kept gives
// nullptr there, and the callers fall back to empty text or default columns.
const LineRecord* FindLine(const LintContext& context, const Where& at) {
    auto it = std::lower_bound(context.lines.begin(), context.lines.end(), at.order,
                               [](const LineRecord& line, std::uint64_t order) { return line.at.order < order; });
    return it != context.lines.end() && it->at.order == at.order ? &*it : nullptr;
}

std::string_view RawLine(const LintContext& context, const Where& at) {
    const LineRecord* line = FindLine(context, at);
    if (!line) return {};
    // The view points into context.rawText, so it holds only until that string next changes.
    return std::string_view(context.rawText).substr(line->rawStart, line->rawLength);
}

std::string Place(const LintContext& context, const Where& at) {
    // The file index is not checked: the place must belong to a source already in sourceNames.
    return context.sourceNames[at.file] + "(" + std::to_string(at.line) + ")";
}

BlockPath CurrentPath(const LintContext& context) {
    BlockPath path;
    path.reserve(context.blocks.size());
    // Steps keep the order of context.blocks, because Exclusive compares two paths from the front.
    for (const OpenBlock& b : context.blocks) path.push_back({b.ifId, b.arm});
    return path;
}

bool Exclusive(const BlockPath& a, const BlockPath& b) {
    std::size_t n = std::min(a.size(), b.size());
    // Only the first difference decides. Paths (1,0)(2,0) and (1,1) part in the arms of #IF 1, so
    // they exclude each other; (1,0)(2,0) and (1,0)(3,1) part at two separate #IFs, which may both
    // hold. A path that is a prefix of the other excludes nothing.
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
    // Plain range tests keep the result independent of the locale; bytes of non-ASCII letters pass
    // unchanged.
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
    // Only the first "%s" is filled, and a null argument fills it with nothing. Line ends are
    // stripped afterwards, so those at the end of the argument go too.
    if (hole != std::string::npos) s.replace(hole, 2, arg ? arg : "");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string VelkOpening(const char* messageTemplate, int words) {
    std::string s = messageTemplate;
    std::size_t end = 0;
    // Each round moves `end` to the next space, starting one past the last one found. For "cannot
    // open file" and 2 words it goes to 6, then 11, which leaves "cannot open". With too few
    // spaces the whole template is returned.
    for (int i = 0; i < words && end != std::string::npos; ++i) end = s.find(' ', end + (i ? 1 : 0));
    return end == std::string::npos ? s : s.substr(0, end);
}

std::vector<std::size_t> MatchFiles(const LintContext& context, const char* pattern, std::int16_t type,
                                    bool backwards) {
    std::vector<std::size_t> matches;
    const std::size_t n = context.files.size();
    for (std::size_t i = 0; i < n; ++i) {
        // With three files, backwards visits 2, 1, 0; the answers are always indices into
        // context.files, whatever the direction.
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
    // Needs at least two capitals after the '#' and nothing else, so "#A" and "#AB1" are ordinary
    // text. On these early returns `nearest` and `distance` are left untouched: test the returned
    // word before reading them.
    if (letters < 2 || word[1 + letters] != 0) return "";
    nearest = NearestSpecialWord(word, distance);
    return word;
}

bool ReportsMisspeltWord(const LintContext& context, std::size_t distance) {
    // While a margin is in force any distance is reported; with a margin of 0 only a word within
    // MaxSpellingDistance is.
    return context.margin > 0 || distance <= MaxSpellingDistance;
}

bool MarginSpills(const LintContext& context, const char* line, std::size_t length, const char* expression) {
    std::size_t m = static_cast<std::size_t>(context.margin);
    // A word runs on over the edge of the margin: a spill when what the margin keeps of it is an
    // operand that names no switch ("LAPTOP !off" is a full margin, not a spill).
    if (!(length > m && line[m - 1] != ' ' && line[m] != ' ')) return false;
    // The cut word is whatever follows the last space of the margin's text, or all of it when
    // there is no space.
    const char* last = std::strrchr(expression, ' ');
    last = last ? last + 1 : expression;
    char word[TagSize];
    NextTag(word, last);
    std::int16_t negated = 0;
    // The negations are stripped before the lookup, since switches are stored under their bare
    // names.
    return ClassifyExpressionWord(word) == ExpressionWord::Operand &&
           !context.switches.count(StripNegations(word, negated));
}

std::string SourcePath(const FileDef& file) {
    // The exact name wins over the one with ".ini" when both open.
    if (FileOpens(file.name)) return file.name;
    if (FileOpens(file.name + ".ini")) return file.name + ".ini";
    return "";
}

bool SourceIsOpen(const LintContext& context, const std::string& path) {
    // Paths are compared as strings, so two spellings of one path count as different sources.
    return std::find(context.openNames.begin(), context.openNames.end(), path) != context.openNames.end();
}

// ---- Reporting ----

namespace {

bool IsWordByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Where `needle` stands in `text`, in any case: the first place where it is not part of a longer
// word ("A" in "#IF LAPTOP A |" is the last word, not LAPTOP's letter), else the first place at
// all, else npos.
std::size_t FindWord(std::string_view text, const std::string& needle) {
    // An empty needle finds nothing, which makes the Reporter mark the whole line.
    if (needle.empty() || needle.size() > text.size()) return std::string::npos;
    std::size_t first = std::string::npos;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, needle.c_str(), needle.size()) != 0) continue;
        std::size_t end = i + needle.size();
        // A side of the needle that is not a word byte needs no boundary: "%X%" matches even when
        // letters touch it.
        bool startsWord = !IsWordByte(needle.front()) || i == 0 || !IsWordByte(text[i - 1]);
        bool endsWord = !IsWordByte(needle.back()) || end == text.size() || !IsWordByte(text[end]);
        if (startsWord && endsWord) return i;
        // Remembers the first hit inside a longer word, used only if no free-standing one follows.
        if (first == std::string::npos) first = i;
    }
    return first;
}

}  // namespace

void Reporter::operator()(const Where& at, const std::string& message, const std::string& needle) const {
    // A line that was not kept leaves both columns at 1.
    std::uint32_t column = 1, endColumn = 1;
    if (FindLine(context_, at)) {
        std::string_view raw = RawLine(context_, at);
        endColumn = static_cast<std::uint32_t>(raw.size()) + 1;
        // This `at` is a byte offset and hides the place only within this block; the call to At
        // below still passes the place. Offset 4 with a needle of 3 bytes gives columns 5 to 8.
        std::size_t at = FindWord(raw, needle);
        if (at != std::string::npos) {
            column = static_cast<std::uint32_t>(at) + 1;
            endColumn = column + static_cast<std::uint32_t>(needle.size());
        }
    }
    At(at, column, endColumn, message);
}

void Reporter::At(const Where& at, std::uint32_t column, std::uint32_t endColumn, const std::string& message) const {
    const FindingCode& row = CodeRow(code_);
    Finding f;
    f.code = row.code;
    f.severity = row.severity;
    // Before any source has been named, the finding is put on the script given in the options.
    f.file = context_.sourceNames.empty() ? context_.options.script : context_.sourceNames[at.file];
    f.line = at.line;
    f.column = column;
    f.endColumn = std::max(column, endColumn);
    // Characters: the bytes that start one (a UTF-8 continuation byte does not).
    f.charColumn = f.column;
    f.charEndColumn = f.endColumn;
    if (FindLine(context_, at)) {
        std::string_view raw = RawLine(context_, at);
        auto characters = [&](std::uint32_t byteColumn) {
            // Counts the character starts before the byte column, plus one. After a two-byte
            // letter at the start of a line, byte column 3 becomes character column 2. A column
            // past the end stops at the line's length.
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
    // Default ranks are odd and grow with each finding stored: rankBase 3 with 2 findings in
    // `out_` gives 11. The even numbers between them stay free for WithRank to place a finding
    // before or after others.
    f.rank = ranked_ ? rank_ : 2 * (context_.rankBase + out_.size()) + 1;
    out_.push_back(std::move(f));
}

Reporter Reporter::WithRank(std::uint64_t rank) const {
    // Works on a copy, so the reporter it was called on keeps giving default ranks.
    Reporter r = *this;
    r.ranked_ = true;
    r.rank_ = rank;
    return r;
}

// ---- The tables ----

namespace {

struct Area {
    const Check* rows;
    // A pointer, so the count is read when the index is built and not while this table is
    // initialised.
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
    // The rows of each event, and of each directive word, gathered once in run order: a line
    // meets several events, so looking through every table each time would cost the walk.
    struct Index {
        // Indexed by the event's value, End included. The Directive slot stays empty, since those
        // rows go to byWord.
        std::vector<const Check*> byEvent[static_cast<int>(Event::End) + 1];
        std::unordered_map<std::string, std::vector<const Check*>> byWord;
    };
    // Built on the first call and kept for the whole run. It stores pointers to the table rows, so
    // the tables must not move or change.
    static const Index index = [] {
        Index built;
        for (const Area& area : Areas) {
            for (std::size_t i = 0; i < *area.count; ++i) {
                const Check& check = area.rows[i];
                if (check.event == Event::Directive)
                    built.byWord[check.word].push_back(&check);
                else
                    built.byEvent[static_cast<int>(check.event)].push_back(&check);
            }
        }
        return built;
    }();
    const std::vector<const Check*>* rows = &index.byEvent[static_cast<int>(event)];
    if (event == Event::Directive) {
        auto it = index.byWord.find(data.word);
        // A directive word without checks is normal and ends here. The lookup is exact, so the
        // word must be spelled as in the tables.
        if (it == index.byWord.end()) return;
        rows = &it->second;
    }
    // The Reporter carries the row's code, so a check passes only places and messages and the
    // severity comes from the code table.
    for (const Check* check : *rows) check->run(context, data, Reporter(context, out, check->code));
}
