// SPDX-License-Identifier: MIT
// The walk: velk's reader and cleaning steps line by line, a model of the tables that both arms
// of every #IF add to, and the checks on each line and at the end.
#include "lint/checker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/globals.h"
#include "files/file_table.h"
#include "lint/spelling.h"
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

// A special word with more letters than this after its '#' is no typo of one.
constexpr std::size_t MaxSpellingDistance = 2;

struct Where {
    std::uint32_t file = 0;   // index into the source names
    std::uint32_t line = 0;
    // Counts on through all sources, starting at 1, so findings from an included source sort where
    // it was read. Order 0 belongs to no line and sorts before them all.
    std::uint64_t order = 0;  // of the line in the reading
};

// One step of the #IF blocks around a line: which #IF, which arm.
struct BlockStep {
    // Each #IF met gets a new number, so two blocks with the same expression are still told apart.
    std::uint32_t ifId;
    // 0 up to the #ELSE and 1 after it; a further #ELSE turns it back to 0.
    std::uint8_t arm;
};
using BlockPath = std::vector<BlockStep>;

struct OpenBlock {
    Where at;
    std::uint32_t ifId;
    std::uint8_t arm;
    // Compared instead of the source's name, because the same source can be included twice and
    // each reading counts as its own.
    std::uint64_t sourceInstance;  // the reading of a source that opened it
};

struct SwitchDef {
    Where at;
    std::string expression;  // upper case; empty for a simple switch
    // The blocks around the first definition. A second definition in the opposite arm is accepted
    // but not stored, so the path stays that of the first.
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
    // The place of the first #DEFINE; a later #DEFINE or #REDEF replaces the text and leaves this
    // alone.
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
    // Set at the first #READ that reaches the file, so a missing data file is reported once
    // however often it is read.
    bool existenceChecked = false;
    // The modelled state, since no output is written: #CLOSE and #DELETE set it, #SEND clears it.
    bool closed = false;
    bool hasLastLine = false;
    Where lastLine;         // of the last text line sent to it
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
};

const char* FileKindName(std::int16_t type) {
    switch (type) {
        case OutputFile: return "output";
        case DataFile: return "data";
        case SourceFile: return "source";
        default: return "declared";
    }
}

// Changes the letters a to z alone, whatever the locale; other bytes pass through.
std::string Upper(const char* text) {
    std::string s = text;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The words of a text as NextTag takes them (upper case, cut to a tag's length).
std::vector<std::string> WordsOf(const char* text) {
    std::vector<std::string> words;
    char word[TagSize];
    const char* rest = text;
    while (rest && *rest) {
        rest = NextTag(word, rest);
        // Blanks at the end of the text can yield an empty last word, which is dropped.
        if (word[0]) words.push_back(word);
    }
    return words;
}

// Tells whether two places can never both be reached in one run, by following the paths down to
// the first difference. {1/0, 2/0} against {1/1} differ in the arm of the same #IF: exclusive.
// {1/0} against {2/0} are separate #IFs that may both hold, and {1/0} against {1/0, 2/1} is a
// place and one nested in it: neither pair is exclusive.
bool Exclusive(const BlockPath& a, const BlockPath& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i].ifId != b[i].ifId) return false;
        if (a[i].arm != b[i].arm) return true;
    }
    return false;
}

// A text ends its output line open when it ends in exactly one '_' (a lone "_" is an empty line).
bool EndsOpen(const char* text, std::size_t length) {
    return length >= 2 && text[length - 1] == '_' && text[length - 2] != '_';
}

// Tests by opening for reading and closing at once. The "rb" mode passes the policy that Run sets.
bool FileOpens(const std::string& name) {
    std::FILE* f = PlatformOpenFile(name.c_str(), "rb");
    if (!f) return false;
    PlatformCloseFile(f);
    return true;
}

class Linter;
Linter* Active = nullptr;  // the linter whose tables the expansion hooks answer from

// Run hands each cleaned line either to the Rule of its directive or to TextLine. No expression is
// evaluated, so the lines of both arms are walked and their definitions land in the same tables.
// What cannot be judged yet, such as a name that may still be defined, goes to `pending_` and is
// settled by EndChecks, which also reports what was never used. Findings are collected in any
// order and sorted by reading order at the very end.
class Linter {
public:
    // Keeps references to both arguments, so they must outlive the linter.
    Linter(const LintOptions& options, LintResult& result) : options_(options), result_(result) {}

    void Run();

    // The expansion hooks.
    const char* EnvironmentValue(const char* name);
    const char* MacroValue(const char* name);
    const char* FileTagValue(const char* name);
    const char* SwitchValue(const char* name);
    void LimitReached(const char* messageTemplate, const char* name);

    using DirectiveCheck = void (Linter::*)(const char* argument);
    // One row ties a special word to the method that checks its argument. It is public because
    // LintChecksSpecialWord reads the table from outside the class.
    struct Rule {
        const char* word;
        DirectiveCheck check;
    };
    static const Rule Rules[];
    static const std::size_t RuleCount;

private:
    void Report(const char* code, const Where& at, std::string message);
    std::uint32_t FileIndex(const char* name);
    void SyncSources();
    BlockPath CurrentPath() const;
    std::string Place(const Where& at) const;

    void RawLineChecks(const char* raw, std::size_t rawLength);
    void CheckLonePercent(const char* line, std::size_t length);
    void CheckRunSemicolon(const char* raw);
    void TextLine(char* line, std::size_t length);
    void Route(const char* text, std::size_t length);

    void NeedSwitchValue();
    void CheckExpression(const char* expression, const char* what, bool checkNames);
    void CheckSwitchName(const std::string& name, const std::string& context);
    bool CheckClosure(SwitchDef& derived, const std::string& name);
    void ApplyCheck(const std::string& word, bool allowConfig, const std::string& context, bool reportIfNever,
                    std::set<std::string>& visited);
    void AddPending(Need need, const std::string& name, const std::string& context, bool reportIfNever,
                    std::int16_t fileType = -1, const char* verb = "");
    void ScanPatterns(const char* argument, const char* word, std::int16_t type, bool backwards, const char* verb,
                      void (Linter::*action)(FileDef& file));
    void Include(FileDef& file);
    void Declare(const char* word, std::int16_t type, const char* argument);

    void DirIf(const char* argument);
    void DirElse(const char* argument);
    void DirEndif(const char* argument);
    void DirFile(const char* argument) { Declare("#FILE", OutputFile, argument); }
    void DirData(const char* argument) { Declare("#DATA", DataFile, argument); }
    void DirSource(const char* argument) { Declare("#SOURCE", SourceFile, argument); }
    void DirRead(const char* argument);
    void DirInclud(const char* argument);
    void DirClose(const char* argument);
    void DirDelete(const char* argument);
    void DirRun(const char* argument);
    void DirRdrun(const char* argument);
    void DirSwitch(const char* argument);
    void DirConfig(const char* argument);
    void DirDefine(const char* argument);
    void DirRedef(const char* argument);
    void DirSet(const char* argument);
    void DirShow(const char* argument);
    void DirDump(const char* argument);
    void DirNothing(const char*) {}
    void DirSend(const char* argument);
    void DirMargin(const char* argument);
    void DirTab(const char* argument);
    void DirEmpty(const char* argument);

    void SendAction(FileDef& file);
    void CloseAction(FileDef& file);
    void DeleteAction(FileDef& file);
    void ReadAction(FileDef& file);
    void IncludeAction(FileDef& file) { Include(file); }

    void EndChecks();
    void ResolvePending();
    void FindCycles();

    const LintOptions& options_;
    LintResult& result_;

