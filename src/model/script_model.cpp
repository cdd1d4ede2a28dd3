// SPDX-License-Identifier: MIT
// Building the script model: one walk of the driver, each line through velk's reader, cleaning
// steps and word table, the names located in the line as read.
#include "model/script_model.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "driver/front_end.h"
#include "files/file_table.h"
#include "platform/platform.h"
#include "script/dispatch.h"
#include "script/expansion.h"
#include "script/pipeline.h"
#include "script/source_stack.h"
#include "symbols/evaluator.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// Sources open at most: velk's bound (a thousandth is a fatal error, which would end the walk);
// an include past it is recorded but not read.
constexpr int MaxModelNesting = 999;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

struct Declared {
    std::string tag;
    std::string fileName;  // path prefix included
    std::int16_t type;
};

class Builder {
public:
    std::vector<std::uint32_t> settingRefs;  // refs of #CONFIG lists and #SET: switch or configuration

    explicit Builder(const ModelInput& input, ScriptModel& model) : input_(input), model_(model) {}

    int Read();

    // The expansion lookups.
    const char* Environment(const char* name);
    const char* Macro(const char* name);
    const char* FileTag(const char* name);
    const char* SwitchValue(const char* name);
    void Limit(const char* messageTemplate, const char* name) {
        limit_ = true;
        if (observer_) observer_->Limit(messageTemplate, name);
    }

    // The source provider, for the walk's policy.
    std::FILE* Open(const char* name, const char* mode);

private:
    const char* Raw() const { return model_.store.data() + rawOffset_; }
    std::uint32_t SourceIndex(const char* name);
    TextSpan Keep(const char* text, std::size_t length);
    void SyncSources();
    void AddRef(SymbolKind kind, bool definition, const char* name, std::uint32_t start, std::uint32_t end,
                bool pattern = false);
    void WordRef(SymbolKind kind, bool definition, const char* tag, bool pattern = false);
    bool LocateWord(const char* tag, std::uint32_t& start, std::uint32_t& end);
    void ExpressionRefs(const char* expression);
    void SettingRefs(const char* list);
    void Directive(const SpecialWord& row, char* line);
    void Include(const char* argument);
    std::string PathOf(const std::string& name);

    const ModelInput& input_;
    ScriptModel& model_;
    ModelObserver* observer_ = input_.observer;
    std::unordered_map<std::string, std::uint32_t> sourceIndex_;
    std::vector<std::uint32_t> openSources_;  // innermost last, as the source stack holds them
    std::vector<std::uint32_t> openIfs_;      // indexes into ifBlocks, innermost last
    std::vector<Declared> declared_;
    std::unordered_set<std::string> declaredTags_;  // the tags of declared_
    std::unordered_map<std::string, std::string> macros_;  // the latest text read of each macro
    std::unordered_set<std::string> switches_;
    std::uint32_t node_ = 0;     // the block path node of the lines being read
    std::int16_t margin_ = 8;    // the latest #MARGIN and #TAB read, whatever their block
    std::int16_t tabWidth_ = 8;
    // Where each open source is in its physical lines, innermost last (beside openSources_).
    struct Pieces {
        std::uint32_t physical = 0;
        std::uint32_t offset = 0;  // of the next piece in its physical line
        bool lastEnded = true;     // the last piece read ended its physical line
    };
    std::vector<Pieces> pieces_;

    // The line being read, for locating the names in it.
    std::uint32_t rawOffset_ = 0;  // in the store, which may move as it grows
    std::uint32_t rawLength_ = 0;
    std::uint32_t wordCursor_ = 0;     // where the next word of the line is looked for
    std::uint32_t percentCursor_ = 0;  // where the next %NAME% is looked for
    std::uint32_t lastPercentStart_ = 0, lastPercentEnd_ = 0;  // the %NAME% last found
    bool lookupLocated_ = false;
    std::uint32_t lookupStart_ = 0, lookupEnd_ = 0;
    bool limit_ = false;
};

Builder* Active = nullptr;  // the builder the expansion lookups and the policy answer for

