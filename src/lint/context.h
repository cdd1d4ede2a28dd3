// SPDX-License-Identifier: MIT
// What the checks read: the lines of a script as velk reads them, the definitions and uses of
// switches, configurations, macros and file tags with their places, the #IF blocks and the state
// of the output files, gathered by the walk (lint/walk) as it follows the script model's build. Checks read it and only report; the walk
// alone changes it, so that another source of the same facts can take the walk's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lint/finding.h"
#include "lint/lint.h"

// A place in the reading: a line of a source.
struct Where {
    std::uint32_t file = 0;   // index into the source names
    std::uint32_t line = 0;
    std::uint64_t order = 0;  // of the line in the reading (1 for the first; 0: before any line)
};

// One step of the #IF blocks around a line: which #IF, which arm.
struct LintBlockStep {
    std::uint32_t ifId;
    std::uint8_t arm;
};
using BlockPath = std::vector<LintBlockStep>;

// What a line is once cleaned.
enum class LintLineKind : std::uint8_t { Comment, Directive, Text };

// A line as read: where its raw text lies (without the line end) and what the walk made of it.
struct LineRecord {
    Where at;
    std::uint64_t rawStart = 0;  // in LintContext::rawText
    std::uint32_t rawLength = 0;
    LintLineKind kind = LintLineKind::Comment;
    std::int16_t margin = 0;  // the margin in force for it
};

struct OpenBlock {
    Where at;
    std::uint32_t ifId;
    std::uint8_t arm;
    std::uint64_t sourceInstance;  // the reading of a source that opened it
};

struct SwitchDef {
    Where at;
    std::string expression;  // upper case; empty for a simple switch
    BlockPath path;
    bool used = false;
    bool closureKnown = false;  // every name it reaches was defined when last looked at
    bool visiting = false;      // on the path of the closure walk (a cycle)
};

struct ConfigDef {
    Where at;
    std::vector<std::string> words;  // the settings, upper case, '!' kept
    BlockPath path;
};

struct MacroDef {
    Where at;
    std::string text;
    bool used = false;
};

struct FileDef {
    std::string tag;
    std::int16_t type;
    std::string name;  // with the path prefix
    Where at;
    BlockPath path;
    bool used = false;
    bool existenceChecked = false;
    bool opened = false;        // a #SEND opened it
    bool closed = false;
    bool hasLastLine = false;
    Where lastLine;             // of the last text line sent to it
    bool lastLineOpen = false;  // that line ends in a single '_'
};

// A name that was missing where it was needed; whether it is defined later is known at the end.
enum class Need { Expression, Selection, Expansion, File };
struct Pending {
    Need need;
    std::string name;
    Where at;
    std::string context;   // who needed it, for the message
    bool reportIfNever;    // false where an end check reports a name that is never defined
    std::int16_t fileType; // Need::File: the kind of file wanted, -1 for any
    const char* verb;      // Need::File: velk's word for the action ("send", "close"...)
    const char* velk;      // Need::File: the message velk stops with
};

// A %NAME% of a line before expansion: the name and its columns.
struct NameUse {
    std::string name;
    std::uint32_t column;     // of the opening '%'
    std::uint32_t endColumn;  // just after the closing '%'
};

// Where the last text line went.
enum class RouteKind : std::uint8_t { Unrouted, NoFile, Closed, Open };

struct LintContext {
    const LintOptions& options;
    explicit LintContext(const LintOptions& o) : options(o) {}

    std::vector<std::string> sourceNames;  // by file index
    std::unordered_map<std::string, std::uint32_t> sourceIndex;
    std::vector<std::uint64_t> openInstances;  // one per open source, innermost last
    std::vector<std::string> openNames;
    std::uint64_t instanceCount = 0;
    // The lines a finding may point to after the walk has passed them (directives, lines with a
    // use that came too early, the first line that went nowhere, an open last line), and the
    // current one; in reading order.
    std::vector<LineRecord> lines;
    std::string rawText;  // their raw texts, one after the other
    bool keepLine = false;  // keep the current line's record when the next is read
    Where here;
    bool longPieceStarts = false;  // this line is the first piece of a line read in pieces
    std::vector<NameUse> names;    // %NAME%s of this line before expansion: of a command all, of a
                                   // text line that goes to an open file the built-in ones