    std::vector<std::string> sourceNames_;  // by file index
    std::unordered_map<std::string, std::uint32_t> sourceIndex_;
    // Runs in step with `openNames_`: Run and Include push to both, SyncSources cuts both. The
    // numbers come from `instanceCount_`, which only grows, so none is used twice.
    std::vector<std::uint64_t> openInstances_;  // one per open source, innermost last
    std::vector<std::string> openNames_;
    std::uint64_t instanceCount_ = 0;
    Where here_;
    std::uint64_t order_ = 0;
    // Whether the piece before this one filled the buffer without a line end; it keeps the later
    // pieces of one long line from being reported again.
    bool lastPieceLong_ = false;

    // This and the next two follow #MARGIN, #TAB and #EMPTY in reading order, whichever arm of an
    // #IF they stand in.
    std::int16_t margin_ = 8;
    std::int16_t tabWidth_ = 8;
    std::int16_t passEmpty_ = 0;

    std::vector<OpenBlock> blocks_;
    std::uint32_t ifCount_ = 0;

    std::unordered_map<std::string, SwitchDef> switches_;
    // The map has no dependable order, so the walks over the switches go through this list and
    // report in order of definition. `configOrder_` and `macroOrder_` serve the same end.
    std::vector<std::string> switchOrder_;
    std::unordered_map<std::string, ConfigDef> configs_;
    std::vector<std::string> configOrder_;
    std::unordered_map<std::string, MacroDef> macros_;
    std::vector<std::string> macroOrder_;
    std::vector<FileDef> files_;
    // Holds positions in `files_` instead of pointers, because the vector may move its elements
    // when a file is added.
    std::unordered_map<std::string, std::size_t> fileIndex_;

    bool selectionDone_ = false;
    Where selectionAt_;
    bool alwaysMissingAtSelection_ = false;
    bool defaultMissingAtSelection_ = false;

    bool anySend_ = false;
    // Positions in `files_` named by the latest #SEND. A file that two of its patterns match
    // stands here twice, and Route then just sets the same marks again.
    std::vector<std::size_t> sendSet_;
    bool unroutedReported_ = false;
    // Position of the finding whose message EndChecks fills in. It holds because findings are only
    // appended until Run sorts them, after EndChecks.
    std::size_t unroutedFinding_ = 0;
    std::size_t unroutedCount_ = 0;
    bool closedRouteReported_ = false;

    std::vector<Pending> pending_;
};

const Linter::Rule Linter::Rules[] = {
    {"#IF", &Linter::DirIf},         {"#ELSE", &Linter::DirElse},     {"#ENDIF", &Linter::DirEndif},
    {"#FILE", &Linter::DirFile},     {"#DATA", &Linter::DirData},     {"#READ", &Linter::DirRead},
    {"#SOURCE", &Linter::DirSource}, {"#INCLUD", &Linter::DirInclud}, {"#CLOSE", &Linter::DirClose},
    {"#DELETE", &Linter::DirDelete}, {"#RUN", &Linter::DirRun},       {"#RDRUN", &Linter::DirRdrun},
    {"#SWITCH", &Linter::DirSwitch}, {"#CONFIG", &Linter::DirConfig}, {"#DEFINE", &Linter::DirDefine},
    {"#REDEF", &Linter::DirRedef},   {"#SET", &Linter::DirSet},       {"#SHOW", &Linter::DirShow},
    {"#DUMP", &Linter::DirDump},     {"#ERROR", &Linter::DirNothing}, {"#SAY", &Linter::DirNothing},
    {"#SEND", &Linter::DirSend},     {"#MARGIN", &Linter::DirMargin}, {"#TAB", &Linter::DirTab},
    {"#EMPTY", &Linter::DirEmpty},
};
const std::size_t Linter::RuleCount = std::size(Linter::Rules);
// Compares the counts alone; LintChecksSpecialWord answers whether a given word has a row.
static_assert(std::size(Linter::Rules) == SpecialWordCount, "a check for every special word");

// The hooks are plain functions without an object argument, so these five forward to Active. They
// may be called only while Run has it set.
const char* HookEnvironment(const char* name) { return Active->EnvironmentValue(name); }
const char* HookMacro(const char* name) { return Active->MacroValue(name); }
const char* HookFileTag(const char* name) { return Active->FileTagValue(name); }
const char* HookSwitch(const char* name) { return Active->SwitchValue(name); }
void HookLimit(const char* messageTemplate, const char* name) { Active->LimitReached(messageTemplate, name); }

const ExpansionHooks LintHooks = {HookEnvironment, HookMacro, HookFileTag, HookSwitch, HookLimit};

// Replaces the first "%s" by hand; a template without one comes back unchanged.
std::string FillTemplate(const char* messageTemplate, const char* name) {
    std::string s = messageTemplate;
    std::size_t hole = s.find("%s");
    if (hole != std::string::npos) s.replace(hole, 2, name);
    return s;
}

// ---- Bookkeeping ----

void Linter::Report(const char* code, const Where& at, std::string message) {
    // The answer is used without a test, so each code passed in needs a row in the table of
    // finding codes.
    const FindingCode* row = FindFindingCode(code);
    Finding f;
    f.code = row->code;
    f.severity = row->severity;
    // With no source indexed yet, the finding goes under the script's name as it was given.
    f.file = sourceNames_.empty() ? options_.script : sourceNames_[at.file];
    f.line = at.line;
    f.message = std::move(message);
    f.order = at.order;
    result_.findings.push_back(std::move(f));
}

// Gives a new name the next number and a known one its old number. A source included twice thus
// shares one index, although each reading has its own instance number.
std::uint32_t Linter::FileIndex(const char* name) {
    auto it = sourceIndex_.find(name);
    if (it != sourceIndex_.end()) return it->second;
    std::uint32_t index = static_cast<std::uint32_t>(sourceNames_.size());
    sourceNames_.push_back(name);
    sourceIndex_.emplace(name, index);
    return index;
}

std::string Linter::Place(const Where& at) const {
    return sourceNames_[at.file] + "(" + std::to_string(at.line) + ")";
}

// The reader closes exhausted sources on its own; the stacks here follow it.
void Linter::SyncSources() {
    // Only ever shortens the stacks. If three sources were open and the reader has finished the
    // innermost, OpenSourceCount is 2 and the third entry of both lists goes.
    std::size_t open = static_cast<std::size_t>(OpenSourceCount());
    if (openInstances_.size() > open) {
        openInstances_.resize(open);
        openNames_.resize(open);
    }
}

BlockPath Linter::CurrentPath() const {
    BlockPath path;
    // The path is a copy of the blocks as they stand, so an #ELSE met later does not change the
    // paths kept in definitions.
    path.reserve(blocks_.size());
    for (const OpenBlock& b : blocks_) path.push_back({b.ifId, b.arm});
    return path;
}

void Linter::AddPending(Need need, const std::string& name, const std::string& context, bool reportIfNever,
                        std::int16_t fileType, const char* verb) {
    pending_.push_back({need, name, here_, context, reportIfNever, fileType, verb});
}

// ---- The walk ----