const char* LookupEnvironment(const char* name) { return Active->Environment(name); }
const char* LookupMacro(const char* name) { return Active->Macro(name); }
const char* LookupFileTag(const char* name) { return Active->FileTag(name); }
const char* LookupSwitch(const char* name) { return Active->SwitchValue(name); }
void LookupLimit(const char* messageTemplate, const char* name) { Active->Limit(messageTemplate, name); }

const ExpansionHooks ModelLookups = {LookupEnvironment, LookupMacro, LookupFileTag, LookupSwitch, LookupLimit};

std::FILE* ProvideFile(const char* name, const char* mode) { return Active->Open(name, mode); }

std::uint32_t ToU32(std::size_t n) { return static_cast<std::uint32_t>(n); }

// ---- The sources ----

std::FILE* Builder::Open(const char* name, const char* mode) {
    // Reading only: the model never writes.
    if (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+')) return nullptr;
    auto held = input_.texts.find(name);
    if (held != input_.texts.end()) return PlatformOpenBytes(held->second.data(), held->second.size());
    return input_.fromDisk ? PlatformOpenFileInPlace(name, mode) : nullptr;
}

// The path a source of that name is read from (the name, else with ".ini"), or empty when
// neither opens.
std::string Builder::PathOf(const std::string& name) {
    for (const std::string& path : {name, name + ".ini"}) {
        if (path.size() > static_cast<std::size_t>(MaxPathLength) + 4) continue;
        if (std::FILE* f = Open(path.c_str(), "rb")) {
            PlatformCloseFileInPlace(f);
            return path;
        }
    }
    return "";
}

std::uint32_t Builder::SourceIndex(const char* name) {
    auto it = sourceIndex_.find(name);
    if (it != sourceIndex_.end()) return it->second;
    std::uint32_t index = ToU32(model_.sources.size());
    model_.sources.push_back({name});
    sourceIndex_.emplace(name, index);
    return index;
}

// The reader closes exhausted sources on its own; the stack here follows it.
void Builder::SyncSources() {
    std::size_t open = static_cast<std::size_t>(OpenSourceCount());
    if (openSources_.size() > open) {
        openSources_.resize(open);
        pieces_.resize(open);
    }
}

TextSpan Builder::Keep(const char* text, std::size_t length) {
    TextSpan span{ToU32(model_.store.size()), ToU32(length)};
    model_.store.append(text, length);
    return span;
}

// ---- Locating names in the line as read ----

// Finds the next word of the line as read that velk takes as `tag` (a '!' in front is not part
// of the name): from the word cursor on, case apart, the whole word or its first 32 characters.
bool Builder::LocateWord(const char* tag, std::uint32_t& start, std::uint32_t& end) {
    const char* raw = Raw();
    const std::size_t tagLength = std::strlen(tag);
    if (tagLength == 0) return false;
    for (std::uint32_t i = wordCursor_; i + tagLength <= rawLength_; ++i) {
        if (i > 0 && !IsBlank(raw[i - 1]) && raw[i - 1] != '!') continue;
        std::size_t k = 0;
        while (k < tagLength && Upper(raw[i + k]) == tag[k]) ++k;
        if (k < tagLength) continue;
        std::uint32_t stop = i + ToU32(tagLength);
        auto ends = [&](std::uint32_t at) { return at >= rawLength_ || IsBlank(raw[at]) || raw[at] == ';'; };
        if (!ends(stop) && tagLength < static_cast<std::size_t>(MaxTagLength)) continue;
        while (!ends(stop)) ++stop;
        start = i;
        end = stop;
        wordCursor_ = stop;
        return true;
    }
    return false;
}

void Builder::AddRef(SymbolKind kind, bool definition, const char* name, std::uint32_t start, std::uint32_t end,
                     bool pattern) {
    const std::uint32_t offset = model_.lines.back().columnOffset;
    model_.refs.push_back({kind, definition, pattern, name, ToU32(model_.lines.size() - 1), offset + start + 1,
                           offset + end + 1});
}

void Builder::WordRef(SymbolKind kind, bool definition, const char* tag, bool pattern) {
    std::uint32_t start = 0, end = 0;
    if (!LocateWord(tag, start, end)) {
        // Brought by an expansion: at the %NAME% that brought it, else the whole line.
        start = lastPercentEnd_ ? lastPercentStart_ : 0;
        end = lastPercentEnd_ ? lastPercentEnd_ : rawLength_;
    }
    AddRef(kind, definition, tag, start, end, pattern);
}

// ---- The expansion lookups: each %NAME% the core expands asks the environment first ----
// A use is recorded for a %NAME% written in the line; names scanned again out of a value are the
// value's, and a value that leads back to its own name would bring thousands of them.

const char* Builder::Environment(const char* name) {
    const char* raw = Raw();
    const char* end = raw + rawLength_;
    const std::size_t length = std::strlen(name);
    lookupLocated_ = false;
    // The name as written, between two '%' at or after the cursor, found '%' by '%': a name
    // that a value brought is not in the line, and may be asked for thousands of times.
    for (const char* p = raw + percentCursor_; static_cast<std::size_t>(end - p) >= length + 2; ++p) {
        p = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
        if (!p || static_cast<std::size_t>(end - p) < length + 2) break;
        if (p[length + 1] != '%') continue;
        std::size_t k = 0;
        while (k < length && Upper(p[1 + k]) == name[k]) ++k;
        if (k < length) continue;
        const std::uint32_t at = ToU32(static_cast<std::size_t>(p - raw));
        lookupLocated_ = true;
        lookupStart_ = lastPercentStart_ = at + 1;
        lookupEnd_ = lastPercentEnd_ = at + 1 + ToU32(length);
        percentCursor_ = at + ToU32(length) + 2;
        break;
    }
    if (!lookupLocated_) {
        // Scanned again out of a value: where that value's name was.
        lookupStart_ = lastPercentEnd_ ? lastPercentStart_ : 0;
        lookupEnd_ = lastPercentEnd_ ? lastPercentEnd_ : rawLength_;
    }
    return input_.inheritEnvironment ? PlatformGetEnv(name) : nullptr;
}

const char* Builder::Macro(const char* name) {
    auto it = macros_.find(name);
    if (it == macros_.end()) return nullptr;
    if (lookupLocated_) AddRef(SymbolKind::Macro, false, name, lookupStart_, lookupEnd_);
    if (observer_) observer_->Expanded(SymbolKind::Macro, name);
    return it->second.c_str();
}

const char* Builder::FileTag(const char* name) {
    for (auto it = declared_.rbegin(); it != declared_.rend(); ++it) {
        if (it->tag != name) continue;
        if (lookupLocated_) AddRef(SymbolKind::FileTag, false, name, lookupStart_, lookupEnd_);
        if (observer_) observer_->Expanded(SymbolKind::FileTag, name);
        return it->fileName.c_str();
    }
    return nullptr;
}

const char* Builder::SwitchValue(const char* name) {
    if (switches_.count(name)) {
        if (lookupLocated_) AddRef(SymbolKind::Switch, false, name, lookupStart_, lookupEnd_);
        if (observer_) observer_->Expanded(SymbolKind::Switch, name);
        // Every switch starts FALSE; the model selects nothing.
        return "FALSE";
    }
    if (lookupLocated_) AddRef(SymbolKind::Unknown, false, name, lookupStart_, lookupEnd_);
    if (observer_) observer_->Expanded(SymbolKind::Unknown, name);
    return nullptr;
}

// ---- The names of the directives and expressions ----

void Builder::ExpressionRefs(const char* expression) {
    char word[TagSize];
    const char* rest = expression;
    while (rest && *rest) {
        rest = NextTag(word, rest);
        if (!word[0] || ClassifyExpressionWord(word) != ExpressionWord::Operand) continue;
        std::int16_t negated = 0;
        const char* name = StripNegations(word, negated);
        if (*name) WordRef(SymbolKind::Switch, false, name);
    }
}

// The words of #CONFIG's list and #SET: switches or configurations, told apart at the end.
void Builder::SettingRefs(const char* list) {
    char word[TagSize];
    const char* rest = list;
    while (rest && *rest) {
        rest = NextTag(word, rest);
        std::int16_t negated = 0;
        const char* name = StripNegations(word, negated);
        if (!*name) continue;
        settingRefs.push_back(ToU32(model_.refs.size()));
        WordRef(SymbolKind::Switch, false, name);
    }
}

void Builder::Include(const char* argument) {
    char pattern[TagSize];
    const char* rest = argument;
    while (rest && *rest) {
        rest = NextTag(pattern, rest);
        if (!pattern[0]) continue;
        WordRef(SymbolKind::FileTag, false, pattern, HasWildcard(pattern) != 0);
        // As velk's #INCLUD: the matching source files, the last declared first; each opened
        // source is read before the one opened before it.
        for (auto it = declared_.rbegin(); it != declared_.rend(); ++it) {
            if (it->type != SourceFile || !WildcardMatch(it->tag.c_str(), pattern)) continue;
            IncludeEdge edge{ToU32(model_.lines.size() - 1), openSources_.back(), NoIndex, it->tag, it->fileName};
            if (observer_) observer_->Including(it->tag.c_str());
            const std::string path = PathOf(it->fileName);
            bool cycle = false;
            for (std::uint32_t open : openSources_)
                if (!path.empty() && model_.sources[open].name == path) cycle = true;
            edge.cycle = cycle;
            if (!cycle && !path.empty() && OpenSourceCount() < MaxModelNesting && OpenSource(it->fileName.c_str())) {
                edge.to = SourceIndex(CurrentSourceName());
                openSources_.push_back(edge.to);
                pieces_.emplace_back();
            }
            if (observer_) observer_->Included(edge.to != NoIndex);
            model_.includes.push_back(std::move(edge));
        }
    }
}

// The rows of the words the model reads, found once in the word table.
struct Words {
    const SpecialWord *If, *Else, *Endif, *File, *Data, *Source, *Includ, *Send, *Close, *Delete, *ReadData,
        *Switch, *Config, *Define, *Redef, *Set, *Margin, *Tab;
};
const Words& Rows() {
    static const Words words = {
        FindSpecialWord("#IF"),     FindSpecialWord("#ELSE"),   FindSpecialWord("#ENDIF"),  FindSpecialWord("#FILE"),
        FindSpecialWord("#DATA"),   FindSpecialWord("#SOURCE"), FindSpecialWord("#INCLUD"), FindSpecialWord("#SEND"),
        FindSpecialWord("#CLOSE"),  FindSpecialWord("#DELETE"), FindSpecialWord("#READ"),   FindSpecialWord("#SWITCH"),
        FindSpecialWord("#CONFIG"), FindSpecialWord("#DEFINE"), FindSpecialWord("#REDEF"),  FindSpecialWord("#SET"),
        FindSpecialWord("#MARGIN"), FindSpecialWord("#TAB"),
    };
    return words;
}

void Builder::Directive(const SpecialWord& row, char* line) {
    ModelLine& at = model_.lines.back();
    at.kind = LineKind::Directive;
    at.word = static_cast<std::int16_t>(&row - SpecialWordTable);
    const Words& w = Rows();
    const SpecialWord* word = &row;
    char first[TagSize];
    NextTag(first, line);
    std::uint32_t start = 0, end = 0;
    LocateWord(first, start, end);  // past the special word
    char* argument = DirectiveArgument(line);
    at.expression = Keep(argument, std::strlen(argument));
    if (observer_) observer_->Directive(first, argument);
    char tag[TagSize];
    const char* rest = NextTag(tag, argument);
    std::int16_t negated = 0;

    if (word == w.If) {
        std::uint32_t index = ToU32(model_.ifBlocks.size());
        model_.ifBlocks.push_back({ToU32(model_.lines.size() - 1), NoIndex, NoIndex, node_});
        openIfs_.push_back(index);
        model_.blockNodes.push_back({node_, index, 0});
        node_ = ToU32(model_.blockNodes.size() - 1);
        ExpressionRefs(argument);
    } else if (word == w.Else || word == w.Endif) {
        if (openIfs_.empty()) {
            at.flags |= SpuriousBlockEnd;
            return;
        }
        IfBlock& block = model_.ifBlocks[openIfs_.back()];
        at.block = block.outer;
        if (word == w.Else) {
            if (block.elseLine == NoIndex) block.elseLine = ToU32(model_.lines.size() - 1);
            std::uint8_t arm = model_.blockNodes[node_].arm ^ 1;
            model_.blockNodes.push_back({block.outer, openIfs_.back(), arm});
            node_ = ToU32(model_.blockNodes.size() - 1);
        } else {
            block.endifLine = ToU32(model_.lines.size() - 1);
            node_ = block.outer;
            openIfs_.pop_back();
        }
    } else if (word == w.File || word == w.Data || word == w.Source) {
        if (!tag[0]) return;
        WordRef(SymbolKind::FileTag, true, tag);
        // velk declares no file without a name, nor one whose name and prefix pass a file name's
        // length; the model opens neither.
        if (!rest || input_.pathPrefix.size() + std::strlen(rest) > static_cast<std::size_t>(MaxPathLength)) return;
        std::int16_t type = word == w.File ? OutputFile : word == w.Data ? DataFile : SourceFile;
        // A tag declared again is velk's fatal error: the first declaration stands.
        if (!declaredTags_.insert(tag).second) return;
        declared_.push_back({tag, input_.pathPrefix + rest, type});
    } else if (word == w.Includ) {
        Include(argument);
    } else if (word == w.Send || word == w.Close || word == w.Delete || word == w.ReadData) {
        char pattern[TagSize];
        const char* list = argument;
        while (list && *list) {
            list = NextTag(pattern, list);
            if (pattern[0]) WordRef(SymbolKind::FileTag, false, pattern, HasWildcard(pattern) != 0);
        }
    } else if (word == w.Switch) {
        const char* name = StripNegations(tag, negated);
        if (!*name) return;
        WordRef(SymbolKind::Switch, true, name);
        switches_.insert(name);
        if (rest) ExpressionRefs(rest);
    } else if (word == w.Config) {
        const char* name = StripNegations(tag, negated);
        if (!*name) return;
        WordRef(SymbolKind::Config, true, name);
        if (rest) SettingRefs(rest);
    } else if (word == w.Define || word == w.Redef) {
        if (!tag[0]) return;
        WordRef(SymbolKind::Macro, true, tag);
        // #REDEF of a macro not defined is velk's fatal error: it defines nothing.
        if (word == w.Define || macros_.count(tag)) macros_[tag] = rest ? rest : "";
    } else if (word == w.Set) {
        SettingRefs(argument);
    } else if (word == w.Margin) {
        std::int16_t number = DirectiveNumber(argument);
        if (StrHasText(argument) && number >= 0) margin_ = number;
    } else if (word == w.Tab) {
        std::int16_t number = DirectiveNumber(argument);
        if (StrHasText(argument) && number > 0) tabWidth_ = number;
    }
}

// ---- The walk ----

int Builder::Read() {
    model_.scriptRead = true;
    if (observer_) observer_->Begin();
    openSources_.push_back(SourceIndex(CurrentSourceName()));
    pieces_.emplace_back();
    model_.blockNodes.push_back({0, NoIndex, 0});
    char line[LineSize];
    std::size_t rawLength = 0;
    while (ReadSourceLine(line, MaxLineLength, &rawLength)) {
        if (model_.lines.size() >= input_.maxLines) {
            model_.truncated = true;
            break;
        }
        SyncSources();
        const bool ended = rawLength > 0 && line[rawLength - 1] == '\n';
        ModelLine at{};
        at.source = openSources_.back();
        at.line = CurrentSourceLine();
        Pieces& piece = pieces_.back();
        if (piece.lastEnded) {
            ++piece.physical;
            piece.offset = 0;
        } else {
            at.flags |= LineContinues;
        }
        at.physicalLine = piece.physical;
        at.columnOffset = piece.offset;
        piece.offset += ToU32(rawLength);
        piece.lastEnded = ended;
        at.block = node_;
        at.word = -1;
        std::size_t kept = rawLength;
        while (kept > 0 && (line[kept - 1] == '\n' || line[kept - 1] == '\r')) --kept;
        at.raw = Keep(line, kept);
        at.kind = LineKind::Comment;
        model_.lines.push_back(at);
        if (observer_) observer_->Line(line, rawLength);

        rawOffset_ = at.raw.offset;
        rawLength_ = at.raw.length;
        wordCursor_ = percentCursor_ = lastPercentStart_ = lastPercentEnd_ = 0;
        limit_ = false;

        std::size_t length = 0;
        bool commentOrFormFeed = false;
        if (!CleanLineStart(line, length, commentOrFormFeed)) continue;
        if (observer_) observer_->Started(line, length);
        bool tabsTooLong = false;
        length = CleanLineFinish(line, length, commentOrFormFeed, tabWidth_, &tabsTooLong);
        if (observer_) observer_->Cleaned(line, length, tabsTooLong);
        ModelLine& here = model_.lines.back();
        if (tabsTooLong) here.flags |= TabsTooLong;
        if (limit_) here.flags |= ExpansionLimit;
        here.cleaned = Keep(line, length);
        if (const SpecialWord* row = SpecialWordOf(line)) {
            Directive(*row, line);
            continue;
        }
        here.kind = LineKind::Text;
        if (observer_) observer_->Text(line, length);
        char expression[LineSize];
        const char* text = SplitTextLine(line, length, margin_, expression);
        here.expression = Keep(expression, std::strlen(expression));
        // The text is the end of the cleaned line, which SplitTextLine leaves as it is.
        const std::uint32_t skipped = ToU32(static_cast<std::size_t>(text - line));
        here.text = {here.cleaned.offset + skipped, here.cleaned.length - skipped};
        const bool same = expression[0] == '=' && expression[1] == 0;
        if (!same && StrHasText(expression)) ExpressionRefs(expression);
    }
    return 0;
}

int ReadBody(void* context) { return static_cast<Builder*>(context)->Read(); }

}  // namespace

