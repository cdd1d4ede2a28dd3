// SPDX-License-Identifier: MIT
// The script model: every source a script reaches, its lines, its #IF blocks and every definition
// and use of a name, read by velk's own reader and rules without running anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ModelObserver;

// Where the sources come from: texts held in memory by name (an editor's buffers) first, then,
// when allowed, the disk. A name is looked up exactly as velk would open it (the path prefix in
// front of a declared name, ".ini" tried after the name).
struct ModelInput {
    std::string script;                                   // the main script, as velk's -f names it
    std::string pathPrefix;                               // velk's -P
    std::unordered_map<std::string, std::string> texts;   // in-memory sources by name
    bool fromDisk = true;                                 // names not in `texts` are read from the disk
    bool inheritEnvironment = false;                      // %NAME% may expand to the environment
    std::uint32_t maxLines = 200000;                      // lines read at most, over all sources
    ModelObserver* observer = nullptr;                    // told of each step of the build (nullptr: none)
};

constexpr std::uint32_t NoIndex = 0xFFFFFFFFu;

// A source reached, once per name as opened.
struct ModelSource {
    std::string name;  // as opened (".ini" included when velk added it)
};

// An #INCLUD of a declared source file, and what it reached.
struct IncludeEdge {
    std::uint32_t line;    // index of the #INCLUD line in ScriptModel::lines
    std::uint32_t from;    // the including source
    std::uint32_t to;      // the source read, or NoIndex when it did not open or was not read
    std::string tag;       // the declared source file's tag
    std::string fileName;  // its name, path prefix included
    bool cycle = false;    // not read: it is already being read (velk would nest without end)
};

enum class LineKind : std::uint8_t {
    Comment,    // dropped whole by the comment rule
    Directive,  // its first word is a special word
    Text,       // a text line: margin expression and text
};

enum LineFlag : std::uint8_t {
    LineContinues = 1,     // a piece of a physical line longer than velk reads at once, not its first
    TabsTooLong = 2,       // tab expansion would pass the line limit (velk stops there)
    ExpansionLimit = 4,    // expansion passed a limit (velk stops there); the rest was dropped
    SpuriousBlockEnd = 8,  // an #ELSE or #ENDIF with no #IF open
};

// Texts of a line are kept in the model's store; ScriptModel::Text gives them.
struct TextSpan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct ModelLine {
    std::uint32_t source;        // index into ScriptModel::sources
    std::uint32_t line;          // velk's line number (a long physical line counts once a piece)
    std::uint32_t physicalLine;  // the line number an editor shows
    std::uint32_t columnOffset;  // of this piece in its physical line (0 but for continued pieces)
    std::uint32_t block;         // the block path node the line is in (0: outside every #IF)
    LineKind kind;
    std::uint8_t flags;          // LineFlag bits
    std::int16_t word;           // Directive: index of its row in SpecialWordTable; else -1
    TextSpan raw;                // the piece as read, without its line end
    TextSpan cleaned;            // after the comment, expansion, tabs and trailing blanks
    TextSpan expression;         // Text: the margin expression, trimmed; Directive: the argument
    TextSpan text;               // Text: what follows the margin
};

enum class SymbolKind : std::uint8_t { Switch, Config, Macro, FileTag, Unknown };

// A definition or use of a name, located in its line. Columns are 1-based byte columns of the
// physical line (a tab is one column), `endColumn` one past the last character. A %NAME% is a use
// where it is written in the line (one that a value brings is not); a name of a directive that an
// expansion brought into the line is located at the %NAME% that brought it.
struct SymbolRef {
    SymbolKind kind;
    bool definition;        // else a use
    bool pattern = false;   // a file tag pattern with wildcards (#SEND O*)
    std::string name;       // upper case, as velk takes tags (at most 32 characters)
    std::uint32_t line;     // index into ScriptModel::lines
    std::uint32_t startColumn;
    std::uint32_t endColumn;
};