void Linter::Run() {
    // The first and last actions are replaced by ones that do nothing, and files open for reading
    // only: "rb" passes, while "w", "a" and "r+" get a null stream.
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
    // Set before anything is opened, so the tests for the script just below go through the policy
    // as well.
    PlatformSetPolicy(policy);
    // Declare puts this global before each file name and measures its length, so it must be filled
    // before the first declaration is read.
    std::snprintf(PathPrefix, sizeof PathPrefix, "%s", options_.pathPrefix.c_str());
    // The script may be named with or without its ".ini". If neither form opens, Run returns
    // without setting `scriptRead`.
    if (!FileOpens(options_.script) && !FileOpens(options_.script + ".ini")) return;
    if (!ListCreate(SourceList)) return;
    if (!OpenSource(options_.script.c_str())) return;
    result_.scriptRead = true;
    openInstances_.push_back(++instanceCount_);
    openNames_.push_back(CurrentSourceName());
    FileIndex(CurrentSourceName());  // index 0: end findings without a line of their own go here
    // Set before the hooks are installed, because each of them uses it without a test.
    Active = this;
    SetExpansionHooks(&LintHooks);

    char line[LineSize];
    std::vector<std::string> codes;
    while (ReadSourceLine(line, MaxLineLength)) {
        // Must come first: reading this line may have closed sources that ended, and both the
        // position below and the directive checks rely on the current stack.
        SyncSources();
        here_.file = FileIndex(CurrentSourceName());
        here_.line = CurrentSourceLine();
        here_.order = ++order_;
        std::size_t rawLength = std::strlen(line);
        RawLineChecks(line, rawLength);
        std::size_t length = 0;
        bool commentOrFormFeed = false;
        // Looks at the line before the cleaning steps, which work in the same buffer and may
        // change it.
        if (std::memchr(line, ';', rawLength)) CheckRunSemicolon(line);
        if (!CleanLineStart(line, length, commentOrFormFeed)) continue;
        // Runs between the two cleaning steps, so the column it reports counts in the line as
        // CleanLineStart left it.
        if (std::memchr(line, '%', length)) CheckLonePercent(line, length);
        bool tabsTooLong = false;
        length = CleanLineFinish(line, length, commentOrFormFeed, tabWidth_, &tabsTooLong);
        if (tabsTooLong)
            Report("VL702", here_, "the line passes 512 characters when its tabs are expanded; velk stops with "
                                   "\"Line too long after tab expansion\"");
        if (IsSpecialWord(line)) {
            char word[TagSize];
            NextTag(word, line);
            const char* argument = DirectiveArgument(line);
            for (const Rule& rule : Rules)
                if (StrEqual(rule.word, word)) (this->*rule.check)(argument);
            // A line that begins with a special word never counts as text, whatever its check
            // reported.
            continue;
        }
        TextLine(line, length);
    }
    // The hooks go before Active is cleared, and both before the linter itself ends in LintScript.
    SetExpansionHooks(nullptr);
    Active = nullptr;
    EndChecks();
    // Brings the findings made by EndChecks back to the lines they belong to. The sort is stable,
    // so findings on one line keep the order they were made in.
    std::stable_sort(result_.findings.begin(), result_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.order < b.order; });
}

void Linter::RawLineChecks(const char* raw, std::size_t rawLength) {
    bool ended = rawLength > 0 && raw[rawLength - 1] == '\n';
    // A full piece without a line end means that the line may go on. A line of 1200 characters
    // arrives as 511, 511 and the remaining 178; the first piece is reported, the second is
    // silenced by `lastPieceLong_`, and the third is not full.
    bool longPiece = !ended && rawLength == PieceLength;
    if (longPiece && !lastPieceLong_)
        Report("VL701", here_, "the line is longer than 511 characters: velk reads it in pieces of 511, and the "
                               "rest is read as line " + std::to_string(here_.line + 1) + " of its own");
    lastPieceLong_ = longPiece;
    if (!std::memchr(raw, ';', rawLength)) return;
    std::vector<std::string> codes;
    bool wholeLine = false;
    if (!ParseDisableComment(raw, codes, wholeLine)) return;
    result_.suppressions.push_back({sourceNames_[here_.file], here_.line + (wholeLine ? 1u : 0u), codes});
}

// A '%' pairs with the next one, "%%" is one '%'; one left without a partner is kept as it is.
void Linter::CheckLonePercent(const char* line, std::size_t length) {
    // In "a%%b%C" the pair at columns 2 and 3 is stepped over, and the '%' in column 5 finds no
    // partner and is reported. In "%A% x" the index jumps from the opening '%' to the closing one,
    // so the closing one does not open a new name.
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] != '%') continue;
        if (i + 1 < length && line[i + 1] == '%') {
            ++i;
            continue;
        }
        const void* close = std::memchr(line + i + 1, '%', length - i - 1);
        if (!close) {
            Report("VL103", here_, "the '%' in column " + std::to_string(i + 1) +
                                       " starts no name and is written as it is; write '%%' for a literal '%'");
            // One report is enough: the search found no further '%' on the line.
            return;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(close) - line);
    }
}

void Linter::CheckRunSemicolon(const char* raw) {
    char word[TagSize];
    NextTag(word, raw);
    if (!StrEqual(word, "#RUN") && !StrEqual(word, "#RDRUN")) return;
    // Looks for the first run of an odd number of semicolons. "#RUN a;; b" passes, "#RUN a ; note"
    // has a blank before the ';' and is taken for a comment, and "#RUN a; b" is reported.
    for (const char* p = raw; *p; ++p) {
        if (*p != ';') continue;
        const char* run = p;
        while (*p == ';') ++p;
        std::size_t count = static_cast<std::size_t>(p - run);
        // An even run is literal semicolons; an odd one ends in a comment.
        if (count % 2 == 0) {
            // The inner loop has already passed the run; stepping back makes up for the `++p` of
            // the outer loop, which would skip a character or run past the end of the string.
            --p;
            continue;
        }
        // A comment that carries instructions for the linter is meant as a comment, even right
        // behind a word.
        if (std::strstr(p, "velk-lint:")) return;
        // A comment after blanks is meant as one; a ';' right after a word is meant for the shell.
        if (run > raw && run[-1] != ' ' && run[-1] != '\t') {
            std::string kept(raw, static_cast<std::size_t>(run - raw));
            Report("VL601", here_, "the ';' after '" + std::string(raw, std::min<std::size_t>(kept.size(), 40)) +
                                       "' starts a comment and cuts the command there; write ';;' for a ';' the "
                                       "shell should see");
        }
        return;
    }
}

void Linter::TextLine(char* line, std::size_t length) {
    bool misspelled = false;
    if (line[0] == '#') {
        char word[TagSize];
        NextTag(word, line);
        // NextTag has put the word in upper case, so counting A to Z covers its letters. The word
        // must consist of '#' and at least two letters; "#1" or "#A-B" is left alone as ordinary
        // text.
        std::size_t letters = 0;
        while (word[1 + letters] >= 'A' && word[1 + letters] <= 'Z') ++letters;
        if (letters >= 2 && word[1 + letters] == 0) {
            std::size_t distance = 0;
            const char* nearest = NearestSpecialWord(word, distance);
            // Without a margin such a line is harmless text, so it is reported only when it comes
            // close to a special word. With a margin its first columns would be read as an
            // expression, so it is reported at any distance.
            if (margin_ > 0 || distance <= MaxSpellingDistance) {
                std::string message = std::string(word) + " is no special word, so the line is a text line";
                if (margin_ > 0) message += " (its margin is read as an expression)";
                if (distance <= MaxSpellingDistance) message += "; did you mean " + std::string(nearest) + "?";
                Report("VL201", here_, message);
                // Silences the expression checks below, which would report the same mistake a
                // second time.
                misspelled = margin_ > 0;
            }
        }
    }
    char expression[LineSize];
    const char* text = SplitTextLine(line, length, margin_, expression);
    bool blank = !StrHasText(expression);
    // A margin holding just "=", like a blank one, names no switch. Such a line does not call
    // NeedSwitchValue, so it does not fix the moment of the selection.
    bool same = expression[0] == '=' && expression[1] == 0;
    if (!misspelled && !blank && !same) {
        NeedSwitchValue();
        std::size_t m = static_cast<std::size_t>(margin_);
        // A word runs on over the edge of the margin: a spill when what the margin keeps of it is
        // an operand that names no switch ("LAPTOP !off" is a full margin, not a spill).
        bool spill = false;
        // With a margin of 8, "Hello, world" has 'w' in column 8 and 'o' in column 9. The margin
        // keeps "Hello, w", whose last word W is no switch, so the line is reported as a spill and
        // the expression itself is not checked.
        if (length > m && line[m - 1] != ' ' && line[m] != ' ') {
            const char* last = std::strrchr(expression, ' ');
            last = last ? last + 1 : expression;
            char word[TagSize];
            NextTag(word, last);
            std::int16_t negated = 0;
            spill = ClassifyExpressionWord(word) == ExpressionWord::Operand &&
                    !switches_.count(StripNegations(word, negated));
        }
        if (spill) {
            Report("VL304", here_, "text spills into the margin: the expression is '" + std::string(expression) +
                                       "' (columns 1 to " + std::to_string(m) + ") and the text starts with '" +
                                       std::string(text, std::min<std::size_t>(std::strlen(text), 20)) +
                                       "'; indent the text past column " + std::to_string(m) +
                                       ", or widen the margin with #MARGIN");
        } else {
            CheckExpression(expression, "the margin", true);
        }
    }
    // `text` points into `line`, so the difference is what SplitTextLine took off the front.
    std::size_t textLength = length - static_cast<std::size_t>(text - line);
    // An empty text reaches the files only after #EMPTY has been given a number other than 0.
    if (textLength > 0 || passEmpty_) Route(text, textLength);
}

