// SPDX-License-Identifier: MIT
// Persistent fuzzing entry for libFuzzer: builds the script model of random scripts and includes,
// from texts in memory, twice each, and checks what it holds and that the second is the first;
// then lints them, which runs every check of velk-lint on one more build, and writes the findings
// in every format (json and sarif must come out as UTF-8).
//
// An input is pieces split at each byte 0x01: the first is the main script, "s.ini"; each later
// piece is a name on its first line and the text of that source after it (fuzz/make_seeds.sh
// --model makes such seeds from the golden cases).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lint/format.h"
#include "lint/lint.h"
#include "lint/suppress.h"
#include "model/script_model.h"

namespace {

ModelInput Pieces(const char* data, std::size_t size) {
    ModelInput input;
    input.script = "s.ini";
    input.fromDisk = false;
    // Includes that multiply reach the bound in a few lines; a low one keeps every input quick.
    // A cycle is not followed and nesting needs a name per level, so an input of a few KB states
    // nothing that needs more lines than this but repeats.
    input.maxLines = 256;
    std::string all(data, size);
    std::size_t start = 0;
    bool first = true;
    while (start <= all.size()) {
        std::size_t end = all.find('\x01', start);
        if (end == std::string::npos) end = all.size();
        std::string piece = all.substr(start, end - start);
        if (first) {
            input.texts["s.ini"] = piece;
            first = false;
        } else {
            std::size_t newline = piece.find('\n');
            std::string name = piece.substr(0, newline);
            input.texts[name] = newline == std::string::npos ? std::string() : piece.substr(newline + 1);
        }
        start = end + 1;
    }
    return input;
}

// Stops the process at the first thing the model holds that cannot be so.
void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "model check failed: %s\n", what);
    std::abort();
}

void CheckModel(const ScriptModel& model) {
    if (!model.scriptRead) {
        Check(model.lines.empty() && model.refs.empty(), "nothing is modelled without a script");
        return;
    }
    Check(!model.sources.empty() && !model.blockNodes.empty(), "the script is a source, node 0 the top");
    for (const ModelLine& line : model.lines) {
        Check(line.source < model.sources.size(), "a line's source exists");
        Check(line.block < model.blockNodes.size(), "a line's block node exists");
        Check(line.raw.offset + line.raw.length <= model.store.size(), "a line's text is in the store");
        Check(line.cleaned.offset + line.cleaned.length <= model.store.size(), "a cleaned text is in the store");
        Check(line.raw.length < 512, "a piece is at most 511 characters");
        Check(line.kind != LineKind::Directive || line.word >= 0, "a directive has its word");
    }
    for (const SymbolRef& ref : model.refs) {
        Check(ref.line < model.lines.size(), "a reference's line exists");
        const ModelLine& line = model.lines[ref.line];
        Check(ref.startColumn >= 1 && ref.startColumn <= ref.endColumn, "columns are 1-based and in order");
        Check(ref.endColumn <= line.columnOffset + line.raw.length + 1, "columns stay in the line");
        Check(!ref.name.empty() && ref.name.size() < 512, "a name is a word of the line");
    }
    for (const IncludeEdge& edge : model.includes) {
        Check(edge.from < model.sources.size(), "an include comes from a source");
        Check(edge.to == NoIndex || edge.to < model.sources.size(), "an include reaches a source or none");
        Check(edge.line < model.lines.size(), "an include has its line");
        Check(!(edge.cycle && edge.to != NoIndex), "a cycle is not read");
    }
    for (const IfBlock& block : model.ifBlocks) {
        Check(block.ifLine < model.lines.size() && block.outer < model.blockNodes.size(), "an #IF has its line");
        Check(block.endifLine == NoIndex || block.endifLine > block.ifLine, "#ENDIF after #IF");
        Check(block.elseLine == NoIndex || block.elseLine > block.ifLine, "#ELSE after #IF");
    }
    for (std::uint32_t node = 1; node < model.blockNodes.size(); ++node)
        Check(model.blockNodes[node].parent < node && model.blockNodes[node].ifBlock < model.ifBlocks.size(),
              "a node's parent comes first");
}

// What a model holds but its texts and names, which hold the clock where a line expands
// %VELKTIME% (#SEND %VELKTIME% uses a tag that changes every second).
std::string Shape(const ScriptModel& model) {
    std::string shape;
    auto add = [&](std::uint64_t n) { shape.append(reinterpret_cast<const char*>(&n), sizeof n); };
    for (const ModelLine& line : model.lines) {
        add(line.source), add(line.line), add(line.block), add(line.flags), add(static_cast<std::uint64_t>(line.kind));
        add(static_cast<std::uint64_t>(line.word + 1)), add(line.raw.length);
    }
    for (const SymbolRef& ref : model.refs) {
        add(static_cast<std::uint64_t>(ref.kind)), add(ref.definition), add(ref.line), add(ref.startColumn);
        add(ref.endColumn);
    }
    for (const IncludeEdge& edge : model.includes) add(edge.from), add(edge.to), add(edge.cycle);
    for (const IfBlock& block : model.ifBlocks) add(block.ifLine), add(block.elseLine), add(block.endifLine);
    return shape;
}

// Whether the bytes are well-formed UTF-8 (RFC 3629), as JSON must be.
bool IsUtf8(const unsigned char* s, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > n) return false;
        const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        if (length > 1 && (s[i + 1] < low || s[i + 1] > high)) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Writes one format into memory and checks that what it wrote is UTF-8.
template <typename Print>
void CheckUtf8(Print print, const char* what) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (!out) std::abort();
    print(out);
    std::fclose(out);
    Check(IsUtf8(reinterpret_cast<const unsigned char*>(text), size), what);
    std::free(text);
}

// Every check of velk-lint on the same sources; each finding points into a line, with its code.
void CheckLint(const ModelInput& input) {
    LintOptions options;
    options.script = input.script;
    options.texts = input.texts;
    options.fromDisk = false;
    options.maxLines = input.maxLines;
    LintResult result;
    LintScript(options, result);
    for (const Finding& f : result.findings) {
        Check(FindFindingCode(f.code) != nullptr, "a finding has a code of the table");
        Check(!f.file.empty() && !f.message.empty(), "a finding names its source and says something");
        Check(f.column >= 1 && f.column <= f.endColumn, "a finding's columns are 1-based and in order");
        Check(f.charColumn >= 1 && f.charColumn <= f.charEndColumn, "so are its character columns");
    }
    ApplySuppressions(result.findings, result.suppressions);
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    if (!sink) std::abort();
    PrintGccFormat(sink, result.findings);
    PrintVelkFormat(sink, result.findings);
    if (JsonFormatAvailable()) {
        // jsoncpp's tree costs most of an input with many findings, and each finding takes the
        // same path through it: the first few of each input keep every path in reach.
        const std::vector<Finding> few(result.findings.begin(),
                                       result.findings.begin() + std::min<std::size_t>(result.findings.size(), 32));
        CheckUtf8([&](std::FILE* out) { PrintJsonFormat(out, few); }, "json is UTF-8");
        CheckUtf8([&](std::FILE* out) { PrintSarifFormat(out, few, "fuzz", "/"); }, "sarif is UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A fatal error of the core inside the walk would print a report; none is expected, and none
    // may drown the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ModelInput input = Pieces(reinterpret_cast<const char*>(data), size);
    const ScriptModel first = BuildScriptModel(input);
    CheckModel(first);
    // Built again in the same process, it is the same model.
    Check(Shape(BuildScriptModel(input)) == Shape(first), "a model built again is the same");
    CheckLint(input);
    return 0;
}