// One #IF and the lines that end its arms.
struct IfBlock {
    std::uint32_t ifLine;     // index into ScriptModel::lines
    std::uint32_t elseLine;   // the first #ELSE, or NoIndex
    std::uint32_t endifLine;  // its #ENDIF, or NoIndex when the script ends first
    std::uint32_t outer;      // the block path node the #IF is in
};

// A node of the block paths: the arm of an #IF inside the node `parent`. Node 0 is the top.
struct BlockNode {
    std::uint32_t parent;
    std::uint32_t ifBlock;  // index into ScriptModel::ifBlocks
    std::uint8_t arm;       // 0 before the #ELSE, 1 after it (toggling at each further #ELSE)
};

struct BlockStep {
    std::uint32_t ifBlock;
    std::uint8_t arm;
};

struct ScriptModel {
    bool scriptRead = false;    // false: the main script did not open (nothing else is filled)
    bool truncated = false;     // the reading stopped at ModelInput::maxLines
    std::vector<ModelSource> sources;  // the main script first
    std::vector<IncludeEdge> includes;
    std::vector<ModelLine> lines;      // in reading order; an included source's lines in place
    std::vector<SymbolRef> refs;       // in reading order
    std::vector<IfBlock> ifBlocks;
    std::vector<BlockNode> blockNodes;  // node 0 is the top

    // A text of a line, valid while the model lives.
    std::string_view Text(TextSpan span) const { return std::string_view(store.data() + span.offset, span.length); }

    // The #IF arms around a block path node, outermost first.
    std::vector<BlockStep> BlockPath(std::uint32_t node) const;

    // The indexes into `refs` of a name's definitions (or uses), in reading order.
    std::vector<std::uint32_t> Definitions(SymbolKind kind, const std::string& name) const;
    std::vector<std::uint32_t> Uses(SymbolKind kind, const std::string& name) const;

    std::string store;  // the texts the spans point into
};

// A reader of the script in order (velk-lint), told of each step of the build as the walk meets
// it, so that the one walk serves both. The texts are valid only during the call; the core's state
// (the source stack, the word table) is that of the step.
class ModelObserver {
public:
    virtual ~ModelObserver() = default;
    // The main script opened: the walk begins.
    virtual void Begin() {}
    // A line as read, with its line end (`length` as the reader read it).
    virtual void Line(const char* raw, std::size_t length) { (void)raw, (void)length; }
    // The line without its line end and comment, not yet expanded (not called for a comment line).
    virtual void Started(const char* line, std::size_t length) { (void)line, (void)length; }
    // A %NAME% expansion answered from a definition (Macro, FileTag or Switch), or by none (Unknown).
    virtual void Expanded(SymbolKind kind, const char* name) { (void)kind, (void)name; }
    // Expansion passed a limit: velk's message and the name it names.
    virtual void Limit(const char* messageTemplate, const char* name) { (void)messageTemplate, (void)name; }
    // The line cleaned: expanded, tab-expanded, without trailing blanks.
    virtual void Cleaned(const char* line, std::size_t length, bool tabsTooLong) {
        (void)line, (void)length, (void)tabsTooLong;
    }
    // A directive, before the build acts on it.
    virtual void Directive(const char* word, const char* argument) { (void)word, (void)argument; }
    // A source file an #INCLUD matched (its tag), before the build opens it; then whether it opened.
    virtual void Including(const char* tag) { (void)tag; }
    virtual void Included(bool opened) { (void)opened; }
    // A text line, cleaned.
    virtual void Text(const char* line, std::size_t length) { (void)line, (void)length; }
};

// Builds the model of a script, as velk would read it, following both arms of every #IF, and
// including every declared source an #INCLUD names (but one already being read); a script whose
// includes multiply past maxLines is cut short there. Runs no command
// and writes no file; may be called any number of times in one process (it is one walk of the
// driver, WalkScript), one build at a time: the core's state is the process's.
ScriptModel BuildScriptModel(const ModelInput& input);