void Linter::Route(const char* text, std::size_t length) {
    if (!anySend_) {
        // All text lines before the first #SEND share one finding. It is made at the first of them
        // with an empty message, and EndChecks writes the message once the count is complete.
        ++unroutedCount_;
        if (!unroutedReported_) {
            unroutedReported_ = true;
            // Taken before Report appends, so it is the position the new finding gets.
            unroutedFinding_ = result_.findings.size();
            Report("VL503", here_, "");
        }
        return;
    }
    bool open = false;
    for (std::size_t index : sendSet_) {
        FileDef& f = files_[index];
        if (!f.closed) open = true;
        f.hasLastLine = true;
        f.lastLine = here_;
        f.lastLineOpen = EndsOpen(text, length);
    }
    // One closed file among several in use is not reported, since the line still reaches the
    // others. Once reported, the matter rests until DirSend clears the mark.
    if (open || closedRouteReported_) return;
    closedRouteReported_ = true;
    if (sendSet_.empty())
        Report("VL503", here_, "the last #SEND nominated no file, so this text line goes nowhere");
    else
        Report("VL503", here_, "every file in use is closed, so this text line is not written (velk warns \"Line "
                               "not written to closed file " + files_[sendSet_[0]].tag + "\"); #SEND first");
}

// ---- Switch values, expressions and selections ----

// The first line that needs a switch value applies ALWAYS, the command line or DEFAULT, and
// evaluates every derived switch defined so far.
void Linter::NeedSwitchValue() {
    if (selectionDone_) return;
    selectionDone_ = true;
    selectionAt_ = here_;
    // Shared by ALWAYS and DEFAULT, so a configuration that both lead to is followed once. Each
    // name from the command line gets a set of its own below.
    std::set<std::string> visited;
    if (configs_.count("ALWAYS"))
        ApplyCheck("ALWAYS", true, "ALWAYS", false, visited);
    else
        alwaysMissingAtSelection_ = true;
    for (const std::string& name : options_.names) {
        std::set<std::string> seen;
        ApplyCheck(name, true, "the command line", true, seen);
    }
    // Names on the command line take the place of DEFAULT; ALWAYS is applied in either case.
    if (options_.names.empty()) {
        if (configs_.count("DEFAULT"))
            ApplyCheck("DEFAULT", true, "DEFAULT", false, visited);
    }
    if (!configs_.count("DEFAULT")) defaultMissingAtSelection_ = true;
    for (const std::string& name : switchOrder_) {
        SwitchDef& s = switches_[name];
        // These switches are evaluated now, so operands still missing are noted against this line
        // even if the line does not name the switch.
        if (!s.expression.empty() && !s.closureKnown) CheckClosure(s, name);
    }
}

void Linter::ApplyCheck(const std::string& word, bool allowConfig, const std::string& context, bool reportIfNever,
                        std::set<std::string>& visited) {
    std::int16_t negated = 0;
    const char* bare = StripNegations(word.c_str(), negated);
    std::string name = Upper(bare);
    // A word made up of negation signs alone leaves no name and is passed over.
    if (name.empty()) return;
    // WordsOf cuts its words to a tag's length, so it is the names from the command line that can
    // be longer than this.
    if (name.size() > static_cast<std::size_t>(MaxTagLength)) {
        Report("VL401", here_, "'" + name + "' (from " + context + ") is longer than " + std::to_string(MaxTagLength) +
                                   " characters and names no switch or configuration");
        return;
    }
    // A configuration is looked up before a switch, so a name that is both means the configuration
    // unless `allowConfig` is off.
    auto config = configs_.find(name);
    if (allowConfig && config != configs_.end()) {
        // Ends the recursion when configurations name each other; FindCycles reports the cycle
        // itself.
        if (!visited.insert(name).second) return;
        for (const std::string& w : config->second.words) {
            std::int16_t n = 0;
            // Inside its own list a configuration's name means the switch of that name. For DEBUG
            // with the words "DEBUG TRACE", DEBUG goes on as a switch only, while TRACE may be
            // another configuration.
            bool self = Upper(StripNegations(w.c_str(), n)) == name;
            ApplyCheck(w, !self, "configuration " + name, false, visited);
        }
        return;
    }
    auto sw = switches_.find(name);
    if (sw != switches_.end()) {
        sw->second.used = true;
        if (!sw->second.expression.empty())
            Report("VL403", here_, name + " (from " + context + ") is a derived switch and cannot be set; velk stops "
                                   "with \"" + name + " is a derived switch\"");
        return;
    }
    // `reportIfNever` is off for words from a configuration, because EndChecks goes through the
    // words of each configuration itself and would report them twice.
    AddPending(Need::Selection, name, context, reportIfNever);
}

void Linter::CheckSwitchName(const std::string& name, const std::string& context) {
    auto it = switches_.find(name);
    if (it == switches_.end()) {
        // Not reported at once: whether the switch is defined later or not at all makes a
        // different finding, and that is known at the end.
        AddPending(Need::Expression, name, context, true);
        return;
    }
    it->second.used = true;
    if (!it->second.expression.empty() && !it->second.closureKnown) CheckClosure(it->second, name);
}

// A derived switch is evaluated afresh each time: every name it reaches must be defined now.
// Once all are, they stay so, and the answer is kept.
bool Linter::CheckClosure(SwitchDef& derived, const std::string& name) {
    if (derived.closureKnown) return true;
    // The switch under way counts as not known, so no switch that depends on it in the cycle is
    // marked as settled, and the recursion ends.
    if (derived.visiting) return false;  // a cycle: reported at the end
    derived.visiting = true;
    // For a switch A with "B C AND", where B is simple and C is missing, C becomes pending and the
    // result is false. The next use of A looks again, and once C is defined the result is true and
    // is kept in `closureKnown`.
    bool known = true;
    for (const std::string& word : WordsOf(derived.expression.c_str())) {
        if (ClassifyExpressionWord(word.c_str()) != ExpressionWord::Operand) continue;
        std::int16_t negated = 0;
        std::string operand = StripNegations(word.c_str(), negated);
        auto it = switches_.find(operand);
        if (it == switches_.end()) {
            // Not to be reported if C-like operands are never defined, as EndChecks reports those
            // at the #SWITCH line. What counts here is a definition that comes too late for this
            // use.
            AddPending(Need::Expression, operand, "derived switch " + name + " (" + Place(derived.at) + ")", false);
            known = false;
            continue;
        }
        it->second.used = true;
        if (!it->second.expression.empty() && !CheckClosure(it->second, operand)) known = false;
    }
    // Cleared on the way out, so that a later use can walk through this switch again.
    derived.visiting = false;
    derived.closureKnown = known;
    return known;
}

