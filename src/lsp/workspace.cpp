// SPDX-License-Identifier: MIT
// The features of the language server over the script model, velk-lint and velk's own run.
#include "lsp/workspace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <deque>
#include <memory>
#include <set>
#include <unordered_set>

#include "driver/front_end.h"
#include "lint/lint.h"
#include "lint/spelling.h"
#include "lint/suppress.h"
#include "lsp/memory_run.h"
#include "script/dispatch.h"
#include "text/text.h"

// Everything known of one main script.
struct ScriptAnalysis {
    // The key of this analysis in the workspace's map; the other sources of the script find their
    // way here through `mainOf_`.
    std::string mainPath;
    std::string selectionText;                 // "office !debug", for the messages
    ScriptModel model;
    std::vector<std::string> sourcePaths;      // by model source index
    // An over-long physical line is read as several pieces, and a source may be read twice: the
    // table keeps the first model line made of it, which is why it is filled through FirstOf.
    std::vector<std::vector<std::uint32_t>> firstPiece;  // [source][physical line] -> model line, or NoIndex
    std::vector<std::vector<std::uint32_t>> velkLine;    // [source][velk's line] -> model line, or NoIndex
    std::vector<Finding> findings;             // suppressions applied
    // Handed over from the analysis this one replaces, so that Publish can still give an empty
    // list to a path whose diagnostics are gone.
    std::set<std::string> published;           // paths given diagnostics last time
    // While this is false `values` is empty and Publish marks no line as inactive, since nothing
    // is known of what the run would write.
    bool ran = false;                          // velk's run of the selection reached its end observer
    int status = 0;
    std::vector<ViewSwitch> switches;
    std::vector<ViewConfig> configs;
    std::vector<ViewMacro> macros;
    std::vector<ViewFile> files;
    // The keys are in capitals, so a lookup must go through Upper first. A missing key means that
    // velk could not evaluate the expression, which readers must keep apart from 0.
    std::unordered_map<std::string, std::int16_t> values;  // expression -> 1 or 0 under the selection
};

