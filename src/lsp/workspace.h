// SPDX-License-Identifier: MIT
// The server's features as plain calls: the documents an editor holds, what the script model,
// velk-lint's checks and velk's own run of the selection make of them, and the answers to an
// editor's questions. Knows nothing of JSON or of the protocol.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lint/finding.h"
#include "model/script_model.h"

// A place in a document as an editor counts: 0-based line, 0-based UTF-16 unit.
struct TextPosition {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
    bool operator==(const TextPosition& o) const { return line == o.line && character == o.character; }
};

struct TextRange {
    TextPosition start;
    TextPosition end;
    bool operator==(const TextRange& o) const { return start == o.start && end == o.end; }
};

struct TextLocation {
    std::string path;  // absolute
    TextRange range;
};

enum class DiagnosticLevel : std::uint8_t { Error = 1, Warning = 2, Information = 3, Hint = 4 };

struct EditorDiagnostic {
    TextRange range;
    DiagnosticLevel level;
    std::string code;     // "VLnnn", empty for an inactive line
    std::string message;
    bool unnecessary;     // inactive under the selection: clients fade it
    bool operator==(const EditorDiagnostic& o) const {
        return range == o.range && level == o.level && code == o.code && message == o.message &&
               unnecessary == o.unnecessary;
    }
};

struct TextEdit {
    TextRange range;
    std::string text;
};

// A name defined in a script, for the symbol lists.
struct EditorSymbol {
    std::string name;
    SymbolKind kind;
    TextLocation location;
    std::string detail;
};

enum class CompletionKind : std::uint8_t { Keyword, Switch, Config, Macro, FileTag };

struct CompletionEntry {
    std::string label;
    CompletionKind kind;
    std::string detail;
};

struct CodeFix {
    std::string title;
    std::map<std::string, std::vector<TextEdit>> edits;  // by path
    bool preferred;
    std::string code;  // the finding's code
};

// A file the selection writes, with the origin of each of its lines.
struct PreviewFile {
    std::string name;
    std::string text;
    std::vector<std::string> lineMap;  // one text per line: where it came from
};

struct PreviewResult {
    int status = 0;
    std::vector<PreviewFile> files;
    std::vector<std::string> commandsNotRun;
};

// The settings an editor gives: the selection as on velk's command line, and the environment.
struct WorkspaceSettings {
    std::vector<std::string> selection;
    bool inheritEnvironment = false;
    std::uint32_t maxLines = 400000;  // lines read at most per analysis, over all sources
};

// Everything known of one main script: built again on every change of a source it reaches.
struct ScriptAnalysis;

class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The folder names of a script are taken from (velk runs there); absolute. Forgets every analysis.
    void SetRoot(const std::string& directory);
    const std::string& Root() const { return root_; }

    // The editor's buffers. A path is absolute. Open and Change replace the text.
    void Open(const std::string& path, std::string buffer);
    void Close(const std::string& path);
    bool IsOpen(const std::string& path) const { return documents_.count(path) != 0; }
    // The buffer of an open document ("" for another).
    std::string DocumentText(const std::string& path) const;
    // The byte offset of a position in a text, clamped to the text.
    static std::size_t Offset(const std::string& text, TextPosition at);

    void SetSettings(const WorkspaceSettings& settings) { settings_ = settings; }
    const WorkspaceSettings& Settings() const { return settings_; }

    // Analyses the main script a document belongs to (the open script that includes it, else
    // itself) and answers the diagnostics of every source it reaches, by path; a path that had
    // diagnostics before and has none now is there with none.
    std::map<std::string, std::vector<EditorDiagnostic>> Diagnose(const std::string& path);

    // Analyses every open main script again (the settings changed), as Diagnose does.
    std::map<std::string, std::vector<EditorDiagnostic>> DiagnoseAll();

    // Markdown for the name or margin at a position; empty when there is nothing to say.
    std::string Hover(const std::string& path, TextPosition at);

    std::vector<TextLocation> Definition(const std::string& path, TextPosition at);
    std::vector<TextLocation> References(const std::string& path, TextPosition at, bool withDefinitions);
    std::vector<EditorSymbol> DocumentSymbols(const std::string& path);
    std::vector<EditorSymbol> WorkspaceSymbols(const std::string& query);

    // The range of the name a rename would change; false when there is none at the position.
    bool RenameRange(const std::string& path, TextPosition at, TextRange& range, std::string& name);
    // The edits of a rename, by path; false with the reason in `refusal` when it is refused.
    bool Rename(const std::string& path, TextPosition at, const std::string& newName,
                std::map<std::string, std::vector<TextEdit>>& edits, std::string& refusal);

    std::vector<CompletionEntry> Completion(const std::string& path, TextPosition at);

    // "Did you mean" replacements and disable comments for the findings that touch a range.
    std::vector<CodeFix> CodeActions(const std::string& path, TextRange range);

    // What velk's run of the selection would write, from the main script of `path` (or the only
    // open main script when empty): nothing is written, no command runs.
    bool Preview(const std::string& path, PreviewResult& result, std::string& error);

private:
    struct Document {
        std::string text;
        std::vector<std::uint32_t> lineStarts;
    };
    std::string ModelName(const std::string& path) const;
    std::string SourcePath(const std::string& name) const;
    std::string MainScriptOf(const std::string& path) const;
    // The main scripts of the open documents, each once.
    std::set<std::string> MainScripts() const;
    // Adds every buffer's text under its model name and under its path.
    void AddTexts(std::unordered_map<std::string, std::string>& texts) const;
    ScriptAnalysis* Analysis(const std::string& path);
    ScriptAnalysis& Analyse(const std::string& mainPath);
    std::map<std::string, std::vector<EditorDiagnostic>> Publish(ScriptAnalysis& analysis);
    std::string LineText(const ScriptAnalysis& analysis, const std::string& path, std::uint32_t line) const;
    // The same text, in place: valid until the document or the analysis changes.
    std::string_view LineView(const ScriptAnalysis& analysis, const std::string& path, std::uint32_t line) const;
    std::uint32_t Utf16Column(std::string_view lineText, std::uint32_t byteColumn) const;
    std::uint32_t ByteColumn(const std::string& lineText, std::uint32_t utf16Column) const;
    TextLocation RefLocation(const ScriptAnalysis& analysis, const SymbolRef& ref) const;
    // The name under the cursor; a %NAME% that nothing answers only when `unanswered` is set
    // (hover explains it; nothing can be renamed or found for it).
    const SymbolRef* RefAt(const ScriptAnalysis& analysis, const std::string& path, TextPosition at,
                           std::uint32_t* lineIndex, bool unanswered = false) const;

    std::string root_;
    WorkspaceSettings settings_;
    std::unordered_map<std::string, Document> documents_;                  // open buffers by path
    std::map<std::string, std::unique_ptr<ScriptAnalysis>> analyses_;      // by main script path
    std::unordered_map<std::string, std::string> mainOf_;                  // source path -> main script
    std::unordered_map<std::string, std::string> texts_;  // the buffers by model name and by path, for the checks
    bool textsCurrent_ = false;                           // texts_ matches documents_
};

// Whether a name would do as a new switch, configuration, macro or file tag; else why not.
bool ValidNewName(const std::string& name, std::string& why);