// Follows the value stack as EvaluateExpression does, word by word.
void Linter::CheckExpression(const char* expression, const char* what, bool checkNames) {
    // The number of values on the stack. "A B AND C" gives 1, 2, 1, 2 and ends with one value too
    // many; "A AND" has a single value when the operator wants two.
    int depth = 0;
    bool broken = false;
    auto fail = [&](const std::string& message) {
        // Only the first fault of an expression is reported: velk stops there, and the depth after
        // it is an assumption.
        if (broken) return;
        broken = true;
        Report("VL303", here_, std::string(what) + " '" + expression + "': " + message);
    };
    char word[TagSize];
    const char* rest = expression;
    do {
        rest = NextTag(word, rest);
        switch (ClassifyExpressionWord(word)) {
            case ExpressionWord::And:
            case ExpressionWord::Or:
            case ExpressionWord::Xor:
                if (depth < 2) fail("'" + std::string(word) + "' finds fewer than two values (velk stops with \"Eval "
                                    "stack underflow\"); operands come first, the operator after them");
                // Two values become one. After an underflow the depth goes on as 1, as if the
                // operator had left a result.
                depth = depth > 1 ? depth - 1 : 1;
                break;
            case ExpressionWord::Not:
                if (depth < 1) fail("'!' finds no value to invert (velk stops with \"Eval stack underflow\"); write "
                                    "'A !' or '!A'");
                depth = depth > 0 ? depth : 1;
                break;
            case ExpressionWord::JustOne:
                if (depth < 1) fail("JUSTONE finds no value (velk stops with \"No operands at 'JUSTONE' operator\")");
                // JUSTONE takes all the values there are and leaves one, so it needs no second
                // operand.
                depth = 1;
                break;
            case ExpressionWord::Operand: {
                std::int16_t negated = 0;
                const char* name = StripNegations(word, negated);
                // An empty name is a name too: "#SWITCH !" defines it.
                if (checkNames) CheckSwitchName(name, what);
                // The test is for equality, so it meets the first operand that does not fit and
                // not each one after it.
                if (++depth == FlagStackDepth + 1)
                    fail("it needs more than " + std::to_string(FlagStackDepth) + " values at once (velk stops with "
                         "\"Expr calc stack overflow\"); put operators between the operands");
                break;
            }
        }
    } while (rest);
    if (depth > 1)
        fail("it leaves " + std::to_string(depth) + " values, one operator or more is missing (velk stops with "
             "\"Operator missing in expression\")");
}

// ---- Expansion hooks ----

const char* Linter::EnvironmentValue(const char* name) {
    // Without the option the environment answers nothing, so the findings do not depend on where
    // the linter runs.
    return options_.inheritEnvironment ? PlatformGetEnv(name) : nullptr;
}

const char* Linter::MacroValue(const char* name) {
    auto it = macros_.find(name);
    if (it == macros_.end()) return nullptr;
    it->second.used = true;
    // Points into the table; it holds until the macro's text is replaced by a #DEFINE or #REDEF.
    return it->second.text.c_str();
}

const char* Linter::FileTagValue(const char* name) {
    auto it = fileIndex_.find(name);
    if (it == fileIndex_.end()) return nullptr;
    files_[it->second].used = true;
    // Points into `files_`, so it holds until the next declaration, which may move the elements.
    return files_[it->second].name.c_str();
}

const char* Linter::SwitchValue(const char* name) {
    auto it = switches_.find(name);
    if (it == switches_.end()) {
        // The other hooks return null in silence; an unanswered name is noted here alone.
        // ResolvePending then looks whether a macro, file or switch of that name came later.
        AddPending(Need::Expansion, name, "", true);
        return nullptr;
    }
    // Expanding a switch needs its value and so brings on the selection. A name that is no switch
    // returned above and does not.
    NeedSwitchValue();
    CheckSwitchName(name, "%" + std::string(name) + "%");
    // Either value may come: the longer one bounds the line.
    return "FALSE";
}

void Linter::LimitReached(const char* messageTemplate, const char* name) {
    // Both limits arrive through this one hook and are told apart by the wording of the template.
    // If the text for a line that is too long changes, this test must change with it.
    bool tooLong = std::strstr(messageTemplate, "too long") != nullptr;
    std::string velk = FillTemplate(messageTemplate, name);
    if (tooLong)
        Report("VL702", here_, "the line passes 512 characters after expanding %" + std::string(name) +
                                   "% with the values known here; velk stops with \"" + velk + "\"");
    else
        Report("VL801", here_, "%" + std::string(name) + "% leads back to itself; velk stops with \"" + velk + "\"");
}

// ---- Directives ----

void Linter::DirIf(const char* argument) {
    NeedSwitchValue();
    CheckExpression(argument, "#IF", true);
    // A new block starts in arm 0, whatever the expression says, and belongs to the reading that
    // is innermost now.
    blocks_.push_back({here_, ++ifCount_, 0, openInstances_.back()});
    // Reported where the depth first passes the limit; blocks nested deeper still do not repeat
    // it.
    if (blocks_.size() == static_cast<std::size_t>(FlagStackDepth) + 1)
        Report("VL703", here_, "#IF blocks nest deeper than " + std::to_string(FlagStackDepth) +
                                   " here; velk stops with \"Expr stack overflow in #IF\"");
}

void Linter::DirElse(const char*) {
    if (blocks_.empty()) {
        Report("VL202", here_, "#ELSE with no open #IF; velk stops with \"Spurious #ELSE detected\"");
        return;
    }
    OpenBlock& b = blocks_.back();
    // The definitions that follow get the other arm in their path, which is how Exclusive knows
    // them from those before the #ELSE.
    b.arm ^= 1;
    if (b.sourceInstance != openInstances_.back())
        Report("VL203", here_, "#ELSE turns over the block of the #IF at " + Place(b.at) + ", in another source");
}

void Linter::DirEndif(const char*) {
    if (blocks_.empty()) {
        Report("VL202", here_, "#ENDIF with no open #IF; velk stops with \"Spurious #ENDIF detected\"");
        return;
    }
    const OpenBlock& b = blocks_.back();
    if (b.sourceInstance != openInstances_.back())
        Report("VL203", here_, "#ENDIF closes the block of the #IF at " + Place(b.at) + ", in another source");
    // The block ends even when the #IF stands in another source; that is reported, but the blocks
    // stay in step.
    blocks_.pop_back();
}

void Linter::Declare(const char* word, std::int16_t type, const char* argument) {
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    if (!rest) {
        Report("VL801", here_, "velk stops with \"" + std::string(word) + " command found no file names\"");
        return;
    }
    if (std::strlen(PathPrefix) + std::strlen(rest) > static_cast<std::size_t>(MaxPathLength)) {
        Report("VL801", here_, "velk stops with \"File name too long for " + std::string(tag) + "\"");
        return;
    }
    BlockPath path = CurrentPath();
    auto it = fileIndex_.find(tag);
    if (it != fileIndex_.end()) {
        // The same tag in both arms of one #IF is fine, because a run takes one of them. The first
        // declaration stays: with a.txt before the #ELSE and b.txt after it, the tag goes on
        // meaning a.txt.
        if (!Exclusive(files_[it->second].path, path))
            Report("VL801", here_, "velk stops with \"File " + std::string(tag) + " already defined\" (first at " +
                                       Place(files_[it->second].at) + ")");
        return;
    }
    FileDef f;
    f.tag = tag;
    f.type = type;
    f.name = std::string(PathPrefix) + rest;
    f.at = here_;
    f.path = std::move(path);
    // The size before the push is the position the new file is about to take.
    fileIndex_.emplace(tag, files_.size());
    files_.push_back(std::move(f));
}