std::vector<BlockStep> ScriptModel::BlockPath(std::uint32_t node) const {
    std::vector<BlockStep> path;
    while (node != 0 && node < blockNodes.size()) {
        path.push_back({blockNodes[node].ifBlock, blockNodes[node].arm});
        node = blockNodes[node].parent;
    }
    return std::vector<BlockStep>(path.rbegin(), path.rend());
}

std::vector<std::uint32_t> ScriptModel::Definitions(SymbolKind kind, const std::string& name) const {
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < refs.size(); ++i)
        if (refs[i].definition && refs[i].kind == kind && refs[i].name == name) found.push_back(i);
    return found;
}

std::vector<std::uint32_t> ScriptModel::Uses(SymbolKind kind, const std::string& name) const {
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < refs.size(); ++i)
        if (!refs[i].definition && refs[i].kind == kind && refs[i].name == name) found.push_back(i);
    return found;
}

ScriptModel BuildScriptModel(const ModelInput& input) {
    ScriptModel model;
    // Held texts tell roughly how much the model will hold: growing it step by step would copy
    // it several times over.
    std::size_t held = 0;
    for (const auto& text : input.texts) held += text.second.size();
    model.store.reserve(held * 3);
    model.lines.reserve(held / 24);
    model.refs.reserve(held / 16);
    Builder builder(input, model);
    Builder* outer = Active;
    Active = &builder;
    WalkRequest walk;
    walk.policy.runCommand = [](const char*) { return 0; };
    walk.policy.openFile = ProvideFile;
    walk.policy.removeFile = [](const char*) {};
    walk.policy.makeCaptureFile = [](char*, std::size_t) -> std::int16_t { return 0; };
    walk.script = input.script.c_str();
    walk.pathPrefix = input.pathPrefix.c_str();
    walk.lookups = &ModelLookups;
    walk.body = ReadBody;
    walk.context = &builder;
    WalkScript(walk);
    Active = outer;
    // A word of #CONFIG's list or of #SET names a configuration when one of that name is defined.
    std::unordered_set<std::string> configs;
    for (const SymbolRef& ref : model.refs)
        if (ref.definition && ref.kind == SymbolKind::Config) configs.insert(ref.name);
    if (!configs.empty())
        for (std::uint32_t index : builder.settingRefs)
            if (configs.count(model.refs[index].name)) model.refs[index].kind = SymbolKind::Config;
    return model;
}