namespace {

// The step through unsigned char is needed: std::toupper is undefined for a negative char, which a
// UTF-8 byte would be where char is signed.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The result is a view into the caller's text and must not outlive it. A text that is empty or all
// blanks gives an empty view.
std::string_view TrimView(std::string_view text) {
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    std::size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

const char* KindName(SymbolKind kind) {
    switch (kind) {
        case SymbolKind::Switch: return "switch";
        case SymbolKind::Config: return "configuration";
        case SymbolKind::Macro: return "macro";
        case SymbolKind::FileTag: return "file tag";
        default: return "name";
    }
}

// The words of a postfix expression.
std::vector<std::string> Words(const std::string& expression) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, so no separate step is needed after the loop. Runs of
    // blanks make no empty words.
    for (char c : expression + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// Why an expression is not what an arm needs: "PROD is false", "!DEBUG" -> "DEBUG is true".
std::string Reason(const std::string& expression, bool wanted) {
    // `wanted` is the value the arm needs, so the expression has the opposite one now. More than
    // one word, or JUSTONE, has no single name to blame and is quoted whole.
    std::vector<std::string> words = Words(expression);
    if (words.size() == 1 && words[0] != "JUSTONE") {
        std::string name = words[0];
        bool negated = false;
        while (!name.empty() && name[0] == '!') negated = !negated, name.erase(0, 1);
        // For "!DEBUG" with `wanted` true, the name is negated, so DEBUG itself must be true for
        // the expression to fail: "DEBUG is true". For "PROD" with `wanted` true there is no
        // negation, and the value is false: "PROD is false".
        bool value = negated ? wanted : !wanted;
        return name + " is " + (value ? "true" : "false");
    }
    return "'" + expression + "' is " + (wanted ? "false" : "true");
}

std::string Join(const std::vector<std::string>& words, const char* between) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

bool IsFileWord(const char* word) {
    static const char* const fileWords[] = {"#SEND", "#CLOSE", "#DELETE", "#READ", "#INCLUD", "#EMPTY"};
    for (const char* w : fileWords)
        if (std::strcmp(word, w) == 0) return true;
    return false;
}

// The bytes ValidNewName accepts in a name; its first byte is held to a stricter rule there.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == '$';
}

// Sets the flag of a number in a table by number.
void Mark(std::vector<bool>& table, std::uint32_t number, bool value) {
    // Growing to at least twice the size keeps a run of rising numbers from copying the table at
    // each step: with 8 entries, number 8 makes 16 of them, not 9.
    if (number >= table.size()) table.resize(std::max<std::size_t>(number + 1, table.size() * 2), false);
    table[number] = value;
}

// Keeps the first model line of a number in a table by number.
void FirstOf(std::vector<std::uint32_t>& table, std::uint32_t number, std::uint32_t index) {
    // New entries start as NoIndex, which is also the test for a number not seen yet; a later
    // reading of the same number changes nothing.
    if (number >= table.size()) table.resize(std::max<std::size_t>(number + 1, table.size() * 2), NoIndex);
    if (table[number] == NoIndex) table[number] = index;
}

// The byte in a line at a column counted in UTF-16 units, as the protocol counts them.
std::uint32_t ByteColumnIn(std::string_view lineText, std::uint32_t utf16Column) {
    // A character counts 2 units when its lead byte is 0xF0 or more, else 1, and its continuation
    // bytes are stepped over with it, so the result does not split a character. For a four-byte
    // character and column 1, `units` goes from 0 to 2 and the result is byte 4, after it. A
    // column past the end gives the length of the line.
    std::uint32_t units = 0, i = 0;
    while (i < lineText.size() && units < utf16Column) {
        unsigned char c = static_cast<unsigned char>(lineText[i]);
        units += c >= 0xF0 ? 2 : 1;
        ++i;
        while (i < lineText.size() && (static_cast<unsigned char>(lineText[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

// Both bounds are checked because the tables grow only as far as the highest number met, and a
// source without lines has an empty one.
std::uint32_t Find(const std::vector<std::vector<std::uint32_t>>& tables, std::uint32_t source, std::uint32_t number) {
    if (source >= tables.size() || number >= tables[source].size()) return NoIndex;
    return tables[source][number];
}

}  // namespace

// `why` is written only when the name is refused. Rename passes its own refusal text here, so
// these sentences reach the user as they are.
bool ValidNewName(const std::string& name, std::string& why) {
    if (name.empty()) {
        why = "the new name is empty";
        return false;
    }
    // The length is counted in bytes.
    if (name.size() > static_cast<std::size_t>(MaxTagLength)) {
        why = "'" + name + "' is longer than " + std::to_string(MaxTagLength) + " characters";
        return false;
    }
    if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') {
        why = "'" + name + "' is not a valid name: it must start with a letter or '_'";
        return false;
    }
    for (char c : name)
        if (!IsNameChar(c)) {
            why = "'" + name + "' is not a valid name: '" + std::string(1, c) + "' may not be in a name";
            return false;
        }
    // The comparison is made in capitals, so "always" is refused as well as "ALWAYS".
    std::string upper = Upper(name);
    if (upper == "JUSTONE" || upper == "ALWAYS" || upper == "DEFAULT") {
        why = "'" + name + "' is a word velk gives its own meaning";
        return false;
    }
    return true;
}

Workspace::Workspace() {
    char buffer[4096];
    // When the working directory can't be read, the root is "/", and ModelName then makes names
    // relative to that.
    root_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
}

Workspace::~Workspace() = default;

void Workspace::SetRoot(const std::string& directory) {
    // A trailing '/' would make ModelName look for a prefix with two of them and match nothing.
    // The root "/" itself keeps its one character.
    root_ = directory;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // Source paths were worked out against the old root and model names depend on it, so neither
    // the analyses nor the links from source to main script can be kept.
    analyses_.clear();
    mainOf_.clear();
    textsCurrent_ = false;  // the names of the buffers depend on the root
}

// Stores the buffer and its line starts, for a new document or a changed one. Cached analyses are
// left as they are: Diagnose or DiagnoseAll has to run before the other features see a model of
// the new text.
void Workspace::Open(const std::string& path, std::string buffer) {
    Document& doc = documents_[path];
    doc.text = std::move(buffer);
    const std::string& text = doc.text;
    // A name that is no absolute path could stand for another buffer's model name: all again then.
    if (path.empty() || path[0] != '/') textsCurrent_ = false;
    // While the flag is set, `texts_` mirrors the documents, so the two entries of this buffer can
    // be replaced in place. Otherwise the next Analyse fills the map again from the start and a
    // copy here would be wasted.
    if (textsCurrent_) {
        texts_[ModelName(path)] = text;
        texts_[path] = text;
    }
    // "ab\ncd" gives {0, 3}. An empty text still has one line, and a text that ends in a newline
    // has an empty last line, as an editor shows it.
    doc.lineStarts.assign(1, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') doc.lineStarts.push_back(static_cast<std::uint32_t>(i + 1));
}

std::string Workspace::DocumentText(const std::string& path) const {
    auto doc = documents_.find(path);
    return doc == documents_.end() ? std::string() : doc->second.text;
}

std::size_t Workspace::Offset(const std::string& text, TextPosition at) {
    std::size_t start = 0;
    for (std::uint32_t line = 0; line < at.line; ++line) {
        std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) return text.size();
        start = newline + 1;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    return start + ByteColumnIn(std::string_view(text).substr(start, end - start), at.character);
}

void Workspace::Close(const std::string& path) {
    documents_.erase(path);
    textsCurrent_ = false;  // a name may stand for the closed buffer and another one
    analyses_.erase(path);
    // Sources that were reached from the closed script lose their link to it, so MainScriptOf
    // takes them as scripts of their own until another analysis claims them.
    for (auto it = mainOf_.begin(); it != mainOf_.end();)
        it = it->second == path ? mainOf_.erase(it) : std::next(it);
}

// Under the root "/w", "/w/lib/a" becomes "lib/a". A path outside the root, or one that is just
// the prefix, is kept whole. The root "/" is a case of its own, as adding a '/' would give "//".
std::string Workspace::ModelName(const std::string& path) const {
    std::string prefix = root_ == "/" ? "/" : root_ + "/";
    if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size()) return path.substr(prefix.size());
    return path;
}

// The way back from a model name to an editor's path. The result has to be spelled exactly as the
// editor spells it, since paths are compared as plain strings throughout.
std::string Workspace::SourcePath(const std::string& name) const {
    if (documents_.count(name)) return name;  // a buffer with no file (an untitled one)
    std::string path = name.empty() || name[0] != '/' ? (root_ == "/" ? "" : root_) + "/" + name : name;
    // "./" and "a/../" as velk's names may hold them; a path an editor names has none.
    std::vector<std::string> parts;
    std::string part;
    // The added '/' ends the last part. With the root "/w", "lib/../a" is split into "w", "lib",
    // "..", "a"; the ".." takes "lib" away, and the result is "/w/a". A ".." with nothing left to
    // take away is dropped.
    for (char c : path + "/") {
        if (c != '/') {
            part += c;
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return "/" + Join(parts, "/");
}

// A link counts only while its main script is open. Otherwise the path stands for itself, which is
// also the answer for a script no analysis has reached as a source.
std::string Workspace::MainScriptOf(const std::string& path) const {
    auto it = mainOf_.find(path);
    if (it != mainOf_.end() && documents_.count(it->second)) return it->second;
    return path;
}

std::set<std::string> Workspace::MainScripts() const {
    std::set<std::string> mains;
    for (const auto& [path, doc] : documents_) mains.insert(MainScriptOf(path));
    return mains;
}

// Each buffer goes in under two names, the one relative to the root and its full path, so that a
// script naming a file either way gets the editor's text.
void Workspace::AddTexts(std::unordered_map<std::string, std::string>& texts) const {
    for (const auto& [path, doc] : documents_) {
        texts[ModelName(path)] = doc.text;
        texts[path] = doc.text;
    }
}

// Returns the cached analysis or makes one on first use; null when neither the path nor its main
// script is open. The object belongs to `analyses_`: the pointer is good until that script is
// analysed again or closed, or the root changes.
ScriptAnalysis* Workspace::Analysis(const std::string& path) {
    std::string main = MainScriptOf(path);
    auto it = analyses_.find(main);
    if (it != analyses_.end()) return it->second.get();
    if (!documents_.count(main) && !documents_.count(path)) return nullptr;
    return &Analyse(main);
}

namespace {

// What the end of velk's run leaves for the analysis.
struct RunCapture {
    // Both pointers are borrowed from Analyse, whose locals they refer to, so a RunCapture must
    // not be kept past that call.
    ScriptAnalysis* analysis;
    const std::vector<std::string>* expressions;
};

void CaptureRun(const RunView& view, void* context) {
    auto* capture = static_cast<RunCapture*>(context);
    ScriptAnalysis& a = *capture->analysis;
    a.ran = true;
    a.status = view.Status();
    a.switches = view.Switches();
    a.configs = view.Configs();
    a.macros = view.Macros();
    a.files = view.Files();
    // An expression that fails to evaluate gets no entry rather than a 0, so that Publish and
    // Hover can tell "unknown" from "false".
    for (const std::string& expression : *capture->expressions) {
        std::int16_t value = 0;
        if (view.Evaluate(expression.c_str(), value)) a.values[expression] = value;
    }
    // Derived switches have their value only through an evaluation.
    for (const ViewSwitch& s : a.switches) {
        std::int16_t value = 0;
        if (view.Evaluate(s.tag.c_str(), value)) a.values[s.tag] = value;
    }
}

}  // namespace

// Builds everything anew, whether or not an analysis is cached: the checks give the model and
// findings, the model gives the line tables and the expressions to evaluate, and a run in memory
// gives their values. The result then replaces the cached one, and the reference returned is to
// the object `analyses_` owns.
ScriptAnalysis& Workspace::Analyse(const std::string& mainPath) {
    auto owned = std::make_unique<ScriptAnalysis>();
    ScriptAnalysis& a = *owned;
    a.mainPath = mainPath;
    a.selectionText = settings_.selection.empty() ? "no selection" : Join(settings_.selection, " ");
    std::string script = ModelName(mainPath);
    // One build of the model serves the checks and every feature.
    LintOptions lint;
    lint.script = script;
    lint.names = settings_.selection;
    lint.inheritEnvironment = settings_.inheritEnvironment;
    // The buffers by name are kept between analyses: only a change copies a text.
    if (!textsCurrent_) {
        texts_.clear();
        AddTexts(texts_);
    }
    // The map is about to be moved out. If the work below were left early, for example by an
    // exception, the flag would make the next analysis rebuild the map instead of using an emptied
    // one.
    textsCurrent_ = false;  // until they are back from the checks
    lint.texts = std::move(texts_);
    lint.maxLines = settings_.maxLines;
    LintResult found;
    LintScript(lint, found);
    // Suppressions are applied while the findings and the suppressions are still together in
    // `found`; after the moves below only the remaining findings are kept.
    ApplySuppressions(found.findings, found.suppressions);
    a.findings = std::move(found.findings);
    a.model = std::move(found.model);

    // Runs parallel to the model's sources, so that a line's `source` indexes this list and both
    // line tables alike.
    for (const ModelSource& source : a.model.sources) a.sourcePaths.push_back(SourcePath(source.name));
    // Line numbers of a source count the lines read from it, so these tables stay as large as the model.
    a.firstPiece.resize(a.model.sources.size());
    a.velkLine.resize(a.model.sources.size());
    for (std::uint32_t i = 0; i < a.model.lines.size(); ++i) {
        const ModelLine& line = a.model.lines[i];
        if (line.source >= a.model.sources.size()) continue;
        FirstOf(a.firstPiece[line.source], line.physicalLine, i);
        FirstOf(a.velkLine[line.source], line.line, i);
    }

    // The expressions whose values under the selection the inactive lines and hovers need.
    // Most lines repeat a margin: each text as written is taken once (a view into the model),
    // then the few distinct ones are put in capitals and sorted, as a set would give them.
    std::unordered_set<std::string_view> written;
    // The set holds views, so the model's text must stay put while it is in use: the model was
    // moved to its final place above and is not changed from here on.
    written.reserve(a.model.lines.size());
    for (const ModelLine& line : a.model.lines) {
        if (line.kind == LineKind::Comment) continue;
        std::string_view expression = a.model.Text(line.expression);
        // These two need no evaluation: Publish takes an empty margin as written and gives "=" the
        // value of the line before.
        if (line.kind == LineKind::Text && (expression.empty() || expression == "=")) continue;
        // Of the directives only #IF has an expression whose value decides on lines; a directive
        // without a known word has a negative index and must be sorted out before the table is
        // read.
        if (line.kind == LineKind::Directive && (line.word < 0 || std::strcmp(SpecialWordTable[line.word].word, "#IF") != 0))
            continue;
        written.insert(expression);
    }
    std::vector<std::string> expressions;
    expressions.reserve(written.size());
    // Publish and Hover look values up in capitals. This can make equal texts of different ones,
    // "debug" and "DEBUG" for instance, which is why duplicates are removed after the sort
    // although the set had none.
    for (std::string_view expression : written) expressions.push_back(Upper(std::string(expression)));
    std::sort(expressions.begin(), expressions.end());
    expressions.erase(std::unique(expressions.begin(), expressions.end()), expressions.end());
    // Without a readable script there is nothing to run: `ran` stays false, and the findings are
    // still returned.
    if (a.model.scriptRead) {
        MemoryRunRequest run;
        run.script = script;
        run.names = settings_.selection;
        run.inheritEnvironment = settings_.inheritEnvironment;
        // The run reads the same map the checks used, by pointer. It can go back to the member
        // only when the run is over.
        run.texts = &lint.texts;
        RunCapture capture{&a, &expressions};
        run.atEnd = CaptureRun;
        run.context = &capture;
        RunInMemory(run);
    }
    texts_ = std::move(lint.texts);
    textsCurrent_ = true;

    auto old = analyses_.find(mainPath);
    // Taken before the new analysis is stored, because storing it destroys the old one.
    if (old != analyses_.end()) a.published = std::move(old->second->published);
    // Links each source to this script, so a request about an included file is answered from it.
    // When two scripts read the same source, the one analysed last holds the link. The main script
    // gets no link to itself.
    for (const std::string& path : a.sourcePaths)
        if (path != mainPath) mainOf_[path] = mainPath;
    analyses_[mainPath] = std::move(owned);
    return a;
}

std::string Workspace::LineText(const ScriptAnalysis& analysis, const std::string& path, std::uint32_t line) const {
    return std::string(LineView(analysis, path, line));
}

// An open buffer is read through its line starts; another source is read from the model. `line`
// counts from 0. The view points into the document or the model, so it must not be kept over an
// Open, a Close or a new analysis; LineText gives a copy.
std::string_view Workspace::LineView(const ScriptAnalysis& analysis, const std::string& path, std::uint32_t line) const {
    auto doc = documents_.find(path);
    if (doc != documents_.end()) {
        const Document& d = doc->second;
        if (line >= d.lineStarts.size()) return {};
        std::uint32_t start = d.lineStarts[line];
        // The last line has no following start and ends with the text. The newline, and a '\r'
        // before it, are taken off below, so they don't count as columns.
        std::uint32_t end = line + 1 < d.lineStarts.size() ? d.lineStarts[line + 1] : d.text.size();
        std::string_view text(d.text.data() + start, end - start);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        return text;
    }
    for (std::uint32_t source = 0; source < analysis.sourcePaths.size(); ++source) {
        if (analysis.sourcePaths[source] != path) continue;
        // The model counts physical lines from 1, the editor from 0. The search goes on after a
        // miss, because the same path may stand under several source indexes.
        std::uint32_t found = Find(analysis.firstPiece, source, line + 1);
        if (found != NoIndex) return analysis.model.Text(analysis.model.lines[found].raw);
    }
    return "";
}

// The opposite of ByteColumnIn: a character is counted at its lead byte, so a column in the middle
// of one gives the column after it.
std::uint32_t Workspace::Utf16Column(std::string_view lineText, std::uint32_t byteColumn) const {
    std::uint32_t units = 0;
    for (std::uint32_t i = 0; i < byteColumn && i < lineText.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lineText[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        units += c >= 0xF0 ? 2 : 1;        // beyond the basic plane: a surrogate pair
    }
    // Columns past the end count one unit per byte: for the line "ab", byte column 5 gives 2 + 3 =
    // 5. This keeps a range that goes beyond the text from shrinking.
    if (byteColumn > lineText.size()) units += byteColumn - static_cast<std::uint32_t>(lineText.size());
    return units;
}

std::uint32_t Workspace::ByteColumn(const std::string& lineText, std::uint32_t utf16Column) const {
    return ByteColumnIn(lineText, utf16Column);
}

// Turns a name's 1-based line and byte columns into the editor's 0-based position in UTF-16 units.
// A line or column of 0 is taken as the first one, which also keeps the subtraction from wrapping
// round.
TextLocation Workspace::RefLocation(const ScriptAnalysis& a, const SymbolRef& ref) const {
    const ModelLine& line = a.model.lines[ref.line];
    TextLocation where;
    where.path = a.sourcePaths[line.source];
    std::uint32_t row = line.physicalLine ? line.physicalLine - 1 : 0;
    std::string text = LineText(a, where.path, row);
    where.range.start = {row, Utf16Column(text, ref.startColumn ? ref.startColumn - 1 : 0)};
    where.range.end = {row, Utf16Column(text, ref.endColumn ? ref.endColumn - 1 : 0)};
    return where;
}

// `at` is the editor's position. With `unanswered`, names of kind Unknown are found too, as Hover
// needs them for its message about names that expand to nothing. Null means that no name touches
// the position.
const SymbolRef* Workspace::RefAt(const ScriptAnalysis& a, const std::string& path, TextPosition at,
                                  std::uint32_t* lineIndex, bool unanswered) const {
    std::string text = LineText(a, path, at.line);
    std::uint32_t column = ByteColumn(text, at.character) + 1;
    const SymbolRef* best = nullptr;
    for (const SymbolRef& ref : a.model.refs) {
        const ModelLine& line = a.model.lines[ref.line];
        if (line.physicalLine != at.line + 1 || a.sourcePaths[line.source] != path) continue;
        // The end counts too, so that a cursor just after a name finds it.
        if (ref.startColumn <= column && column <= ref.endColumn && (unanswered || ref.kind != SymbolKind::Unknown)) {
            // With a name at columns 3 to 6, end exclusive, a cursor at 4 settles it at once. At 6
            // the name is kept only for the time being: another one that starts at 6 holds the
            // cursor itself and takes its place.
            best = &ref;
            if (column < ref.endColumn) break;
        }
    }
    // The first model line of the physical line is reported even when no name was found. When
    // there is none, the variable is not touched, so the caller has to set it to NoIndex
    // beforehand.
    if (lineIndex)
        for (std::uint32_t i = 0; i < a.model.lines.size(); ++i) {
            const ModelLine& line = a.model.lines[i];
            if (line.physicalLine == at.line + 1 && a.sourcePaths[line.source] == path) {
                *lineIndex = i;
                break;
            }
        }
    return best;
}

// Goes past the cache and analyses again; this is how a changed buffer gets into the model the
// other features use.
std::map<std::string, std::vector<EditorDiagnostic>> Workspace::Diagnose(const std::string& path) {
    return Publish(Analyse(MainScriptOf(path)));
}

std::map<std::string, std::vector<EditorDiagnostic>> Workspace::DiagnoseAll() {
    std::map<std::string, std::vector<EditorDiagnostic>> all;
    // MainScripts returns a set of its own, so the links that Analyse adds to `mainOf_` on the way
    // don't disturb the loop.
    for (const std::string& main : MainScripts())
        for (auto& [path, list] : Publish(Analyse(main))) all[path] = std::move(list);
    return all;
}

std::map<std::string, std::vector<EditorDiagnostic>> Workspace::Publish(ScriptAnalysis& a) {
    std::map<std::string, std::vector<EditorDiagnostic>> out;
    // Naming a path here creates an empty list for it. Paths that had diagnostics last time and
    // the sources of this time thus appear even without findings, and the editor can drop its old
    // marks.
    for (const std::string& path : a.published) out[path];
    for (const std::string& path : a.sourcePaths) out[path];
    std::unordered_map<std::string, std::string> pathOfName;
    for (std::size_t i = 0; i < a.model.sources.size(); ++i) pathOfName[a.model.sources[i].name] = a.sourcePaths[i];

    for (const Finding& f : a.findings) {
        auto p = pathOfName.find(f.file);
        // A file that is not among the model's sources is resolved like a source name, so its
        // findings are not lost.
        std::string path = p != pathOfName.end() ? p->second : SourcePath(f.file);
        EditorDiagnostic d;
        std::uint32_t row = f.line ? f.line - 1 : 0;
        std::uint32_t shift = 0;
        // velk counts each piece of an over-long line; the editor counts the line once.
        for (std::uint32_t source = 0; source < a.sourcePaths.size(); ++source) {
            if (a.sourcePaths[source] != path) continue;
            std::uint32_t found = Find(a.velkLine, source, f.line);
            if (found == NoIndex) continue;
            const ModelLine& line = a.model.lines[found];
            row = line.physicalLine ? line.physicalLine - 1 : row;
            // Moves columns from the piece to the whole line. With an offset of 256, column 5 of
            // the piece becomes byte column 256 + 4 = 260, counted from 0.
            shift = line.columnOffset;
            break;
        }
        std::string_view text = LineView(a, path, row);
        d.range.start = {row, Utf16Column(text, shift + (f.column ? f.column - 1 : 0))};
        d.range.end = {row, Utf16Column(text, shift + (f.endColumn ? f.endColumn - 1 : 0))};
        // A range must not be empty, or the editor would have nothing to mark. A finding at column
        // 3 without an end column gives start 2 and end 0; on a line of 10 characters the end
        // becomes 10. At the end of a line the range is one unit wide.
        if (d.range.end.character <= d.range.start.character)
            d.range.end.character = std::max<std::uint32_t>(d.range.start.character + 1, Utf16Column(text, text.size()));
        switch (f.severity) {
            case Severity::Error: d.level = DiagnosticLevel::Error; break;
            case Severity::Warning: d.level = DiagnosticLevel::Warning; break;
            case Severity::Info: d.level = DiagnosticLevel::Information; break;
            default: d.level = DiagnosticLevel::Hint; break;
        }
        d.code = f.code;
        d.message = f.message;
        d.unnecessary = false;
        out[path].push_back(std::move(d));
    }

    // Inactive lines: each (source, line) is inactive only when no reading of it is written.
    if (a.ran) {
        // By source and physical line: the reason a line is not written (nullptr: none found), and
        // whether some reading of it is written. Reasons live in nodeReason and marginReasons.
        std::vector<std::vector<const std::string*>> inactive(a.sourcePaths.size());
        std::vector<std::vector<bool>> active(a.sourcePaths.size());
        // A deque, because the margin table and the lists of inactive lines keep pointers to these
        // strings: adding at the end of a deque leaves its elements where they are, while a vector
        // could move them.
        std::deque<std::string> marginReasons;
        std::vector<std::int16_t> ifValue(a.model.ifBlocks.size(), -1);
        for (std::size_t i = 0; i < a.model.ifBlocks.size(); ++i) {
            std::string e = Upper(std::string(a.model.Text(a.model.lines[a.model.ifBlocks[i].ifLine].expression)));
            auto v = a.values.find(e);
            if (v != a.values.end()) ifValue[i] = v->second;
        }
        // Per block node: -2 not worked out yet, -1 unknown, 0 written, 1 not written (nodeReason
        // says why: the outermost arm that the selection does not take).
        std::vector<std::int8_t> nodeState(a.model.blockNodes.size(), -2);
        std::vector<std::string> nodeReason(a.model.blockNodes.size());
        // The outermost node lies in no #IF, so it is written. It is also where the climb through
        // the parents in BlockState comes to an end.
        if (!nodeState.empty()) nodeState[0] = 0;
        auto BlockState = [&](std::uint32_t node) -> std::int8_t {
            if (node == 0) return 0;  // outside every #IF (a script without one has no node list)
            if (node >= nodeState.size()) return -1;
            // The nodes climbed through are kept so that they can be settled from the outermost
            // inwards: a node's state depends on its parent's. The results stay in `nodeState`, so
            // each node is worked out once however many lines are in it.
            std::vector<std::uint32_t> chain;
            while (nodeState[node] == -2) {
                chain.push_back(node);
                node = a.model.blockNodes[node].parent;
                if (node >= nodeState.size()) return -1;
            }
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const BlockNode& n = a.model.blockNodes[*it];
                // When the block around is not written, or not known, the inner condition has no
                // say, and the inner node takes over both state and reason.
                std::int8_t outer = nodeState[n.parent];
                if (outer != 0) {
                    nodeState[*it] = outer;
                    nodeReason[*it] = nodeReason[n.parent];
                    continue;
                }
                // Arm 0 is written when the condition is 1, another arm when it is 0. With PROD at
                // 0, the lines of arm 0 are not written because "PROD is false", and those of arm
                // 1 are. With PROD at 1 it is the other way round.
                std::int16_t v = ifValue[n.ifBlock];
                if (v < 0) {
                    nodeState[*it] = -1;
                } else if ((v == 1) != (n.arm == 0)) {
                    nodeState[*it] = 1;
                    nodeReason[*it] =
                        Reason(Trim(a.model.Text(a.model.lines[a.model.ifBlocks[n.ifBlock].ifLine].expression)), n.arm == 0);
                } else {
                    nodeState[*it] = 0;
                }
            }
            // The first node of the chain is the one asked for. An empty chain means its state was
            // known already, and `node` has not moved.
            return nodeState[chain.empty() ? node : chain.front()];
        };
        // Margin as written (a view into the model) -> 1, 0, or -1 unknown, and why it is not written.
        struct Margin {
            std::int16_t value;
            // Set only for a value of 0; it points into `marginReasons`.
            const std::string* reason;
        };
        std::unordered_map<std::string_view, Margin> marginValue;
        static const std::string lineBefore = "the line before is not written";
        // The value that "=" repeats. It starts at 1, so a "=" with no margin before it counts as
        // written.
        std::int16_t last = 1;
        for (std::uint32_t i = 0; i < a.model.lines.size(); ++i) {
            const ModelLine& line = a.model.lines[i];
            const std::string* reason = nullptr;
            std::int8_t state = BlockState(line.block);
            bool known = state >= 0;
            // A block that is not written decides alone: with a reason set here, the margin below
            // is not looked at and `last` keeps its value.
            if (state == 1 && !nodeReason[line.block].empty()) reason = &nodeReason[line.block];
            if (known && !reason && line.kind == LineKind::Text) {
                std::string_view e = TrimView(a.model.Text(line.expression));
                std::int16_t v = 1;
                const std::string* why = &lineBefore;
                if (e == "=") {
                    v = last;
                } else if (!e.empty()) {
                    auto cached = marginValue.find(e);
                    if (cached == marginValue.end()) {
                        auto found = a.values.find(Upper(std::string(e)));
                        std::int16_t value = found == a.values.end() ? -1 : found->second;
                        // Made once for each distinct margin as written, since the answer is
                        // cached right after; the many lines that share the margin share the
                        // string.
                        if (value == 0) marginReasons.push_back(Reason(std::string(e), true));
                        cached = marginValue.emplace(e, Margin{value, value == 0 ? &marginReasons.back() : nullptr}).first;
                    }
                    if (cached->second.value < 0) known = false;
                    else v = cached->second.value, why = cached->second.reason;
                }
                // An empty margin sets this to 1 and a "=" passes it on, so a chain of "=" lines
                // follows the last margin before them. A margin of unknown value leaves it as it
                // was.
                if (known) last = v;
                if (known && !v) reason = why;
            }
            if (line.source >= a.sourcePaths.size()) continue;
            if (!known || !reason || reason->empty()) {
                // A line of unknown state counts as written here, so that it is not shown as
                // inactive on a guess. A comment says nothing either way and must not keep another
                // reading of the same line from being marked.
                if (line.kind != LineKind::Comment) Mark(active[line.source], line.physicalLine, true);
                continue;
            }
            std::vector<const std::string*>& reasons = inactive[line.source];
            if (line.physicalLine >= reasons.size())
                reasons.resize(std::max<std::size_t>(line.physicalLine + 1, reasons.size() * 2), nullptr);
            // When several readings of a line are not written, the reason of the first is the one
            // shown.
            if (!reasons[line.physicalLine]) reasons[line.physicalLine] = reason;
        }
        // Consecutive lines of a source with the same reason make one range.
        const std::string* prevReason = nullptr;
        std::uint32_t prevSource = NoIndex, prevLine = 0;
        // Points into a list of `out`. Adding to that list could move the element, but this loop
        // sets the pointer anew after each addition, so it stays good.
        EditorDiagnostic* open = nullptr;
        for (std::uint32_t source = 0; source < inactive.size(); ++source) {
            for (std::uint32_t number = 0; number < inactive[source].size(); ++number) {
                if (!inactive[source][number]) continue;
                // One written reading is enough to keep a line out, for example in a source that
                // is included twice with different conditions around it.
                if (number < active[source].size() && active[source][number]) continue;
                const std::string& reason = *inactive[source][number];
                const std::string& path = a.sourcePaths[source];
                std::uint32_t row = number ? number - 1 : 0;
                std::string_view text = LineView(a, path, row);
                if (open && source == prevSource && number == prevLine + 1 && reason == *prevReason) {
                    open->range.end = {row, Utf16Column(text, text.size())};
                } else {
                    EditorDiagnostic d;
                    d.range.start = {row, 0};
                    d.range.end = {row, Utf16Column(text, text.size())};
                    d.level = DiagnosticLevel::Hint;
                    d.message = "not written for " + a.selectionText + ": " + reason;
                    // Tells these marks from findings. They also carry no code, and that is how
                    // CodeActions passes over them.
                    d.unnecessary = true;
                    out[path].push_back(std::move(d));
                    open = &out[path].back();
                }
                prevSource = source, prevLine = number, prevReason = &reason;
            }
        }
    }
    // Remembers which lists were not empty; the next analysis takes this set over and empties
    // those that have nothing more to say.
    a.published.clear();
    for (const auto& [path, list] : out)
        if (!list.empty()) a.published.insert(path);
    return out;
}

// ---- Questions about names ----

namespace {

std::string Place(const std::string& root, const std::string& path, std::uint32_t line) {
    std::string shown = path.compare(0, root.size() + 1, root + "/") == 0 ? path.substr(root.size() + 1) : path;
    return shown + ":" + std::to_string(line);
}

std::string Quoted(const std::string& text) { return "`" + text + "`"; }

}  // namespace

// Answers for a name under the cursor, or else for the margin of the line; an empty string means
// there is nothing to show. Definitions come from the model, values and texts from the run, so a
// name can have the one without the other.
std::string Workspace::Hover(const std::string& path, TextPosition at) {
    ScriptAnalysis* found = Analysis(path);
    if (!found) return "";
    ScriptAnalysis& a = *found;
    std::uint32_t lineIndex = NoIndex;
    const SymbolRef* ref = RefAt(a, path, at, &lineIndex, true);
    if (ref && ref->kind == SymbolKind::Unknown)
        return "**name** " + Quoted("%" + ref->name + "%") + "\n\nexpands to nothing for " + a.selectionText +
               ": no macro, file tag, switch" + (settings_.inheritEnvironment ? ", environment variable" : "") +
               " or built-in name answers it";
    // Distinguishes a run that ended without this value from a script that has had no run to its
    // end.
    auto valueOf = [&](const std::string& expression) -> std::string {
        auto v = a.values.find(Upper(expression));
        if (v == a.values.end()) return a.ran ? "unknown (velk stops before it is known)" : "unknown";
        return v->second ? "TRUE" : "FALSE";
    };
    std::string out;
    if (!ref) {
        // A margin: the value of its expression.
        if (lineIndex == NoIndex) return "";
        const ModelLine& line = a.model.lines[lineIndex];
        std::string text = LineText(a, path, at.line);
        std::uint32_t column = ByteColumn(text, at.character);
        std::string expression = Trim(a.model.Text(line.expression));
        // The margin is what is left of the line when its text is taken off the end. In "DEBUG
        // hello" the text has 5 of 12 bytes, so a cursor before byte 7 is in the margin. The min
        // keeps the subtraction from going below zero.
        if (line.kind == LineKind::Text && !expression.empty() && expression != "=" &&
            column < text.size() - std::min(text.size(), std::string(a.model.Text(line.text)).size())) {
            return "**margin** " + Quoted(expression) + "\n\n" + valueOf(expression) + " for " + a.selectionText;
        }
        return "";
    }
    std::vector<std::uint32_t> defs = a.model.Definitions(ref->kind, ref->name);
    out = "**" + std::string(KindName(ref->kind)) + "** " + Quoted(ref->name);
    if (!defs.empty()) {
        const SymbolRef& def = a.model.refs[defs.front()];
        const ModelLine& line = a.model.lines[def.line];
        out += "\n\ndefined at " + Place(root_, a.sourcePaths[line.source], line.physicalLine) + ": " +
               Quoted(Trim(a.model.Text(line.raw)));
        // Only the first definition is shown in full; the count stands for the others.
        if (defs.size() > 1) out += " (and " + std::to_string(defs.size() - 1) + " more)";
    } else {
        out += "\n\nnot defined in the sources reached";
    }
    switch (ref->kind) {
        case SymbolKind::Switch: {
            const ViewSwitch* sw = nullptr;
            for (const ViewSwitch& s : a.switches)
                if (s.tag == ref->name) sw = &s;
            // The run does not know this switch, so only the place of its definition is shown.
            if (!sw) break;
            if (!sw->expression.empty()) {
                out += "\n\nderived: " + Quoted(sw->expression) + " = " + valueOf(sw->tag) + " for " + a.selectionText;
                break;
            }
            out += "\n\n" + valueOf(sw->tag) + " for " + a.selectionText;
            // Why: the selection names it, or a configuration it selects sets it.
            std::string why;
            // Looks for the switch among a configuration's settings, without their '!', but quotes
            // the setting as it is written, so "set by configuration OFFICE (!DEBUG)" tells which
            // way it was set.
            auto setBy = [&](const ViewConfig& c) {
                for (const std::string& setting : Words(c.settings)) {
                    std::string s = setting;
                    while (!s.empty() && s[0] == '!') s.erase(0, 1);
                    if (s == sw->tag) why = "set by configuration " + c.tag + " (" + setting + ")";
                }
            };
            // Goes through the selection in order and stops at the first entry that accounts for
            // the switch, either by naming it or through a configuration of that name.
            for (const std::string& name : settings_.selection) {
                std::string bare = Upper(name);
                while (!bare.empty() && bare[0] == '!') bare.erase(0, 1);
                if (bare == sw->tag) {
                    why = "set on the selection (" + name + ")";
                    break;
                }
                for (const ViewConfig& c : a.configs)
                    if (c.tag == bare) setBy(c);
                if (!why.empty()) break;
            }
            // ALWAYS and DEFAULT are asked only after the selection itself has given no reason,
            // and DEFAULT only when the selection is empty.
            if (why.empty())
                for (const ViewConfig& c : a.configs)
                    if (c.tag == "ALWAYS" || (c.tag == "DEFAULT" && settings_.selection.empty())) setBy(c);
            if (why.empty()) why = "as defined (no configuration of the selection sets it)";
            out += ", " + why;
            break;
        }
        case SymbolKind::Config:
            for (const ViewConfig& c : a.configs)
                if (c.tag == ref->name) {
                    out += "\n\nsets " + Quoted(c.settings);
                    bool selected = false;
                    // The '!' is left on here, unlike in the search for a switch's reason:
                    // "!office" does not count as selecting OFFICE.
                    for (const std::string& name : settings_.selection)
                        if (Upper(name) == c.tag) selected = true;
                    if (c.tag == "ALWAYS") selected = true;
                    // DEFAULT goes by whether the selection is empty, and this overrides a match
                    // by name from the loop above.
                    if (c.tag == "DEFAULT") selected = settings_.selection.empty();
                    out += selected ? "\n\nselected" : "\n\nnot selected";
                    out += " for " + a.selectionText;
                }
            break;
        case SymbolKind::Macro: {
            // This is the environment of the server's own process, and it is asked only when the
            // settings let scripts inherit it.
            const char* env = settings_.inheritEnvironment ? std::getenv(ref->name.c_str()) : nullptr;
            const ViewMacro* macro = nullptr;
            for (const ViewMacro& m : a.macros)
                if (Upper(m.tag) == ref->name) macro = &m;
            // Expansion asks the environment first, then the built-in names, then the macros.
            if (env) out += "\n\nexpands to " + Quoted(env) + " (from the environment)";
            else if (ref->name.compare(0, 4, "VELK") == 0 && !macro) out += "\n\nbuilt-in name";
            else if (macro) out += "\n\nexpands to " + Quoted(macro->text) + " (macro)";
            break;
        }
        case SymbolKind::FileTag:
            for (const ViewFile& f : a.files)
                if (f.tag == ref->name) {
                    // The type indexes this array, so a value outside 0 to 2 is caught first and
                    // shown as plain "file".
                    static const char* const types[] = {"output file", "data file", "source file"};
                    out += "\n\n" + std::string(f.type >= 0 && f.type <= 2 ? types[f.type] : "file") + " " + Quoted(f.name);
                }
            break;
        default: break;
    }
    return out;
}

std::vector<TextLocation> Workspace::Definition(const std::string& path, TextPosition at) {
    std::vector<TextLocation> out;
    ScriptAnalysis* a = Analysis(path);
    if (!a) return out;
    const SymbolRef* ref = RefAt(*a, path, at, nullptr);
    if (!ref) return out;
    for (std::uint32_t i : a->model.Definitions(ref->kind, ref->name)) out.push_back(RefLocation(*a, a->model.refs[i]));
    return out;
}

std::vector<TextLocation> Workspace::References(const std::string& path, TextPosition at, bool withDefinitions) {
    std::vector<TextLocation> out;
    ScriptAnalysis* a = Analysis(path);
    if (!a) return out;
    const SymbolRef* ref = RefAt(*a, path, at, nullptr);
    if (!ref) return out;
    // A source that is read twice puts the same name into the model twice; the editor should get
    // each place once.
    std::set<std::tuple<std::string, std::uint32_t, std::uint32_t>> seen;
    for (const SymbolRef& r : a->model.refs) {
        // A pattern matches the name without spelling it, so it is not listed as a reference.
        if (r.kind != ref->kind || r.name != ref->name || r.pattern || (r.definition && !withDefinitions)) continue;
        TextLocation where = RefLocation(*a, r);
        if (seen.insert({where.path, where.range.start.line, where.range.start.character}).second) out.push_back(where);
    }
    return out;
}

std::vector<EditorSymbol> Workspace::DocumentSymbols(const std::string& path) {
    std::vector<EditorSymbol> out;
    ScriptAnalysis* a = Analysis(path);
    if (!a) return out;
    // Keyed by kind and name, so a name defined several times in the document is listed once, at
    // its first definition in the model's order.
    std::set<std::pair<int, std::string>> seen;
    for (const SymbolRef& r : a->model.refs) {
        if (!r.definition || a->sourcePaths[a->model.lines[r.line].source] != path) continue;
        if (!seen.insert({static_cast<int>(r.kind), r.name}).second) continue;
        out.push_back({r.name, r.kind, RefLocation(*a, r), KindName(r.kind)});
    }
    return out;
}

std::vector<EditorSymbol> Workspace::WorkspaceSymbols(const std::string& query) {
    std::vector<EditorSymbol> out;
    // Names in the model are in capitals, which makes the search independent of case. It finds the
    // query anywhere in a name, so an empty query lists every definition.
    std::string wanted = Upper(query);
    std::set<std::string> mains = MainScripts();
    // The place is part of the key: a source shared by two scripts gives one entry, while
    // definitions of one name in different places are each listed.
    std::set<std::tuple<int, std::string, std::string, std::uint32_t>> seen;
    for (const std::string& main : mains) {
        ScriptAnalysis* a = Analysis(main);
        if (!a) continue;
        for (const SymbolRef& r : a->model.refs) {
            if (!r.definition || r.name.find(wanted) == std::string::npos) continue;
            TextLocation where = RefLocation(*a, r);
            if (!seen.insert({static_cast<int>(r.kind), r.name, where.path, where.range.start.line}).second) continue;
            out.push_back({r.name, r.kind, where, KindName(r.kind)});
        }
    }
    return out;
}

// `range` and `name` are meant to be read only when the result is true. Rename calls this first,
// so whatever is refused here can't be renamed there either.
bool Workspace::RenameRange(const std::string& path, TextPosition at, TextRange& range, std::string& name) {
    ScriptAnalysis* a = Analysis(path);
    if (!a) return false;
    const SymbolRef* ref = RefAt(*a, path, at, nullptr);
    if (!ref || ref->pattern) return false;
    // A %NAME% is renamed without its '%'s; the built-in names are no one's to rename.
    if (ref->kind == SymbolKind::Macro && a->model.Definitions(ref->kind, ref->name).empty()) return false;
    TextLocation where = RefLocation(*a, *ref);
    range = where.range;
    std::string text = LineText(*a, path, range.start.line);
    // The range is in UTF-16 units, as the editor wants it, and has to be turned back into bytes
    // before the text can be cut.
    std::uint32_t from = ByteColumn(text, range.start.character), to = ByteColumn(text, range.end.character);
    name = text.substr(from, to - from);
    if (name.size() >= 2 && name.front() == '%' && name.back() == '%') {
        name = name.substr(1, name.size() - 2);
        // A '%' is one byte and one unit, so the range can be narrowed without converting again:
        // "%NAME%" at characters 4 to 10 becomes 5 to 9.
        range.start.character += 1;
        range.end.character -= 1;
    }
    return true;
}

// Either the whole rename is possible or it is refused with a reason. On a refusal in the last
// loop `edits` may already hold changes for earlier places, so the caller must use it only when
// the result is true.
bool Workspace::Rename(const std::string& path, TextPosition at, const std::string& newName,
                       std::map<std::string, std::vector<TextEdit>>& edits, std::string& refusal) {
    ScriptAnalysis* a = Analysis(path);
    TextRange range;
    std::string oldName;
    if (!a || !RenameRange(path, at, range, oldName)) {
        refusal = "no switch, configuration, macro or file tag to rename here";
        return false;
    }
    // Not null here: RenameRange has just found a name at the same position in the same analysis.
    const SymbolRef* ref = RefAt(*a, path, at, nullptr);
    if (!ValidNewName(newName, refusal)) return false;
    std::string upper = Upper(newName);
    // Compared in capitals, so a change of case alone is refused too.
    if (upper == ref->name) {
        refusal = "'" + newName + "' is the name it has";
        return false;
    }
    // Switches and configurations share the selection's names; macros and file tags share %NAME%.
    for (const SymbolRef& r : a->model.refs) {
        // Definitions of every kind count, not just those of the kind being renamed.
        if (!r.definition || r.name != upper) continue;
        refusal = "'" + newName + "' is taken: a " + KindName(r.kind) + " of that name is defined at " +
                  Place(root_, a->sourcePaths[a->model.lines[r.line].source], a->model.lines[r.line].physicalLine);
        return false;
    }
    for (const SymbolRef& r : a->model.refs) {
        if (r.kind != ref->kind || r.name != ref->name) continue;
        // A pattern may match other names as well, so there is no replacement that would keep its
        // meaning.
        if (r.pattern) {
            refusal = "a wildcard pattern at " + Place(root_, a->sourcePaths[a->model.lines[r.line].source],
                                                       a->model.lines[r.line].physicalLine) +
                      " matches " + ref->name + "; rename it by hand";
            return false;
        }
        TextLocation where = RefLocation(*a, r);
        std::string text = LineText(*a, where.path, where.range.start.line);
        std::uint32_t from = ByteColumn(text, where.range.start.character);
        std::uint32_t to = ByteColumn(text, where.range.end.character);
        std::string written = text.substr(from, to - from);
        if (written.size() >= 2 && written.front() == '%' && written.back() == '%') {
            where.range.start.character += 1;
            where.range.end.character -= 1;
            written = written.substr(1, written.size() - 2);
        }
        std::size_t bang = written.find_first_not_of('!');
        // The edit starts after the '!'s, so that a negated use stays negated: "!debug" renamed to
        // "trace" becomes "!trace".
        if (bang != std::string::npos && bang > 0) where.range.start.character += static_cast<std::uint32_t>(bang);
        // The source has to spell the name at this very place. Where the model got the name by
        // expanding something else, an edit would overwrite the text that produced it.
        if (Upper(written.substr(bang == std::string::npos ? 0 : bang)) != ref->name) {
            refusal = "the name at " + Place(root_, where.path, where.range.start.line + 1) +
                      " comes from an expansion; rename it by hand";
            return false;
        }
        std::vector<TextEdit>& list = edits[where.path];
        bool duplicate = false;
        // A source read more than once yields the same place again, and overlapping edits are not
        // allowed in a WorkspaceEdit.
        for (const TextEdit& e : list)
            if (e.range.start.line == where.range.start.line && e.range.start.character == where.range.start.character)
                duplicate = true;
        if (!duplicate) list.push_back({where.range, newName});
    }
    return true;
}

// ---- Completion and code actions ----

std::vector<CompletionEntry> Workspace::Completion(const std::string& path, TextPosition at) {
    std::vector<CompletionEntry> out;
    ScriptAnalysis* a = Analysis(path);
    std::string text = a ? LineText(*a, path, at.line) : std::string();
    if (!a) {
        auto doc = documents_.find(path);
        if (doc == documents_.end()) return out;
    }
    // Only what stands before the cursor decides what is offered; the rest of the line is not
    // looked at.
    std::string before = text.substr(0, std::min<std::size_t>(ByteColumn(text, at.character), text.size()));
    // On a blank line the search finds nothing and returns npos; the min turns that into the
    // length, and `lead` is empty instead of substr throwing.
    std::string lead = before.substr(std::min(before.size(), before.find_first_not_of(" \t")));
    // Offers each defined name of a kind once, however many definitions it has. Names that are
    // used but not defined are left out.
    auto names = [&](SymbolKind kind, CompletionKind as) {
        if (!a) return;
        std::set<std::string> seen;
        for (const SymbolRef& r : a->model.refs)
            if (r.definition && r.kind == kind && seen.insert(r.name).second) out.push_back({r.name, as, KindName(kind)});
    };
    // Inside %...%: an odd number of '%' before the cursor.
    if (std::count(before.begin(), before.end(), '%') % 2 == 1) {
        names(SymbolKind::Macro, CompletionKind::Macro);
        names(SymbolKind::FileTag, CompletionKind::FileTag);
        names(SymbolKind::Switch, CompletionKind::Switch);
        return out;
    }
    // No blank after the '#' yet means that the directive itself is still being typed, so the
    // words are offered.
    if (!lead.empty() && lead[0] == '#' && lead.find_first_of(" \t") == std::string::npos) {
        for (std::size_t i = 0; i < SpecialWordCount; ++i) {
            char help[256];
            // The help text is a format that takes the word. It is cut at 255 characters, and its
            // trailing newlines and blanks are taken off below to fit one line.
            std::snprintf(help, sizeof help, SpecialWordTable[i].helpFormat, SpecialWordTable[i].word);
            std::string line = help;
            while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
            out.push_back({SpecialWordTable[i].word, CompletionKind::Keyword, line});
        }
        return out;
    }
    if (!lead.empty() && lead[0] == '#') {
        char word[TagSize];
        NextTag(word, lead.c_str());
        if (IsFileWord(word)) {
            names(SymbolKind::FileTag, CompletionKind::FileTag);
            return out;
        }
        // After these four, as in a margin, switches and configurations are offered. Other
        // directives that name no file get no suggestions.
        if (std::strcmp(word, "#IF") != 0 && std::strcmp(word, "#CONFIG") != 0 && std::strcmp(word, "#SET") != 0 &&
            std::strcmp(word, "#SWITCH") != 0)
            return out;
    }
    names(SymbolKind::Switch, CompletionKind::Switch);
    names(SymbolKind::Config, CompletionKind::Config);
    return out;
}

std::vector<CodeFix> Workspace::CodeActions(const std::string& path, TextRange range) {
    std::vector<CodeFix> out;
    ScriptAnalysis* a = Analysis(path);
    if (!a) return out;
    // Works on the cached analysis, so the ranges are those of the model the diagnostics were made
    // from. A fix is then placed exactly where its finding is shown.
    std::map<std::string, std::vector<EditorDiagnostic>> all = Publish(*a);
    for (const EditorDiagnostic& d : all[path]) {
        // Inactive lines have no code and nothing to fix. The rest is chosen by whole lines:
        // columns play no part, so a cursor anywhere on the line gets the fixes.
        if (d.code.empty() || d.range.start.line > range.end.line || d.range.end.line < range.start.line) continue;
        std::size_t mean = d.message.find("did you mean ");
        if (mean != std::string::npos) {
            // 13 is the length of "did you mean ". The finding's own message is the source of the
            // replacement: "did you mean DEBUG?" gives "DEBUG" once the question mark is gone.
            std::string replacement = d.message.substr(mean + 13);
            if (!replacement.empty() && replacement.back() == '?') replacement.pop_back();
            std::string text = LineText(*a, path, d.range.start.line);
            std::uint32_t from = ByteColumn(text, d.range.start.character), to = ByteColumn(text, d.range.end.character);
            std::string written = text.substr(from, to - from);
            // The finding's range holds the name alone or with its '%'s; the replacement follows it.
            if (written.empty() || written.front() != '%') {
                // The '%'s are outside the range here and stay in the text; putting "%NAME%" in
                // would double them.
                if (replacement.size() >= 2 && replacement.front() == '%' && replacement.back() == '%')
                    replacement = replacement.substr(1, replacement.size() - 2);
            }
            CodeFix fix{"Replace with " + replacement, {}, true, d.code};
            fix.edits[path].push_back({d.range, replacement});
            out.push_back(std::move(fix));
        }
        // Every finding offers its own disable, even beside another one's on the same line.
        std::string text = LineText(*a, path, d.range.start.line);
        CodeFix fix{"Disable " + d.code + " for this line", {}, false, d.code};
        // An empty range at the end of the line, so the edit inserts and replaces nothing.
        TextPosition end{d.range.start.line, Utf16Column(text, text.size())};
        std::size_t semicolon = text.find("; velk-lint: disable=");
        if (semicolon != std::string::npos) {
            // Extends the list the line already has: "disable=A" becomes "disable=A,B" rather than
            // getting a second comment.
            fix.edits[path].push_back({{end, end}, "," + d.code});
        } else {
            fix.edits[path].push_back({{end, end}, " ; velk-lint: disable=" + d.code});
        }
        out.push_back(std::move(fix));
    }
    return out;
}

// ---- Preview ----

namespace {

// The line maps of the run's files, into the PreviewResult that `context` points to.
void CapturePreview(const RunView& view, void* context) {
    auto* result = static_cast<PreviewResult*>(context);
    LineMapView map = view.LineMap();
    std::vector<MapFile> files = map.Files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        PreviewFile file;
        file.name = files[i].name;
        for (std::size_t line = 1; line <= files[i].lines; ++line) file.lineMap.push_back(MapLineText(map.Line(i, line)));
        result->files.push_back(std::move(file));
    }
}

}  // namespace

// Runs the script in memory over the open buffers. An empty path stands for the one open main
// script; with none or several of them the call fails with `error` set.
bool Workspace::Preview(const std::string& path, PreviewResult& result, std::string& error) {
    std::string main;
    if (!path.empty()) {
        main = MainScriptOf(path);
    } else {
        std::set<std::string> mains = MainScripts();
        if (mains.size() != 1) {
            error = mains.empty() ? "no script is open" : "more than one script is open: name the one to preview";
            return false;
        }
        main = *mains.begin();
    }
    // A map of its own, filled from the documents, so the run can't disturb the one that is kept
    // between analyses.
    std::unordered_map<std::string, std::string> texts;
    AddTexts(texts);
    MemoryRunRequest run;
    run.script = ModelName(main);
    run.names = settings_.selection;
    run.inheritEnvironment = settings_.inheritEnvironment;
    run.texts = &texts;
    run.lineMap = true;
    run.atEnd = CapturePreview;
    // CapturePreview puts names and line maps into the result's files first. They are then taken
    // out again and joined by name to the texts, which are known only after the run has returned.
    run.context = &result;
    MemoryRunResult ran = RunInMemory(run);
    result.status = ran.status;
    result.commandsNotRun = ran.commands;
    // The texts as the run left them; the map of a file the run deleted is dropped with it.
    std::vector<PreviewFile> mapped = std::move(result.files);
    // A vector that has been moved from is in an unspecified state; clearing it makes sure the
    // list starts empty.
    result.files.clear();
    for (const MemoryFile& f : ran.files) {
        PreviewFile file;
        file.name = f.name;
        file.text = f.text;
        // A file for which the run gave no map keeps an empty one.
        for (PreviewFile& m : mapped)
            if (m.name == f.name) file.lineMap = std::move(m.lineMap);
        result.files.push_back(std::move(file));
    }
    // True means that a run was made, not that it went well: the outcome is in `status`.
    return true;
}