void Linter::ScanPatterns(const char* argument, const char* word, std::int16_t type, bool backwards,
                          const char* verb, void (Linter::*action)(FileDef& file)) {
    if (!StrHasText(argument)) {
        Report("VL801", here_, "velk stops with \"No file name found for " + std::string(word) + " to execute\"");
        return;
    }
    char pattern[TagSize];
    const char* rest = argument;
    while (rest) {
        rest = NextTag(pattern, rest);
        std::vector<std::size_t> matches;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            // #INCLUD goes backwards because each source opened is read before those already open.
            // With three matches the order is 2, 1, 0, so the one declared first is opened last
            // and read first.
            std::size_t k = backwards ? files_.size() - 1 - i : i;
            // A negative type takes files of any kind, as #CLOSE does.
            if ((type < 0 || files_[k].type == type) && WildcardMatch(files_[k].tag.c_str(), pattern))
                matches.push_back(k);
        }
        for (std::size_t k : matches) (this->*action)(files_[k]);
        if (!matches.empty()) continue;
        // A plain name may still be declared further down, so the verdict waits for the end. A
        // pattern without a match is reported at once, against the files declared up to here.
        if (!HasWildcard(pattern))
            AddPending(Need::File, pattern, word, true, type, verb);
        else
            Report("VL502", here_, std::string(word) + " " + pattern + " matches no " +
                                       (type < 0 ? std::string("") : std::string(FileKindName(type)) + " ") +
                                       "file declared so far");
    }
}

void Linter::SendAction(FileDef& file) {
    file.used = true;
    file.closed = false;
    // The position is worked out from the address, so `file` must be an element of `files_` and
    // not a copy.
    sendSet_.push_back(static_cast<std::size_t>(&file - files_.data()));
}

void Linter::CloseAction(FileDef& file) {
    file.used = true;
    file.closed = true;
}

void Linter::DeleteAction(FileDef& file) {
    file.used = true;
    file.closed = true;
    // The file is gone, so an open last line no longer matters; a line sent later sets the mark
    // again.
    file.hasLastLine = false;
}

void Linter::ReadAction(FileDef& file) {
    file.used = true;
    if (file.existenceChecked) return;
    file.existenceChecked = true;
    if (!FileOpens(file.name))
        Report("VL504", here_, "data file " + file.tag + " ('" + file.name + "') does not exist here; velk stops "
                               "with \"Cannot read file " + file.tag + "\" if it is missing when the script runs");
}

void Linter::Include(FileDef& file) {
    file.used = true;
    std::string path = file.name;
    if (!FileOpens(path)) {
        // The same second try as for the script itself. `path` keeps the spelling that opened,
        // since it is compared with the names of the open sources.
        path += ".ini";
        if (!FileOpens(path)) {
            Report("VL504", here_, "source file " + file.tag + " ('" + file.name + "', or with .ini) does not exist "
                                   "here, so it is not checked; velk stops with \"Cannot include file " + file.tag +
                                   "\" if it is missing when the script runs");
            return;
        }
    }
    // The linter evaluates no condition that could end a source including itself, so it would go
    // round until the limit on nesting. A source counts as its own includer at any depth, not just
    // directly.
    for (const std::string& open : openNames_) {
        if (open == path) {
            Report("VL802", here_, "source " + file.tag + " ('" + path + "') is already being read: it includes "
                                   "itself, which velk repeats until a condition stops it; it is checked once");
            return;
        }
    }
    if (OpenSourceCount() >= 999) {
        Report("VL801", here_, "velk stops with \"Too many nested sources to open " + path + "\"");
        return;
    }
    if (!OpenSource(file.name.c_str())) return;
    // Pushed only once the source is open, so that the lists match OpenSourceCount when
    // SyncSources next compares them.
    openInstances_.push_back(++instanceCount_);
    openNames_.push_back(CurrentSourceName());
}

void Linter::DirRead(const char* a) { ScanPatterns(a, "#READ", DataFile, false, "read", &Linter::ReadAction); }
void Linter::DirInclud(const char* a) {
    ScanPatterns(a, "#INCLUD", SourceFile, true, "include", &Linter::IncludeAction);
}
void Linter::DirClose(const char* a) { ScanPatterns(a, "#CLOSE", -1, false, "close", &Linter::CloseAction); }
void Linter::DirDelete(const char* a) { ScanPatterns(a, "#DELETE", OutputFile, false, "delete", &Linter::DeleteAction); }

void Linter::DirSend(const char* argument) {
    // Set even when no file matches: Route then says that the last #SEND nominated no file instead
    // of counting lines before the first one.
    anySend_ = true;
    closedRouteReported_ = false;
    // Each #SEND starts a new set; files of the one before stay in use only if they are named
    // again.
    sendSet_.clear();
    ScanPatterns(argument, "#SEND", OutputFile, false, "send", &Linter::SendAction);
}

void Linter::DirRun(const char* argument) {
    if (!StrHasText(argument))
        Report("VL801", here_, "velk stops with \"No command line found for #RUN to execute\"");
}

void Linter::DirRdrun(const char* argument) {
    if (!StrHasText(argument))
        Report("VL801", here_, "velk stops with \"No command line found for #RDRUN to execute\"");
}

void Linter::DirSwitch(const char* argument) {
    if (!StrHasText(argument)) {
        Report("VL801", here_, "velk stops with \"#SWITCH command found no id name\"");
        return;
    }
    char tag[TagSize];
    std::int16_t flag = 1;
    const char* rest = NextTag(tag, argument);
    std::string name = StripNegations(tag, flag);
    BlockPath path = CurrentPath();
    auto it = switches_.find(name);
    if (it != switches_.end()) {
        // As with files, two definitions may stand in opposite arms of one #IF; the first is kept
        // and the second is passed over without being checked.
        if (!Exclusive(it->second.path, path))
            Report("VL801", here_, "velk stops with \"Switch " + name + " already defined\" (first at " +
                                       Place(it->second.at) + ")");
        return;
    }
    SwitchDef s;
    s.at = here_;
    // A name with nothing after it defines a simple switch, marked by the empty expression.
    s.expression = rest ? Upper(rest) : "";
    s.path = std::move(path);
    // Checks the form of the expression and not its names: an operand may be defined after this
    // line, as long as it exists when the switch is evaluated. CheckClosure looks at that on use.
    if (!s.expression.empty()) CheckExpression(s.expression.c_str(), ("derived switch " + name).c_str(), false);
    switches_.emplace(name, std::move(s));
    switchOrder_.push_back(name);
}

void Linter::DirConfig(const char* argument) {
    if (!StrHasText(argument)) {
        Report("VL801", here_, "velk stops with \"#CONFIG command found no names\"");
        return;
    }
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    std::int16_t unused = 0;
    std::string name = StripNegations(tag, unused);
    if (!rest) {
        Report("VL801", here_, "velk stops with \"No names found for " + name + "\"");
        return;
    }
    BlockPath path = CurrentPath();
    auto it = configs_.find(name);
    if (it != configs_.end()) {
        if (!Exclusive(it->second.path, path))
            Report("VL801", here_, "velk stops with \"Config " + name + " already defined\" (first at " +
                                       Place(it->second.at) + ")");
        return;
    }
    ConfigDef c;
    c.at = here_;
    // The words are stored unchecked, since they may be defined later; ApplyCheck follows them at
    // the selection and EndChecks at the end.
    c.words = WordsOf(Upper(rest).c_str());
    c.path = std::move(path);
    configs_.emplace(name, std::move(c));
    configOrder_.push_back(name);
}

void Linter::DirDefine(const char* argument) {
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    const char* env = options_.inheritEnvironment ? PlatformGetEnv(name) : nullptr;
    // The usual names are reported even when this environment lacks them or is not consulted, as
    // the script may run in another one.
    if (env || IsUsualEnvironmentName(name)) {
        std::string why = env ? "it is set in this environment" : "most environments set it";
        Report("VL102", here_, "macro " + std::string(name) + " is hidden by the environment variable " + name +
                                   ", which %" + name + "% takes first (" + why + "); rename the macro");
    }
    auto it = macros_.find(name);
    if (it != macros_.end()) {
        // A second #DEFINE replaces the text without a finding; a name with nothing after it gives
        // an empty text.
        it->second.text = rest ? rest : "";
        return;
    }
    macros_.emplace(name, MacroDef{here_, rest ? rest : "", false});
    macroOrder_.push_back(name);
}