    std::int16_t margin = 8;
    std::int16_t tabWidth = 8;
    std::int16_t passEmpty = 0;

    std::vector<OpenBlock> blocks;
    std::uint32_t ifCount = 0;

    std::unordered_map<std::string, SwitchDef> switches;
    std::vector<std::string> switchOrder;
    std::unordered_map<std::string, ConfigDef> configs;
    std::vector<std::string> configOrder;
    std::unordered_map<std::string, MacroDef> macros;
    std::vector<std::string> macroOrder;
    std::vector<FileDef> files;
    std::unordered_map<std::string, std::size_t> fileIndex;

    bool selectionDone = false;
    Where selectionAt;
    bool alwaysMissingAtSelection = false;
    bool defaultMissingAtSelection = false;

    bool anySend = false;
    std::vector<std::size_t> sendSet;
    bool routeReportedSinceSend = false;  // a text line went nowhere since the last #SEND
    RouteKind route = RouteKind::Unrouted;
    bool routeFirstSinceSend = false;     // this text line is the first to go nowhere since #SEND
    Where firstUnrouted;
    std::size_t unroutedCount = 0;

    std::vector<Pending> pending;  // in the order met; after the walk, each at most once

    // Ranks of findings (Finding::rank): those reported now come after `rankBase` others.
    std::uint64_t rankBase = 0;
    std::uint64_t walkFindings = 0;     // reported by the walk, known at the end
    std::uint64_t firstUnroutedRank = 0;  // the place of the first text line that went nowhere
};

// The record of the line at a place, or nullptr when it was not kept.
const LineRecord* FindLine(const LintContext& context, const Where& at);

// The raw text of the line at a place (empty for a line not kept).
std::string_view RawLine(const LintContext& context, const Where& at);

// "name(line)" of a place.
std::string Place(const LintContext& context, const Where& at);

// The path of #IF arms around the current line.
BlockPath CurrentPath(const LintContext& context);

// Whether two definitions lie in different arms of one #IF (both cannot happen in one run).
bool Exclusive(const BlockPath& a, const BlockPath& b);

// "output", "data", "source" or "declared".
const char* FileKindName(std::int16_t type);

// The text upper-cased (a to z only).
std::string Upper(const char* text);

// The words of a text as NextTag takes them (upper case, cut to a tag's length).
std::vector<std::string> WordsOf(const char* text);

// Whether a file of that name opens for reading.
bool FileOpens(const std::string& name);

// velk's message: the template with `arg` in place of its "%s", without a final line end.
std::string VelkSays(const char* messageTemplate, const char* arg = nullptr);
inline std::string VelkSays(const char* messageTemplate, const std::string& arg) {
    return VelkSays(messageTemplate, arg.c_str());
}

// The first `words` words of a velk message, where a finding quotes only how it starts.
std::string VelkOpening(const char* messageTemplate, int words);

// The files a pattern of a file directive matches: of `type` (-1 any), in declaration order or
// the reverse.
std::vector<std::size_t> MatchFiles(const LintContext& context, const char* pattern, std::int16_t type,
                                    bool backwards);

// A first word that starts with '#' and is a misspelt special word: answers the word (empty for
// none), the nearest special word and its distance.
std::string MisspeltSpecialWord(const char* line, const char*& nearest, std::size_t& distance);

// Whether a text line whose first word is misspelt is reported so (VL201), which also keeps its
// margin from being read as an expression.
bool ReportsMisspeltWord(const LintContext& context, std::size_t distance);

// Whether a text line's margin cuts a word that runs on past it, leaving an operand that names
// no switch (VL304); `expression` is the margin's text.
bool MarginSpills(const LintContext& context, const char* line, std::size_t length, const char* expression);

// The path a source file is read from (its name, else with ".ini"), or empty when neither opens.
std::string SourcePath(const FileDef& file);

// Whether a source of this path is being read.
bool SourceIsOpen(const LintContext& context, const std::string& path);

// A special word with more letters than this after its '#' is no typo of one.
constexpr std::size_t MaxSpellingDistance = 2;

// velk's bound on sources open at once (script/source_stack).
constexpr int MaxOpenSources = 999;