void Linter::DirRedef(const char* argument) {
    char name[TagSize];
    const char* rest = NextTag(name, argument);
    auto it = macros_.find(name);
    if (it == macros_.end()) {
        Report("VL801", here_, "velk stops with \"Macro " + std::string(name) + " not defined\"; #DEFINE it first");
        return;
    }
    it->second.text = rest ? rest : "";
}

void Linter::DirSet(const char* argument) {
    if (!StrHasText(argument)) {
        Report("VL801", here_, "velk stops with \"#SET command found no names\"");
        return;
    }
    NeedSwitchValue();
    for (const std::string& word : WordsOf(argument)) {
        // Each word gets a new set, so a configuration named by two words is followed for both.
        std::set<std::string> visited;
        ApplyCheck(word, true, "#SET", true, visited);
    }
}

void Linter::DirShow(const char*) { NeedSwitchValue(); }
void Linter::DirDump(const char*) { NeedSwitchValue(); }

void Linter::DirMargin(const char* argument) {
    // A bad or missing number leaves the old margin in force for the lines that follow. 0 is
    // accepted here, whereas DirTab refuses it.
    std::int16_t number = DirectiveNumber(argument);
    if (!StrHasText(argument))
        Report("VL801", here_, "velk stops with \"#MARGIN command found no margin value\"");
    else if (number < 0)
        Report("VL801", here_, "velk stops with \"Bad margin value: " + std::string(argument) + "\"");
    else
        margin_ = number;
}

void Linter::DirTab(const char* argument) {
    std::int16_t number = DirectiveNumber(argument);
    if (!StrHasText(argument))
        Report("VL801", here_, "velk stops with \"#TAB command found no tab value\"");
    else if (number <= 0)
        Report("VL801", here_, "velk stops with \"Bad tab value: " + std::string(argument) + "\"");
    else
        tabWidth_ = number;
}

void Linter::DirEmpty(const char* argument) {
    if (!StrHasText(argument)) {
        Report("VL801", here_, "velk stops with \"#EMPTY command found no expression\"");
        return;
    }
    const char* p = argument;
    // One sign may stand before the digits: "+1" and "1" pass as numbers, while "A" or "!A" is
    // reported.
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9')
        Report("VL306", here_, "#EMPTY takes a number, not an expression: '" + std::string(argument) +
                                   "' counts as 0; write #EMPTY 1 inside an #IF block instead");
    // Set even after the report, as the message says that such an argument counts as 0.
    passEmpty_ = DirectiveNumber(argument);
}

// ---- At the end ----

void Linter::ResolvePending() {
    std::set<std::pair<std::uint64_t, std::string>> done;
    for (const Pending& p : pending_) {
        // One line can need the same name several times, as "A A OR" does with A missing, and is
        // reported once for each context. The separator keeps name and context from running
        // together.
        if (!done.insert({p.at.order, p.name + "\x1f" + p.context}).second) continue;
        here_ = p.at;
        auto sw = switches_.find(p.name);
        auto config = configs_.find(p.name);
        switch (p.need) {
            case Need::Expression:
                if (sw != switches_.end()) {
                    // A definition that comes too late still counts as used, so the switch does
                    // not also draw the finding for unused names.
                    sw->second.used = true;
                    Report("VL302", p.at, "switch " + p.name + " (in " + p.context + ") is defined only later, at " +
                                              Place(sw->second.at) + "; velk stops with \"Cannot find switch " +
                                              p.name + "\"");
                } else if (!p.reportIfNever) {
                } else if (config != configs_.end()) {
                    Report("VL301", p.at, p.name + " (in " + p.context + ") is a configuration, and expressions "
                                          "take switches only; velk stops with \"Cannot find switch " + p.name + "\"");
                } else {
                    std::string message = "no switch " + p.name + " is defined (in " + p.context + "); velk stops "
                                          "with \"Cannot find switch " + p.name + "\"";
                    // Recognized by the wording that TextLine passes as `what`, so the two strings
                    // must stay the same.
                    if (p.context == "the margin")
                        message += "; if the line is text, indent it past column " + std::to_string(margin_);
                    Report("VL301", p.at, message);
                }
                break;
            case Need::Selection:
                if (sw != switches_.end()) sw->second.used = true;
                if (sw != switches_.end() || config != configs_.end()) {
                    // The configuration goes first, as it does in ApplyCheck when both exist.
                    const Where& def = config != configs_.end() ? config->second.at : sw->second.at;
                    Report("VL402", p.at, p.name + " (from " + p.context + ") is defined only at " + Place(def) +
                                              ", after " + Place(selectionAt_) + " needed a switch value and "
                                              "the selection took effect; velk stops with \"Neither config nor "
                                              "switch " + p.name + " is defined\"");
                } else if (p.reportIfNever) {
                    Report("VL401", p.at, "no switch or configuration " + p.name + " is defined (from " + p.context +
                                              "); velk stops with \"Neither config nor switch " + p.name +
                                              " is defined\"");
                }
                break;
            case Need::Expansion: {
                auto macro = macros_.find(p.name);
                auto file = fileIndex_.find(p.name);
                std::string message = "%" + p.name + "% ";
                if (macro != macros_.end()) macro->second.used = true;
                if (file != fileIndex_.end()) files_[file->second].used = true;
                if (sw != switches_.end()) sw->second.used = true;
                if (macro != macros_.end())
                    message += "names the macro defined only later, at " + Place(macro->second.at) +
                               "; here it expands to nothing";
                else if (file != fileIndex_.end())
                    message += "names the file declared only later, at " + Place(files_[file->second].at) +
                               "; here it expands to nothing";
                else if (sw != switches_.end())
                    message += "names the switch defined only later, at " + Place(sw->second.at) +
                               "; here it expands to nothing";
                else if (config != configs_.end())
                    message += "names a configuration, and configurations do not expand: it expands to nothing";
                else {
                    message += "is answered by no built-in name, macro, file tag or switch and expands to nothing";
                    message += options_.inheritEnvironment ? ", nor by this environment"
                                                           : "; an environment variable might answer it when the "
                                                             "script runs (--env=inherit lets this one answer)";
                    // A blank in the name suggests two unrelated signs: in "50% of 20%" the text
                    // between the two is taken for a name.
                    if (p.name.find(' ') != std::string::npos)
                        message += "; a '%' pairs with the next one on the line: write '%%' for a literal '%'";
                }
                Report("VL101", p.at, message);
                break;
            }
            case Need::File: {
                auto file = fileIndex_.find(p.name);
                std::string velk = "Can't find file " + p.name + " to " + p.verb;
                if (file == fileIndex_.end()) {
                    Report("VL501", p.at, "no file " + p.name + " is declared; velk stops with \"" + velk + "\"");
                    break;
                }
                FileDef& f = files_[file->second];
                f.used = true;
                // The action passed over the file because of its kind, so the message names both
                // kinds. Otherwise the kind fits and the declaration simply came after the need.
                if (p.fileType >= 0 && f.type != p.fileType)
                    Report("VL501", p.at, p.name + " is " + (f.type == OutputFile ? "an " : "a ") +
                                              FileKindName(f.type) + " file (" + Place(f.at) + "), and " + p.context +
                                              " takes " + (p.fileType == OutputFile ? "an " : "a ") +
                                              FileKindName(p.fileType) + " file; velk stops with \"" + velk + "\"");
                else
                    Report("VL501", p.at, "file " + p.name + " is declared only later, at " + Place(f.at) +
                                              "; velk stops with \"" + velk + "\"");
                break;
            }
        }
    }
}

// Cycles of derived switches (through their expressions) and of configurations (through their
// lists), each spelled out once.
void Linter::FindCycles() {
    auto walk = [&](const std::vector<std::string>& order, auto edges, const char* kind, auto whereOf) {
        // A name missing from the map reads as 0, not yet visited. Meeting a 1 means that the walk
        // has come back to a name it is still inside, which is a cycle; a 2 needs no second visit.
        std::unordered_map<std::string, int> state;  // 1 on the path, 2 done
        std::vector<std::string> path;
        // Cycles are compared as sets of names, so one that is met again from another starting
        // point is not spelled out twice.
        std::set<std::set<std::string>> reported;
        std::function<void(const std::string&)> visit = [&](const std::string& node) {
            state[node] = 1;
            path.push_back(node);
            for (const std::string& next : edges(node)) {
                int s = state[next];
                if (s == 1) {
                    // Names before `start` merely lead to the cycle. From X to A to B and back to
                    // A, the path is X, A, B and the message spells "A -> B -> A".
                    auto start = std::find(path.begin(), path.end(), next);
                    std::set<std::string> members(start, path.end());
                    if (!reported.insert(members).second) continue;
                    std::string spelled;
                    for (auto it = start; it != path.end(); ++it) spelled += *it + " -> ";
                    spelled += next;
                    Report("VL305", whereOf(next), std::string(kind) + " name each other in a cycle: " + spelled +
                                                       "; velk stops with \"Stack overflow!\" when it meets one");
                } else if (s == 0) {
                    visit(next);
                }
            }
            path.pop_back();
            state[node] = 2;
        };
        for (const std::string& node : order)
            if (state[node] == 0) visit(node);
    };
    walk(
        switchOrder_,
        [&](const std::string& node) {
            std::vector<std::string> next;
            for (const std::string& word : WordsOf(switches_[node].expression.c_str())) {
                if (ClassifyExpressionWord(word.c_str()) != ExpressionWord::Operand) continue;
                std::int16_t n = 0;
                std::string operand = StripNegations(word.c_str(), n);
                auto it = switches_.find(operand);
                // Simple switches have no expression to follow, so they cannot be part of a cycle
                // and are left out.
                if (it != switches_.end() && !it->second.expression.empty()) next.push_back(operand);
            }
            return next;
        },
        "derived switches", [&](const std::string& node) { return switches_[node].at; });
    walk(
        configOrder_,
        [&](const std::string& node) {
            std::vector<std::string> next;
            for (const std::string& word : configs_[node].words) {
                std::int16_t n = 0;
                std::string name = StripNegations(word.c_str(), n);
                // A configuration that names itself sets the switch of that name, so this is no
                // cycle.
                if (name != node && configs_.count(name)) next.push_back(name);
            }
            return next;
        },
        "configurations", [&](const std::string& node) { return configs_[node].at; });
}

void Linter::EndChecks() {
    // Comes first because it marks names as used, which the checks for unused ones below depend
    // on.
    ResolvePending();
    // For findings from the command line: the first line of the script, with an order that sorts
    // them before all others.
    Where start{0, 1, 0};
    if (!selectionDone_) {
        // Without a selection ApplyCheck never saw these names, so they are looked up and marked
        // as used here.
        for (const std::string& word : options_.names) {
            std::int16_t negated = 0;
            std::string name = Upper(StripNegations(word.c_str(), negated));
            if (name.empty()) continue;
            auto sw = switches_.find(name);
            if (sw != switches_.end()) sw->second.used = true;
            if (!configs_.count(name) && sw == switches_.end())
                Report("VL401", start, "no switch or configuration " + name + " (from the command line) is defined; "
                                       "no line needs a switch value, so velk never applies the selection and does "
                                       "not notice");
        }
    } else {
        // Missing at the selection and present now means that the definition came too late to be
        // applied.
        if (alwaysMissingAtSelection_ && configs_.count("ALWAYS"))
            Report("VL404", configs_["ALWAYS"].at, "ALWAYS is defined after " + Place(selectionAt_) +
                                                       " needed a switch value and the selection took effect, so it "
                                                       "is never applied; move it to the top of the script");
        if (defaultMissingAtSelection_ && configs_.count("DEFAULT"))
            Report("VL404", configs_["DEFAULT"].at, "DEFAULT is defined after " + Place(selectionAt_) +
                                                        " needed a switch value and the selection took effect, so "
                                                        "it is never applied; move it to the top of the script");
    }
    for (const std::string& name : configOrder_) {
        const ConfigDef& c = configs_[name];
        for (const std::string& word : c.words) {
            std::int16_t n = 0;
            std::string setting = StripNegations(word.c_str(), n);
            bool self = setting == name;
            auto sw = switches_.find(setting);
            // Being named in a configuration counts as use, whether or not that configuration is
            // ever applied.
            if (sw != switches_.end()) sw->second.used = true;
            if (self && sw == switches_.end())
                Report("VL401", c.at, "configuration " + name + " names itself, which sets the switch " + name +
                                          ", and no such switch is defined");
            else if (!self && sw == switches_.end() && !configs_.count(setting))
                Report("VL401", c.at, "configuration " + name + " names " + setting +
                                          ", which is no switch or configuration");
            else if (sw != switches_.end() && !sw->second.expression.empty() && (self || !configs_.count(setting)))
                Report("VL403", c.at, "configuration " + name + " sets " + setting + ", a derived switch; velk stops "
                                      "with \"" + setting + " is a derived switch\" when it applies " + name);
        }
    }
    for (const std::string& name : switchOrder_) {
        const SwitchDef& s = switches_[name];
        for (const std::string& word : WordsOf(s.expression.c_str())) {
            if (ClassifyExpressionWord(word.c_str()) != ExpressionWord::Operand) continue;
            std::int16_t n = 0;
            std::string operand = StripNegations(word.c_str(), n);
            // The tables are complete by now, so an operand not found here has no definition
            // anywhere in what was read.
            if (switches_.count(operand)) continue;
            Report("VL301", s.at, "derived switch " + name + " names " + operand + ", which no #SWITCH defines" +
                                      (configs_.count(operand) ? " (it is a configuration)" : "") +
                                      "; velk stops with \"Cannot find switch " + operand + "\" when it evaluates " +
                                      name);
        }
    }
    FindCycles();
    // The blocks still on the stack had no #ENDIF; each is reported at its own #IF.
    for (const OpenBlock& b : blocks_)
        Report("VL703", b.at, "this #IF has no #ENDIF; velk stops at the end with \"Missing #ENDIF at end of source\"");
    for (const FileDef& f : files_)
        if (f.type == OutputFile && f.hasLastLine && f.lastLineOpen)
            Report("VL704", f.lastLine, "the last text line sent to " + f.tag + " ends in '_', so " + f.tag +
                                            " lacks its final line end; drop the '_' or write '__' for a literal one");
    for (const std::string& name : switchOrder_)
        if (!switches_[name].used)
            Report("VL505", switches_[name].at, "switch " + name + " is defined and never used");
    for (const std::string& name : macroOrder_)
        if (!macros_[name].used) Report("VL505", macros_[name].at, "macro " + name + " is defined and never used");
    for (const FileDef& f : files_)
        if (!f.used) Report("VL505", f.at, std::string(FileKindName(f.type)) + " file " + f.tag + " is declared and "
                                           "never used");
    if (unroutedReported_)
        result_.findings[unroutedFinding_].message =
            "text lines before the first #SEND go nowhere (" + std::to_string(unroutedCount_) +
            (unroutedCount_ == 1 ? " line" : " lines") + " from here on); #SEND a file first";
}

}  // namespace

bool IsUsualEnvironmentName(const char* name) {
    // Compares exactly, so the name must be in upper case, as NextTag delivers it to DirDefine.
    for (const char* usual : UsualEnvironmentNames)
        if (std::strcmp(usual, name) == 0) return true;
    return false;
}

bool LintChecksSpecialWord(const char* word) {
    for (std::size_t i = 0; i < Linter::RuleCount; ++i)
        if (std::strcmp(Linter::Rules[i].word, word) == 0) return true;
    return false;
}

void LintScript(const LintOptions& options, LintResult& result) {
    // The linter and its tables last for this one call. PathPrefix and the platform policy are
    // global and stay as Run set them.
    Linter linter(options, result);
    linter.Run();
}
